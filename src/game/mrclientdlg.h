#pragma once
// The game window: the game page in a browser that fills the client area, under the
// skinned title bar with its tray icon. F9 (system-wide) and the tray hide and restore
// it, F5 and the menus go back to the login page, clear the cache or end the launcher,
// and every way of closing it asks first. The page (through the kestro bridge) and the
// movie host (control 1000, which holds no movie) raise the movie events that the
// window answers.
//
// Run it with RunModal(window, app.quitRequest()); it ends on a confirmed close or on the
// quit request. UI thread only.

#include "base/relaunchcommand.h"
#include "ui/colortitledlg.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>

class QMenu;

namespace kestro {

class CGameKestroApp;
class CPageBridge;
class CShockwaveFlash;
class CWebBrowser2;
class GlobalHotKey;

class CMRClientDlg final : public CColorTitleDlg {
    Q_OBJECT
public:
    CMRClientDlg(CGameKestroApp &app, const QString &gameUrl, QWidget *parent = nullptr);
    ~CMRClientDlg() override;

    QString gamePageUrl;
    bool hidden = false;
    CWebBrowser2 *gameBrowser = nullptr; // control 1032
    CShockwaveFlash *flash = nullptr;    // control 1000
    // The executable that refresh and "ExitGameToLogin" start: the running one.
    QString executablePath;

    // Commands of the menus and keys.
    void onCommand(int id);
    void OnRefresh();
    void OnToggleHide();
    void OnClearCache();
    void OnFlashSettings();
    void OnExit();
    // Asks whether to leave the game (StringId::QuitChoicePrompt under the caption
    // StringId::QuitGameQuestion, Yes and No); true on Yes.
    bool ConfirmExit();

    // The movie events, from the page or the movie host.
    void OnFlashCall(const QString &request);
    void OnFlashFSCommand(const QString &command, const QString &args);

    // The geometry this window takes when maximised on its current screen.
    QRect maximisedGeometry() const;
    bool hasGlobalHotKey() const;
    QMenu *trayMenu() const { return m_trayMenu; }

    void reject() override;
    void done(int result) override;

signals:
    // A call addressed to the game movie has been composed and handed on (the <invoke>
    // request text).
    void movieCallIssued(const QString &request);
    // The window told the player once how to bring it back after minimising instead of
    // hiding (no tray and no global hot key).
    void restoreHintShown();

protected:
    void OnInitDialog() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    enum class Source { Page, Movie };
    void OnFlashCall(Source from, const QString &request);
    void OnFlashFSCommand(Source from, const QString &command);
    void CallMovie(const QString &name);
    void deliver(Source to, const QString &request);
    void answerUserData(Source to, QElapsedTimer waited);
    void onTrayNotify(ui::MousePress press);
    void applySizeLimits();
    void relaunch(RelaunchVerb verb);
    bool isOwnChild(QObject *watched) const;

    CGameKestroApp &m_app;
    CPageBridge *m_bridge = nullptr;
    std::unique_ptr<GlobalHotKey> m_hotKey;
    QMenu *m_trayMenu = nullptr;
    bool m_closeConfirmed = false;
    bool m_toldHowToRestore = false;
    bool m_applyingGeometry = false;
};

} // namespace kestro
