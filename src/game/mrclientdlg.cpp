#include "game/mrclientdlg.h"

#include "base/controlid.h"
#include "base/gamekestroapp.h"
#include "base/language.h"
#include "base/utils.h"
#include "client/clientgeometry.h"
#include "client/gameurl.h"
#include "client/hidetoggle.h"
#include "flash/externalinterface.h"
#include "flash/flashcommand.h"
#include "frame/captionmenu.h"
#include "game/globalhotkey.h"
#include "game/uclean.h"
#include "host/hostlog.h"
#include "host/kestroprofile.h"
#include "host/pagebridge.h"
#include "host/playerserver.h"
#include "host/shockwaveflash.h"
#include "host/webbrowser2.h"
#include "sysinfo/userdatareport.h"
#include "ui/dialogkeys.h"
#include "ui/modalrun.h"
#include "update/install/buildtrial.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include <optional>

namespace kestro {

namespace {

using namespace kestro::ui;

// The cleaner's result that asks the launcher to end.
constexpr int kCleanerQuitResult = 8;
// How long the report waits for the user-info movie's data, and how often it looks.
constexpr int kUserDataWaitMs = 10000;
constexpr int kUserDataPollMs = 50;

// Said once when hiding has to become minimising: neither a tray icon nor F9 could bring
// a hidden window back on this desktop.
const char kRestoreHint[] = "当前桌面没有系统托盘，也无法使用 F9 热键，游戏窗口已最小化。请从任务栏恢复游戏窗口。";

// The template place of control 1000 (71, 36; 113 x 60 dialog units), in pixels.
constexpr QRect kMovieHostPlace{107, 59, 170, 98};

} // namespace

CMRClientDlg::CMRClientDlg(CGameKestroApp &app, const QString &gameUrl, QWidget *parent)
    : CColorTitleDlg(parent), gamePageUrl(gameUrl), executablePath(GetModulePath()), m_app(app)
{
    setObjectName(ObjectName(ControlId::ClientWindow));
    setWindowTitle("Client");

    flash = new CShockwaveFlash(clientArea());
    flash->setObjectName(ObjectName(ControlId::ClientMovie));
    flash->setGeometry(kMovieHostPlace);

    gameBrowser = new CWebBrowser2(clientArea());
    gameBrowser->setObjectName(ObjectName(ControlId::GameBrowser));
    gameBrowser->setContextMenuPolicy(Qt::NoContextMenu);
    auto *layout = new QVBoxLayout(clientArea());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(gameBrowser);
    gameBrowser->raise(); // covers the movie host, which keeps its place beneath

    // Only documents of the game URL's origin reach the bridge; a game URL that is no web
    // address is not loaded and leaves the bridge trusting nobody.
    m_bridge = new CPageBridge(gameBrowser->page(), IsPlayableGameUrl(gamePageUrl) ? QUrl(gamePageUrl) : QUrl());
    connect(m_bridge, &CPageBridge::FlashCall, this, [this](const QString &r) { OnFlashCall(Source::Page, r); });
    connect(m_bridge, &CPageBridge::FSCommand, this,
            [this](const QString &c, const QString &) { OnFlashFSCommand(Source::Page, c); });
    connect(flash, &CShockwaveFlash::FlashCall, this, [this](const QString &r) { OnFlashCall(Source::Movie, r); });
    connect(flash, &CShockwaveFlash::FSCommand, this,
            [this](const QString &c, const QString &) { OnFlashFSCommand(Source::Movie, c); });

    connect(this, &CColorTitleDlg::soundOffRequested, this, [this] { CallMovie("SetSoundOff"); });
    connect(this, &CColorTitleDlg::soundOnRequested, this, [this] { CallMovie("SetSoundOn"); });
    connect(this, &CColorTitleDlg::toggleHideRequested, this, [this](MousePress) { OnToggleHide(); });
    connect(this, &CColorTitleDlg::trayNotify, this, &CMRClientDlg::onTrayNotify);
    connect(this, &CColorTitleDlg::commandRequested, this, &CMRClientDlg::onCommand);

    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName("trayMenu");
    const struct {
        int id;
        std::optional<StringId> text; // none: a separator
    } items[] = {{kCmdRefresh, StringId::RefreshF5},           {kCmdToggleHide, StringId::HideRestoreF9},
                 {kCmdClearCache, StringId::ClearCache},       {kCmdNone, std::nullopt},
                 {kCmdFlashSettings, StringId::FlashSettings}, {kCmdExit, StringId::Exit}};
    for (const auto &item : items) {
        if (!item.text) {
            m_trayMenu->addSeparator();
            continue;
        }
        QAction *action = m_trayMenu->addAction(CLanguage::GetString(*item.text));
        action->setObjectName(QString::number(item.id));
        connect(action, &QAction::triggered, this, [this, id = item.id] { onCommand(id); });
    }

    // Keys and right presses are looked at before the page gets them.
    qApp->installEventFilter(this);
}

CMRClientDlg::~CMRClientDlg()
{
    qApp->removeEventFilter(this);
    m_hotKey.reset();
}

void CMRClientDlg::OnInitDialog()
{
    CColorTitleDlg::OnInitDialog();
    // A new build that brings the player this far has proved itself.
    if (BuildTrial *trial = CurrentBuildTrial())
        trial->gameReached();
    if (IsPlayableGameUrl(gamePageUrl))
        gameBrowser->Navigate2(gamePageUrl);
    m_hotKey = std::make_unique<GlobalHotKey>([this] { OnToggleHide(); });
    if (!m_hotKey->isActive()) {
        // No global key on this display: F9 still works while the window has the focus.
        auto *f9 = new QShortcut(QKeySequence(Qt::Key_F9), this);
        f9->setContext(Qt::WindowShortcut);
        connect(f9, &QShortcut::activated, this, &CMRClientDlg::OnToggleHide);
    }
    applySizeLimits();
    setWindowState(windowState() | Qt::WindowMaximized);
    setGeometry(maximisedGeometry());
}

QRect CMRClientDlg::maximisedGeometry() const
{
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? MaximisedGeometry(s->geometry(), s->availableGeometry()) : QRect(QPoint(0, 0), kMaximisedLimit);
}

bool CMRClientDlg::hasGlobalHotKey() const
{
    return m_hotKey && m_hotKey->isActive();
}

void CMRClientDlg::applySizeLimits()
{
    setMinimumSize(kMinimumTrackSize);
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    const QSize screenSize = s->geometry().size();
    setMaximumSize(screenSize.width() > kMaximisedLimit.width() ? kMaximisedLimit.width() : QWIDGETSIZE_MAX,
                   screenSize.height() > kMaximisedLimit.height() ? kMaximisedLimit.height() : QWIDGETSIZE_MAX);
}

void CMRClientDlg::changeEvent(QEvent *event)
{
    CColorTitleDlg::changeEvent(event);
    // Maximising takes the size rule's place, wherever the window manager put it.
    if (event->type() == QEvent::WindowStateChange && isMaximized() && !m_applyingGeometry) {
        m_applyingGeometry = true;
        setGeometry(maximisedGeometry());
        m_applyingGeometry = false;
    }
}

void CMRClientDlg::done(int result)
{
    m_hotKey.reset(); // F9 goes back to the desktop with the window
    CColorTitleDlg::done(result);
}

// Escape belongs to the game page; the window never ends by it.
void CMRClientDlg::reject() {}

void CMRClientDlg::keyPressEvent(QKeyEvent *event)
{
    // Enter and Escape that the page left alone must not reach the dialog's default
    // handling either (default button, reject).
    if (IsDialogEndKey(*event)) {
        event->ignore();
        return;
    }
    CColorTitleDlg::keyPressEvent(event);
}

bool CMRClientDlg::isOwnChild(QObject *watched) const
{
    auto *w = qobject_cast<QWidget *>(watched);
    return w && w != this && w->window() == this;
}

bool CMRClientDlg::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // Not while a box of this window asks (the question itself takes the keys).
        const QWidget *modal = QApplication::activeModalWidget();
        if (key->key() == Qt::Key_F5 && !key->isAutoRepeat() && (watched == this || isOwnChild(watched)) &&
            (modal == nullptr || modal == this)) {
            OnRefresh(); // once per press: key-up does nothing
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
        if (isOwnChild(watched) &&
            (event->type() == QEvent::ContextMenu || static_cast<QMouseEvent *>(event)->button() == Qt::RightButton))
            return true; // no right press reaches the game page or another child
        break;
    default: break;
    }
    return CColorTitleDlg::eventFilter(watched, event);
}

