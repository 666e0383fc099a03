#include "start/loginbackgrounddlg.h"

#include "base/agent.h"
#include "base/controlid.h"
#include "base/gamekestroapp.h"
#include "base/language.h"
#include "base/platform.h"
#include "base/utils.h"
#include "host/webbrowser2.h"
#include "start/logindlg.h"
#include "ui/art.h"
#include "ui/dialogkeys.h"
#include "update/install/buildtrial.h"
#include "update/install/decisionwork.h"
#include "update/install/desktopshortcut.h"
#include "update/install/updatedecision.h"
#include "web/sparepage.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>

namespace kestro {

CLoginBackgroundDlg::CLoginBackgroundDlg(CGameKestroApp &app, QWidget *parent) : CTranslucentDialog(parent), m_app(app)
{
    setObjectName(ObjectName(ControlId::StartWindow));
    icon = kestro::ui::AppIcon();
}

CLoginBackgroundDlg::~CLoginBackgroundDlg() = default;

void CLoginBackgroundDlg::CheckForUpdate(const QStringList &args, const DecisionWork *work)
{
    UpdateDecisionEnv env = RealUpdateDecisionEnv(args, work ? QString() : DesktopIconPath(), updatePublicKey);
    UseApp(env, m_app, [](const QString &text) {
        // No window exists yet to give the box a title: its caption is the executable's
        // name.
        QMessageBox box(QMessageBox::Warning, QFileInfo(GetModulePath()).completeBaseName(), text, QMessageBox::Ok);
        box.setObjectName(QStringLiteral("startMessage"));
        box.exec();
    });
    if (work)
        work->useIn(env);
    const UpdateDecision decision = RunUpdateDecision(m_app, env);
    isCurrent = decision.isCurrent;
    // The page readied on the stored login page waits only for a login on the same page
    // that this start's manifest confirmed; otherwise it goes unseen, with all it held.
    const StartOutcome outcome{decision.isCurrent, decision.fetched, m_app.quitRequest().isPosted(),
                               decision.manifest.loginweb};
    const QString held = HeldSparePage();
    if (!held.isEmpty() && !KeepHeldPage(held, outcome))
        DropSparePage();
    // A start with no stored login page learns it only now: the blank page readied at start
    // loads it at once, held the same way, before the start window is built around it.
    else if (held.isEmpty() && KeepHeldPage(outcome.loginweb, outcome))
        HoldSparePage(outcome.loginweb);
    updateOptions.exesize = decision.manifest.ExeSize();
    updateOptions.exesha256 = decision.manifest.exesha256;
    updateOptions.exever = decision.manifest.exever;
    updateOptions.serial = decision.manifest.serial;
    updateOptions.compressed = decision.manifest.Compressed();
    updateOptions.patches = decision.manifest.Patches();
}

QWidget *CLoginBackgroundDlg::CreateContentDialog()
{
    if (isCurrent)
        return new CLoginDlg(m_app, this);
    return new CUpdateDlg(m_app, this, updateOptions);
}

void CLoginBackgroundDlg::OnInitDialog()
{
    CTranslucentDialog::OnInitDialog();
    TrialTestStep("start-window");
    if (BuildTrial *trial = CurrentBuildTrial())
        trial->windowShown();
    setWindowIcon(icon);
    setWindowTitle(CAgent::GetChannelName() + CLanguage::GetString(StringId::ProductName));
}

void CLoginBackgroundDlg::keyPressEvent(QKeyEvent *event)
{
    if (!SwallowDialogEndKey(*event))
        CTranslucentDialog::keyPressEvent(event);
}

} // namespace kestro
