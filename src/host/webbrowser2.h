#pragma once
// The embedded browser: a QWebEngineView on the shared profile that raises the events of
// the old WebBrowser control. Everything runs on the UI thread.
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

#include "login/logincommand.h"

#include <QString>
#include <QUrl>
#include <QWebEngineView>

namespace kestro {

class CWebPage;

class CWebBrowser2 : public QWebEngineView {
    Q_OBJECT
public:
    explicit CWebBrowser2(QWidget *parent = nullptr);
    ~CWebBrowser2() override;

    void Navigate(const QString &url);
    // The control's second navigate method, kept for its callers; here the same as Navigate.
    void Navigate2(const QString &url);
    // Calls the page's global function name(value) when the page defines it; a missing
    // function or a document not ready is skipped silently (the progress page's
    // "callFromFlash"). The name and number reach the page as JSON values.
    void CallScriptFunction(const QString &name, int value);
    // Starts mainFrameRequest (each request of the page then passes through the UI thread).
    void watchMainFrameRequests();

signals:
    void BeforeNavigate2(const QString &url, bool mainFrame, bool *cancel, NavigationStart start);
    void DocumentComplete(const QString &url);
    void NavigateComplete2(const QString &url);
    // url as BeforeNavigate2 had it.
    void mainFrameRequest(const QString &url, const QUrl &initiator);

private:
    void loadEnded(const QString &url, bool completed);

    CWebPage *m_page = nullptr;
    bool m_onSpareBlank = false; // the page came readied, on "about:blank", and has not moved
    // A navigation asked for while "about:blank" loads waits for it, so that the blank
    // page completes first, as its owners expect.
    bool m_blankLoading = false;
    QString m_pending;
};

// Starts the web engine (the shared profile) and readies a page with its renderer on
// "about:blank", which the next CWebBrowser2 takes instead of making its own; the engine's
// start and the renderer's then overlap whatever the UI thread waits for. UI thread.
void StartWebEngine();
// Drops the readied page if no browser took it.
void DropSparePage();
// Whether a readied page waits to be taken.
bool HasReadySparePage();

// The login and update dialogs' name for the same browser; it adds nothing here.
class CExplorer final : public CWebBrowser2 {
    Q_OBJECT
public:
    using CWebBrowser2::CWebBrowser2;
};

} // namespace kestro