void CMRClientDlg::closeEvent(QCloseEvent *event)
{
    // The close button, Alt+F4 and the window manager's close all come here.
    if (!m_closeConfirmed && !ConfirmExit()) {
        event->ignore();
        return;
    }
    m_closeConfirmed = true;
    event->accept();
    done(QDialog::Rejected);
}

bool CMRClientDlg::ConfirmExit()
{
    // The movie's unfinished-business query is composed but sent nowhere: its answer was
    // never shown, and a page must not hold up the question.
    const QString query = ExternalInterface::CallMovieRequest("getUnfinishedInfo");
    Q_UNUSED(query);
    QMessageBox box(QMessageBox::NoIcon, CLanguage::GetString(StringId::QuitGameQuestion),
                    CLanguage::GetString(StringId::QuitChoicePrompt), QMessageBox::Yes | QMessageBox::No,
                    isVisible() ? this : nullptr);
    box.setObjectName("ConfirmExit");
    return box.exec() == QMessageBox::Yes;
}

void CMRClientDlg::onCommand(int id)
{
    switch (id) {
    case kCmdRefresh: OnRefresh(); break;
    case kCmdToggleHide: OnToggleHide(); break;
    case kCmdClearCache: OnClearCache(); break;
    case kCmdFlashSettings: OnFlashSettings(); break;
    case kCmdExit: OnExit(); break;
    default: break; // 0: the version line
    }
}

void CMRClientDlg::relaunch(RelaunchVerb verb)
{
    if (m_app.takeRelaunch())
        StartProcess(RelaunchCommand::Build(verb, executablePath), executablePath);
}

