/*
 * The update dialog shown in the start window when the launcher is not current. The constructor
 * first checks that the bundled movie player files are present; a Yes to its question opens the
 * help page and posts quit. OnInitDialog then builds the picture buttons, the size and speed
 * labels, a progress page and a hidden notice browser. It next hands the manifest values from
 * Options to an UpdateFlow and starts it. The flow drives the rest through signals: labelsChanged
 * fills the labels, with painting throttled; progressPageCall feeds a percentage to the progress
 * page's script; failed shows a message and posts quit.
 */
#include "start/updatedlg.h"

#include "base/agent.h"
#include "base/controlid.h"
#include "base/gamekestroapp.h"
#include "base/language.h"
#include "base/platform.h"
#include "base/position.h"
#include "base/utils.h"
#include "flash/playerpresence.h"
#include "host/webbrowser2.h"
#include "host/webuicontroller.h"
#include "start/picturebuttons.h"
#include "ui/dialogkeys.h"
#include "update/install/buildtrial.h"
#include "update/install/updateflow.h"
#include "web/serverpages.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace kestro {

namespace {

// Where the movie host compiles the player's files in.
constexpr char kPlayerFolder[] = ":/kestro/host/player";

// A report comes every 16 KB (over a hundred a second), and every label paint recomposes the
// whole GL-backed window on the UI thread, which also runs the engine's browser side.
constexpr int kLabelRefreshMs = 100;

// These use the same art ids and layout indices as the login dialog's buttons; only the control
// ids differ.
const CPictureButtons::Buttons kButtons{{
    {ControlId::UpdateOfficialSite, 142, 141, 0},
    {ControlId::UpdateRecharge, 131, 130, 1},
    {ControlId::UpdateForum, 138, 137, 2},
    {ControlId::UpdateService, 133, 132, 3},
    {ControlId::UpdateMinimize, 140, 139, 4},
    {ControlId::UpdateClose, 136, 135, 5},
}};

// Static text over the backdrop: light green, no background of its own.
QLabel *MakeLabel(QWidget *parent, ControlId id, const QString &text, int layoutIndex)
{
    // The label is transparent to the mouse so that presses over the text still reach the dialog.
    auto *label = new QLabel(text, parent);
    label->setObjectName(ObjectName(id));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setStyleSheet(QStringLiteral("color: rgb(223, 255, 192); background: transparent;"));
    label->setGeometry(CPosition::rect(layoutIndex));
    return label;
}

} // namespace

// For example, a folder holding ruffle.js and x.wasm yields [ruffle.js, x.wasm]. The loader is not
// listed twice, and the rest come in name order.
QStringList CUpdateDlg::MoviePlayerFiles()
{
    // The loader always; the rest is whatever the host bundled (its names carry hashes).
    QStringList files{QStringLiteral("%1/ruffle.js").arg(QLatin1String(kPlayerFolder))};
    const QDir folder{QString::fromLatin1(kPlayerFolder)};
    for (const QString &name : folder.entryList(QDir::Files, QDir::Name)) {
        const QString path = folder.filePath(name);
        if (!files.contains(path))
            files << path;
    }
    return files;
}

CUpdateDlg::CUpdateDlg(CGameKestroApp &app, QWidget *parent) : CUpdateDlg(app, parent, Options{}) {}

CUpdateDlg::CUpdateDlg(CGameKestroApp &app, QWidget *parent, Options options)
    : CStandardDialog(parent), m_app(app), m_options(std::move(options))
{
    setObjectName(ObjectName(ControlId::UpdateDialog));
    // An empty list means the caller gave none, so the bundled set is checked.
    if (m_options.playerFiles.isEmpty())
        m_options.playerFiles = MoviePlayerFiles();

    // The check runs before the dialog is shown. Answering No carries on with the update anyway.
    // Answering Yes posts quit but still lets construction finish.
    if (!MoviePlayerPresent(m_options.playerFiles)) {
        QMessageBox box(QMessageBox::Question, QString(), CLanguage::GetString(StringId::FlashPlayerMissing),
                        QMessageBox::Yes | QMessageBox::No, parent);
        box.setObjectName(QStringLiteral("playerMissing"));
        if (box.exec() == QMessageBox::Yes) {
            CPictureButtons::openSiteLink(CAgent::GetPlayerHelpUrl());
            m_app.quitRequest().post(0);
        }
    }
}

CUpdateDlg::~CUpdateDlg() = default;

