#pragma once
// The page side of the movie events. A trusted page raises the two events of a movie
// through window.kestro.flashCall(request) and window.kestro.fsCommand(command, args),
// available once the host has dispatched "kestroready" on window (a script that runs later
// finds window.kestro already set). The host injects qwebchannel.js and the set-up into the
// main frame of documents of the trusted origin only; a frame or a page of another origin
// gets nothing, and a message that still arrives from one is dropped.
//
// Movie calls go the other way: callFunction(request) calls window.kestroMovie[name] with
// the request's string arguments and hands back its return value in the reply form
// (a string becomes <string>...</string>; nothing, an error or a page without the function
// gives the empty reply). Data crosses as JSON values only.
//
// UI thread only. The bridge lives as long as its page (it is the page's child).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>

class QWebEnginePage;
class QWebChannel;

namespace kestro {

class CPageBridge final : public QObject {
    Q_OBJECT
public:
    // Serves page for documents of trustedOrigin (scheme, host and port of a URL).
    CPageBridge(QWebEnginePage *page, const QUrl &trustedOrigin);
    ~CPageBridge() override;

    void setTrustedOrigin(const QUrl &origin);
    QUrl trustedOrigin() const { return m_trusted; }

    // Asynchronous: done runs later on the UI thread with the reply text (maybe empty).
    void callFunction(const QString &request, std::function<void(const QString &)> done);
    // Waits in a local event loop (at most timeoutMs) for the reply; empty on time-out.
    QString callFunctionAndWait(const QString &request, int timeoutMs = 5000);

signals:
    void FlashCall(const QString &request);
    void FSCommand(const QString &command, const QString &args);
    // A trusted document has window.kestro (emitted after its "kestroready").
    void pageReady();

private:
    friend class CBridgeObject;
    bool fromTrustedDocument() const;
    void installScripts();
    QPointer<QWebEnginePage> m_page;
    QUrl m_trusted;
    QWebChannel *m_channel = nullptr;
    QObject *m_object = nullptr;
};

} // namespace kestro
