#pragma once
// The embedded browser: a QWebEngineView on the shared profile that raises its navigation
// events as the signals below, for the dialogs to steer. Everything runs on the UI thread.
//
// BeforeNavigate2 is emitted synchronously from inside the engine's navigation request
// (connect with a direct connection): a slot sets *cancel to true to stop the navigation.
// It is emitted for the main frame and for frames (mainFrame false), also for "app:" URLs,
// whose text arrives exactly as the page wrote it (percent-encoding kept); start tells the
// launcher's own loads, a document's navigations and a server's redirects apart.
// DocumentComplete follows each finished main-frame load with the document's URL (never
// for an "app:" URL, which loads nothing); NavigateComplete2 follows each committed
// main-frame URL change. After watchMainFrameRequests(), mainFrameRequest tells each
// main-frame request as it leaves (after BeforeNavigate2 let it through), with the origin
// of the document that started its navigation, the one thing the engine does not tell
// BeforeNavigate2.
//
// A browser made for a first page may take the page readied at start held on that page
// (StartWebEngine): its first Navigate to that page then tells it everything the page did
// so far, in order, as if it happened then, and goes on from there; "about:blank" before it
// completes at once, as on a readied blank page.

#include "login/logincommand.h"

#include <QString>
#include <QUrl>
#include <QWebEngineView>

namespace kestro {

class CWebPage;

class CWebBrowser2 : public QWebEngineView {
    Q_OBJECT
public:
    // firstPage: the page the owner loads first (after "about:blank"); empty when it names none.
    explicit CWebBrowser2(QWidget *parent = nullptr, const QString &firstPage = {});
    ~CWebBrowser2() override;

    void Navigate(const QString &url);
    // The name the game and update dialogs load their page with; the same as Navigate.
    void Navigate2(const QString &url);
    // Calls the page's global function name(value) when the page defines it; a missing
    // function or a document not ready is skipped silently (the progress page's
    // "callFromFlash"). The name and number reach the page as JSON values.
    void CallScriptFunction(const QString &name, int value);
    // Starts mainFrameRequest (each request of the page then passes through the UI thread).
    void watchMainFrameRequests();
    // The main frame's document when the navigation being told by BeforeNavigate2 was asked
    // for: url(), or for a held navigation told later, the document it had then.
    QUrl navigationDocument() const;

signals:
    void BeforeNavigate2(const QString &url, bool mainFrame, bool *cancel, NavigationStart start);
    void DocumentComplete(const QString &url);
    void NavigateComplete2(const QString &url);
    // url as BeforeNavigate2 had it.
    void mainFrameRequest(const QString &url, const QUrl &initiator);

private:
    friend class CWebPage;
    void loadEnded(const QString &url, bool completed);
    // Tells a held navigation; true when the owner cancelled it.
    bool tellHeldNavigation(const QString &url, bool mainFrame, NavigationStart start, const QUrl &document);

    CWebPage *m_page = nullptr;
    bool m_onSpareBlank = false; // the page came readied, on "about:blank", and has not moved
    // A navigation asked for while "about:blank" loads waits for it, so that the blank
    // page completes first, as its owners expect.
    bool m_blankLoading = false;
    QString m_pending;
    QString m_heldUrl; // took a page held on this URL, not yet asked for
    QUrl m_heldDocument;
    bool m_tellingHeld = false;
};

// Starts the web engine (the shared profile) and readies a page with its renderer, which the
// next CWebBrowser2 takes instead of making its own; the engine's start and the renderer's
// then overlap whatever the UI thread waits for. UI thread.
// loginPage empty: the page loads "about:blank" and any browser may take it. Else it loads
// loginPage hidden, with no owner, and holds what that page does: its "app:" commands, dialogs
// and navigations act on nothing until a browser made for loginPage takes it
// (web/sparepage.h); any other browser drops it unseen.
void StartWebEngine(const QString &loginPage = {});
// A blank readied page loads loginPage, held as StartWebEngine(loginPage) would have it. For a
// start that learns its login page only from the manifest it fetched.
void HoldSparePage(const QString &loginPage);
// Turns the event loop until the held page has loaded, at most maxMs: every request of the
// page passes the UI thread, so building and showing the start window would hold it back.
void LetHeldPageLoad(int maxMs);
// Drops the readied page if no browser took it; what it held is discarded.
void DropSparePage();
// Whether a readied blank page waits to be taken.
bool HasReadySparePage();
// The URL the readied page is held on; empty when it is blank or gone.
QString HeldSparePage();

// The login and update dialogs' name for the same browser; it adds nothing here.
class CExplorer final : public CWebBrowser2 {
    Q_OBJECT
public:
    using CWebBrowser2::CWebBrowser2;
};

} // namespace kestro