void CUpdateDlg::OnInitDialog()
{
    CStandardDialog::OnInitDialog();
    m_buttons = new CPictureButtons(*this, kButtons, CAgent::showSiteLinks, CPictureButtons::manifestLinks(m_app),
                                    m_app.quitRequest());

    // The value labels show "..." until the flow's first report.
    MakeLabel(this, ControlId::SizeCaption, CLanguage::GetString(StringId::FileSize), 8);
    m_sizeText = MakeLabel(this, ControlId::SizeText, QStringLiteral("..."), 9);
    MakeLabel(this, ControlId::SpeedCaption, CLanguage::GetString(StringId::DownloadSpeed), 10);
    m_speedText = MakeLabel(this, ControlId::SpeedText, QStringLiteral("..."), 11);
    MakeLabel(this, ControlId::DownloadCaption, CLanguage::GetString(StringId::DownloadingUpdate), 12);

    m_progress = new CWebBrowser2(this);
    m_progress->setObjectName(ObjectName(ControlId::UpdateProgress));
    m_progress->setGeometry(CPosition::rect(13));
    m_progress->Navigate2(ProgressPageUrl(CAgent::GetUpdateBaseUrl()));

    // Hidden (no size) until its first real page has loaded.
    m_notice = new CExplorer(this);
    m_notice->setObjectName(ObjectName(ControlId::UpdateNotice));
    m_notice->setGeometry(0, 0, 0, 0);
    connect(m_notice, &CWebBrowser2::DocumentComplete, this, &CUpdateDlg::OnNoticeDocumentComplete);
    // The blank page loads before the controller attaches, and the notice page only after, in the
    // same order as the login browser.
    m_notice->Navigate("about:blank");
    m_controller = new CWebUIController(this);
    m_controller->show3DBorder = false;
    m_controller->showScrollBars = false;
    m_controller->AttachBrowser(m_notice);
    m_notice->Navigate(m_app.noticeweb);

    // The size, hash, version, serial and patch fields come from Options, which CheckForUpdate
    // filled from the manifest; the download URL comes from the app.
    UpdateFlow::Setup setup;
    setup.dataFolder = GetDataFolder();
    setup.channelName = CAgent::GetChannelName();
    setup.launcherTitle = CAgent::GetLauncherTitle();
    setup.modulePath = GetModulePath();
    setup.exeurl = m_app.exeurl;
    setup.exesize = m_options.exesize;
    setup.exesha256 = m_options.exesha256;
    setup.exever = m_options.exever;
    setup.serial = m_options.serial;
    setup.compressed = m_options.compressed;
    setup.patches = m_options.patches;
    setup.runningImage = QString::fromStdString(kestro::os::RunningImagePath());
    setup.caFile = CAgent::GetTestCaFile();
    setup.quit = &m_app.quitRequest();
    setup.elapsedMs = m_options.elapsedMs;
    // The flow has the dialog as parent, so it is deleted with it.
    m_flow = new UpdateFlow(std::move(setup), this);
    // Only the first report in each period starts the timer; later reports just overwrite m_speed
    // and m_size. Reports at 0, 10, … 90 ms give a single paint at 100 ms with the 90 ms values.
    m_labelTimer = new QTimer(this);
    m_labelTimer->setSingleShot(true);
    m_labelTimer->setInterval(kLabelRefreshMs);
    connect(m_labelTimer, &QTimer::timeout, this, [this] {
        m_speedText->setText(m_speed);
        m_sizeText->setText(m_size);
    });
    connect(m_flow, &UpdateFlow::labelsChanged, this, [this](const QString &speed, const QString &size) {
        m_speed = speed;
        m_size = size;
        if (!m_labelTimer->isActive())
            m_labelTimer->start();
    });
    connect(m_flow, &UpdateFlow::progressPageCall, this,
            [this](int percent) { m_progress->CallScriptFunction(QStringLiteral("callFromFlash"), percent); });
    connect(m_flow, &UpdateFlow::failed, this, &CUpdateDlg::failAndEnd);
    // The flow starts only after every connection exists, so no early report or failure is lost.
    m_flow->start();
}

void CUpdateDlg::OnNoticeDocumentComplete(const QString &url)
{
    // The latch accepts the first real page, so the notice gets its rectangle once.
    if (m_noticeLatch.complete(url)) {
        m_notice->setGeometry(CPosition::rect(7));
        if (BuildTrial *trial = CurrentBuildTrial())
            trial->pageShown();
    }
}

void CUpdateDlg::showDownloadError(DownloadError error)
{
    // NetworkBusy gets its own text; every other error is reported as a failed update.
    const StringId text = error == DownloadError::NetworkBusy ? StringId::NetworkBusy : StringId::UpdateFailed;
    QMessageBox box(QMessageBox::Warning, QString(), CLanguage::GetString(text), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("downloadMessage"));
    box.exec();
}

void CUpdateDlg::failAndEnd(DownloadError error)
{
    // Said, then ended: a dialog that sits finished forever tells the player nothing.
    showDownloadError(error);
    // The quit request is posted only after the modal box is dismissed.
    m_app.quitRequest().post(0);
}

void CUpdateDlg::keyPressEvent(QKeyEvent *event)
{
    // Keys that SwallowDialogEndKey takes never reach the base handler, so they cannot end the
    // dialog.
    if (!SwallowDialogEndKey(*event))
        CStandardDialog::keyPressEvent(event);
}

} // namespace kestro
