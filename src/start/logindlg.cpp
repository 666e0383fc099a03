#include "start/logindlg.h"

#include "base/agent.h"
#include "base/controlid.h"
#include "base/gamekestroapp.h"
#include "base/position.h"
#include "base/relaunchcommand.h"
#include "base/utils.h"
#include "host/hostlog.h"
#include "host/shockwaveflash.h"
#include "host/webbrowser2.h"
#include "host/webuicontroller.h"
#include "login/logincommand.h"
#include "start/picturebuttons.h"
#include "update/install/buildtrial.h"
#include "web/serverpages.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace kestro {

namespace {

const CPictureButtons::Buttons kButtons{{
    {ControlId::LoginOfficialSite, 142, 141, 0},
    {ControlId::LoginRecharge, 131, 130, 1},
    {ControlId::LoginForum, 138, 137, 2},
    {ControlId::LoginService, 133, 132, 3},
    {ControlId::LoginMinimize, 140, 139, 4},
    {ControlId::LoginClose, 136, 135, 5},
}};

} // namespace

CLoginDlg::CLoginDlg(CGameKestroApp &app, QWidget *parent)
    : CStandardDialog(parent), m_app(app), m_gate(QUrl(app.loginweb))
{
    setObjectName(ObjectName(ControlId::LoginDialog));
}

CLoginDlg::~CLoginDlg()
{
    // A movie that has not spoken yet gets a little longer, then goes with all it holds.
    if (QObject *movie = m_app.userInfoMovie.get()) {
        QTimer::singleShot(kUserInfoMovieGraceMs, movie, [app = &m_app] {
            if (!app->userInfoMovie)
                return;
            qCWarning(lcHost, "the user-info movie sent nothing within %d ms of the login's end; it is ended",
                      kUserInfoMovieGraceMs);
            app->userInfoMovie.release()->deleteLater();
        });
    }
}

void CLoginDlg::OnInitDialog()
{
    CStandardDialog::OnInitDialog();
    m_buttons = new CPictureButtons(*this, kButtons, CAgent::showSiteLinks, CPictureButtons::manifestLinks(m_app),
                                    m_app.quitRequest());

    // Hidden (no size) until its first real page has loaded. The page readied at start may
    // already be loading the login page; if so, the browser goes on from it.
    m_browser = new CExplorer(this, m_app.loginweb);
    m_browser->setObjectName(ObjectName(ControlId::LoginBrowser));
    m_browser->setGeometry(0, 0, 0, 0);
    connect(m_browser, &CWebBrowser2::BeforeNavigate2, this, &CLoginDlg::OnLoginBeforeNavigate2, Qt::DirectConnection);
    connect(m_browser, &CWebBrowser2::DocumentComplete, this, &CLoginDlg::OnLoginDocumentComplete);
    connect(m_browser, &CWebBrowser2::NavigateComplete2, this,
            [this](const QString &url) { m_gate.onCommitted(QUrl(url)); });
    connect(m_browser, &CWebBrowser2::mainFrameRequest, this, &CLoginDlg::OnLoginMainFrameRequest,
            Qt::DirectConnection);
    m_browser->watchMainFrameRequests();
    m_browser->Navigate(QStringLiteral("about:blank"));
    m_controller = new CWebUIController(this);
    m_controller->show3DBorder = false;
    m_controller->showScrollBars = false;
    m_controller->AttachBrowser(m_browser);
    m_browser->Navigate(m_app.loginweb);
}

void CLoginDlg::StartUserInfoMovie()
{
    // The user-info movie runs hidden; only what it sends matters. It belongs to the
    // application, so a login that leaves before the movie has spoken does not end it.
    auto *movie = new CShockwaveFlash(nullptr);
    m_app.userInfoMovie.reset(movie);
    movie->setObjectName(ObjectName(ControlId::LoginUserInfo));
    movie->hide();
    connect(movie, &CShockwaveFlash::FSCommand, movie,
            [app = &m_app](const QString &command, const QString &args) { OnUserInfoFSCommand(*app, command, args); });
    movie->setWMode(QStringLiteral("Direct"));
    movie->setGeometry(0, 0, 10, 10);
    const QString url = UserInfoMovieUrl(CAgent::GetUpdateBaseUrl());
    if (!url.isEmpty())
        movie->LoadMovie(0, url);
}

void CLoginDlg::OnLoginBeforeNavigate2(const QString &url, bool mainFrame, bool *cancel, NavigationStart start)
{
    const LoginNavigation navigation =
        m_gate.onNavigationRequest(url, mainFrame, start, m_browser->navigationDocument());
    switch (navigation.action) {
    case LoginNavigation::Proceed: return;
    case LoginNavigation::AwaitInitiator: return;
    case LoginNavigation::ProceedForced: *cancel = false; return;
    case LoginNavigation::Cancel:
    case LoginNavigation::LoadGame:
    case LoginNavigation::ReloadMe:
        if (!act(navigation))
            logIgnored(url);
        break;
    }
    *cancel = true;
}

void CLoginDlg::OnLoginMainFrameRequest(const QString &url, const QUrl &initiator)
{
    const LoginNavigation navigation = m_gate.onMainFrameRequest(url, initiator);
    if (navigation.action == LoginNavigation::Cancel)
        logIgnored(url);
    else
        act(navigation);
}

void CLoginDlg::logIgnored(const QString &url)
{
    // The command's name only: a game URL may carry the player's ticket.
    qCWarning(lcHost, "the login browser's \"%s\" is ignored", qPrintable(url.left(14)));
}

bool CLoginDlg::act(const LoginNavigation &navigation)
{
    switch (navigation.action) {
    case LoginNavigation::LoadGame: {
        m_app.SetGameUrl(navigation.gameUrl);
        // Acted on after the engine's callback has returned: closing windows from inside it
        // would pull the view away under the engine.
        QPointer<CLoginDlg> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self)
                return;
            if (QWidget *owner = self->parentWidget())
                owner->window()->close();
            self->done(0);
        });
        return true;
    }
    case LoginNavigation::ReloadMe: {
        const QString module = GetModulePath();
        if (m_app.takeRelaunch())
            StartProcess(RelaunchCommand::Build(RelaunchVerb::ReStart, module), module);
        m_app.quitRequest().post(0);
        return true;
    }
    default: return false;
    }
}

void CLoginDlg::OnLoginDocumentComplete(const QString &url)
{
    m_gate.onDocumentComplete(QUrl(url));
    if (m_firstPage.complete(url)) {
        m_browser->setGeometry(CPosition::rect(6));
        TrialTestStep("login-loaded");
        if (BuildTrial *trial = CurrentBuildTrial())
            trial->pageShown();
        // Nothing of the hidden movie shows, and its page with the player's WebAssembly
        // would take the UI thread and a core from the login page while that loads.
        StartUserInfoMovie();
    }
}

void CLoginDlg::OnUserInfoFSCommand(CGameKestroApp &app, const QString &command, const QString &args)
{
    if (command != QLatin1String("AddUserData"))
        return;
    app.userData = args;
    qCInfo(lcHost, "the user-info movie has sent its data");
    // Its one product has arrived: the movie's page and its renderer (the player's
    // WebAssembly, tens of megabytes) go now.
    if (app.userInfoMovie)
        app.userInfoMovie.release()->deleteLater();
}

} // namespace kestro
