/*
 * Runs the update decision, then picks the window's content from it. CheckForUpdate records
 * whether the install is current and the manifest's exesig. CreateContentDialog, called after it,
 * builds the login dialog or an update dialog carrying that exesig.
 */
#include "login/loginbackgrounddlg.h"

#include "app/agent.h"
#include "app/gamekestroapp.h"
#include "app/language.h"
#include "app/utils.h"
#include "login/logindlg.h"
#include "ui/art.h"
#include "update/updatedecision.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>

CLoginBackgroundDlg::CLoginBackgroundDlg(CGameKestroApp &app, QWidget *parent) : CTranslucentDialog(parent), m_app(app)
{
    setObjectName(QStringLiteral("147"));
    icon = kestro::ui::AppIcon();
}

CLoginBackgroundDlg::~CLoginBackgroundDlg() = default;

void CLoginBackgroundDlg::CheckForUpdate(const QStringList &args)
{
    // The callback shows any failure text in a modal warning box, and returns only once the box is
    // closed.
    const UpdateDecision decision = RunUpdateDecision(m_app, args, [](const QString &text) {
        // No window exists yet; the caption is the executable's name, as the old box had.
        QMessageBox box(QMessageBox::Warning, QFileInfo(GetModulePath()).completeBaseName(), text, QMessageBox::Ok);
        box.setObjectName(QStringLiteral("updateFailed"));
        box.exec();
    });
    isCurrent = decision.isCurrent;
    // Kept so that the update dialog built in CreateContentDialog receives the manifest's exesig.
    updateOptions.exesig = decision.manifest.exesig;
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
    setWindowIcon(icon);
    setWindowTitle(CAgent::GetChannelName() + CLanguage::GetString(33));
}

void CLoginBackgroundDlg::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    // Return, Enter and Escape are accepted here and never reach the base handler.
    case Qt::Key_Escape: event->accept(); return;
    default: CTranslucentDialog::keyPressEvent(event);
    }
}