void CMRClientDlg::OnRefresh()
{
    if (!ConfirmExit())
        return;
    relaunch(RelaunchVerb::Refresh);
    m_closeConfirmed = true;
    close();
}

void CMRClientDlg::OnToggleHide()
{
    const bool canComeBack = ChooseHideMode(hasTrayIcon(), hasGlobalHotKey()) == HideMode::Hide;
    if (!hidden && !canComeBack) {
        // Hiding would strand the window: minimise, and say once where it went.
        if (!m_toldHowToRestore) {
            m_toldHowToRestore = true;
            QMessageBox::information(this, CLanguage::GetString(StringId::GameClient), QString::fromUtf8(kRestoreHint));
            emit restoreHintShown();
        }
        sysCommand(Command::Minimize);
        return;
    }
    const HideStep step = ToggleHide({hidden, soundOn, soundPaused});
    hidden = step.next.hidden;
    setVisible(!hidden);
    soundPaused = step.next.soundPaused;
    if (step.sendSoundOff)
        CallMovie("SetSoundOff");
    if (step.sendSoundOn)
        CallMovie("SetSoundOn");
    if (step.activate) {
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
        raise();
        activateWindow();
    }
}

void CMRClientDlg::OnClearCache()
{
    CUClean cleaner(this, KestroProfile());
    // The movie player keeps its stored objects in the storage of its listener's origin,
    // which stays the same across runs.
    cleaner.clearMovieStorage = [] { CPlayerServer::instance()->clearStoredData(KestroProfile()); };
    if (RunModal(cleaner, m_app.quitRequest()) == kCleanerQuitResult)
        m_app.quitRequest().post();
}

void CMRClientDlg::OnFlashSettings()
{
    CallMovie("PopSetPanel");
}

void CMRClientDlg::OnExit()
{
    m_app.quitRequest().post();
}

void CMRClientDlg::onTrayNotify(MousePress press)
{
    if (press == MousePress::Right)
        m_trayMenu->exec(QCursor::pos());
    else
        OnToggleHide();
}

void CMRClientDlg::deliver(Source to, const QString &request)
{
    // Replies are not awaited: the window never reads one.
    if (to == Source::Page)
        m_bridge->callFunction(request, [](const QString &) {});
    else
        flash->callFunctionAsync(request, [](const QString &) {});
    emit movieCallIssued(request);
}

void CMRClientDlg::CallMovie(const QString &name)
{
    const QString request = ExternalInterface::CallMovieRequest(name);
    m_bridge->callFunction(request, [](const QString &) {});
    flash->callFunctionAsync(request, [](const QString &) {});
    emit movieCallIssued(request);
}

void CMRClientDlg::OnFlashCall(const QString &request)
{
    OnFlashCall(Source::Page, request);
}

void CMRClientDlg::OnFlashFSCommand(const QString &command, const QString &)
{
    OnFlashFSCommand(Source::Page, command);
}

void CMRClientDlg::OnFlashCall(Source, const QString &request)
{
    const FlashCallName *entry = MatchFlashCall(request);
    if (!entry)
        return;
    const QString argument = entry->takesArgument ? ExternalInterface::ExtractString(request) : QString();
    switch (entry->action) {
    case FlashCallAction::Nothing: break;
    case FlashCallAction::ExitGameToLogin:
        relaunch(RelaunchVerb::ExitGameToLogin);
        m_app.quitRequest().post();
        break;
    case FlashCallAction::WindowReturn: m_app.quitRequest().post(); break;
    case FlashCallAction::SoundButtonOn:
    case FlashCallAction::SoundButtonOff:
        soundOn = entry->action == FlashCallAction::SoundButtonOn;
        DrawCaption();
        break;
    case FlashCallAction::SetTitleText:
        setWindowTitle(argument);
        DrawCaption();
        break;
    case FlashCallAction::SetVersionText: extraMenuLine = CLanguage::GetString(StringId::GameVersion) + argument; break;
    case FlashCallAction::SyncClock:
        clockSeconds = ParseClockSeconds(argument);
        DrawCaption();
        break;
    }
}

void CMRClientDlg::OnFlashFSCommand(Source from, const QString &command)
{
    if (!IsAddUserDataCommand(command))
        return;
    QElapsedTimer waited;
    waited.start();
    answerUserData(from, waited);
}

void CMRClientDlg::answerUserData(Source to, QElapsedTimer waited)
{
    // The user-info movie may still be on its way when the player logged in quickly: its
    // data is waited for a while.
    if (m_app.userInfoMovie && waited.elapsed() < kUserDataWaitMs) {
        QTimer::singleShot(kUserDataPollMs, this, [this, to, waited] { answerUserData(to, waited); });
        return;
    }
    if (m_app.userInfoMovie)
        qCWarning(lcHost, "the report goes without the user-info movie's data after %lld ms", waited.elapsed());
    // Answered to whoever asked; the report travels as the call's string argument.
    deliver(to, SendUserDataReport(m_app.userData));
}

} // namespace kestro
