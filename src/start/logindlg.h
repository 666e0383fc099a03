#pragma once
// The content dialog of the start window while the launcher is current: the operator's
// login page in an embedded browser, the picture buttons, and a hidden movie from the
// update server that hands the launcher a piece of user data.
//
// The login page speaks by navigating to "app:" URLs (LoginCommandGate decides: commands
// come only from the main frame's document on the login page's origin, or the one its
// first navigation lands on after server redirects, or from that origin's server as a
// redirect): "loadgame" stores the game URL
// and closes the start window, "reloadme" starts the launcher again with ReStart and
// quits; every "app:" navigation is cancelled. Enter and Escape do nothing. UI thread only.

#include "ui/standarddialog.h"
#include "login/logincommand.h"
#include "web/firstpagelatch.h"

#include <QString>

#include <functional>

namespace kestro {

class CExplorer;
class CGameKestroApp;
class CPictureButtons;
class CShockwaveFlash;
class CWebUIController;

// How long the user-info movie may go on once the start window has closed without its data.
inline constexpr int kUserInfoMovieGraceMs = 15000;

class CLoginDlg final : public CStandardDialog {
    Q_OBJECT
public:
    CLoginDlg(CGameKestroApp &app, QWidget *parent);
    ~CLoginDlg() override;

protected:
    void OnInitDialog() override;
    // The keyboard never closes the dialog or the start window.
    void OnOK() override {}
    void OnCancel() override {}

private:
    void OnLoginBeforeNavigate2(const QString &url, bool mainFrame, bool *cancel, NavigationStart start);
    void OnLoginMainFrameRequest(const QString &url, const QUrl &initiator);
    // Acts on a loadgame or reloadme command; false for anything else.
    bool act(const LoginNavigation &navigation);
    // An "app:" navigation that is cancelled and not acted on.
    void logIgnored(const QString &url);
    void OnLoginDocumentComplete(const QString &url);
    static void OnUserInfoFSCommand(CGameKestroApp &app, const QString &command, const QString &args);
    // Once the login page has first loaded.
    void StartUserInfoMovie();

    CGameKestroApp &m_app;
    FirstPageLatch m_firstPage;
    LoginCommandGate m_gate;
    CPictureButtons *m_buttons = nullptr;
    CExplorer *m_browser = nullptr;
    CWebUIController *m_controller = nullptr;
};

} // namespace kestro
