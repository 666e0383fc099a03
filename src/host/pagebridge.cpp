/*
 * Connects one page to the host through a QWebChannel object named kestro and a set-up script
 * injected into the main frame at document creation. Calls from the page go through CBridgeObject,
 * which checks that the page's current URL has the configured origin before emitting the bridge's
 * signals. Calls to the page build a script that repeats the origin check inside the page and then
 * calls a function on window.kestroMovie. Setting a new origin reinstalls the script; an empty
 * origin removes it and refuses every call.
 */
#include "host/pagebridge.h"

#include "flash/externalinterface.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include <memory>

namespace kestro {

namespace {

const QString kScriptName = QStringLiteral("kestro-bridge");

// scheme://host[:port] the way a page's location.origin spells it.
QString OriginText(const QUrl &url)
{
    // A URL without a host gives an empty text, which every caller treats as no origin. Example:
    // an https URL on port 443 gets no port suffix, while port 8443 appends ":8443"; scheme and
    // host are lower-cased.
    if (!url.isValid() || url.host().isEmpty())
        return QString();
    QString text = url.scheme().toLower() + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower();
    const int defaultPort = url.scheme() == QLatin1String("https")  ? 443
                            : url.scheme() == QLatin1String("http") ? 80
                                                                    : -1;
    if (url.port() != -1 && url.port() != defaultPort)
        text += QLatin1Char(':') + QString::number(url.port());
    return text;
}

QString JsonText(const QJsonValue &value)
{
    // A one-element array keeps any value valid JSON; the brackets are then cut off.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Example: the string x becomes ["x"], and mid drops the first and last bytes, leaving "x"
    // with its quotes and escapes.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString ReadResource(const QString &path)
{
    QFile f(path);
    // An unreadable resource gives an empty string.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// The object a trusted page reaches as window.kestro (through the injected wrapper).
class CBridgeObject final : public QObject {
    Q_OBJECT
public:
    explicit CBridgeObject(CPageBridge *bridge) : QObject(bridge), m_bridge(bridge) {}

    Q_INVOKABLE void flashCall(const QString &request)
    {
        // Compares against the page's URL when the message arrives, so a message sent just before
        // a navigation is judged by the new document's origin.
        if (m_bridge->fromTrustedDocument())
            emit m_bridge->FlashCall(request);
    }
    Q_INVOKABLE void fsCommand(const QString &command, const QString &args)
    {
        if (m_bridge->fromTrustedDocument())
            emit m_bridge->FSCommand(command, args);
    }
    // ExternalInterface.call of a movie in the player page: composed into the request here.
    Q_INVOKABLE void externalCall(const QString &name, const QVariantList &args)
    {
        // Goes out through the same FlashCall signal as a request the page built itself.
        if (m_bridge->fromTrustedDocument())
            emit m_bridge->FlashCall(ExternalInterface::MovieCallRequest(name, args));
    }
    Q_INVOKABLE void ready()
    {
        if (m_bridge->fromTrustedDocument())
            emit m_bridge->pageReady();
    }

private:
    CPageBridge *m_bridge;
};

CPageBridge::CPageBridge(QWebEnginePage *page, const QUrl &trustedOrigin) : QObject(page), m_page(page)
{
    // The channel and the object are both children of the bridge and are destroyed with it.
    m_channel = new QWebChannel(this);
    m_object = new CBridgeObject(this);
    m_channel->registerObject(QStringLiteral("kestro"), m_object);
    // The main world, the same world as the injected script, so that script finds
    // qt.webChannelTransport.
    page->setWebChannel(m_channel, QWebEngineScript::MainWorld);
    setTrustedOrigin(trustedOrigin);
}

CPageBridge::~CPageBridge()
{
    if (m_page) {
        // While the page still exists, detaches the channel and removes the set-up script, so
        // later documents get neither.
        m_page->setWebChannel(nullptr);
        for (const QWebEngineScript &s : m_page->scripts().find(kScriptName))
            m_page->scripts().remove(s);
    }
}

void CPageBridge::setTrustedOrigin(const QUrl &origin)
{
    m_trusted = origin;
    installScripts();
}

bool CPageBridge::fromTrustedDocument() const
{
    const QString trusted = OriginText(m_trusted);
    return m_page && !trusted.isEmpty() && OriginText(m_page->url()) == trusted;
}

void CPageBridge::installScripts()
{
    if (!m_page)
        return;
    // Earlier copies are removed first, so a page has at most one set-up script.
    for (const QWebEngineScript &s : m_page->scripts().find(kScriptName))
        m_page->scripts().remove(s);
    const QString trusted = OriginText(m_trusted);
    // With no origin nothing is installed, and no document of the page gets window.kestro.
    if (trusted.isEmpty())
        return;
    // qwebchannel.js ships inside Qt WebChannel. It is wrapped with the set-up in one
    // function, so the page sees window.kestro and nothing else.
    const QString channelJs = ReadResource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    // The multi-argument arg fills %1 and %2 in one pass, so a percent sign in the library text is
    // not substituted again. The local module hides any page-level module variable from the
    // library's export step. window.kestro is frozen and non-configurable, so page script cannot
    // replace its functions.
    const QString setup = QStringLiteral(R"js(
(function () {
  "use strict";
  var trusted = %1;
  if (window.top !== window || location.origin !== trusted) return;
  if (typeof qt === "undefined" || !qt.webChannelTransport) return;
  var module = undefined;
  %2
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var o = channel.objects.kestro;
    var text = function (v) { return v === undefined || v === null ? "" : String(v); };
    // Checked again at every call, in the document that makes it.
    var mine = function () { return window.top === window && location.origin === trusted; };
    var api = Object.freeze({
      flashCall: function (request) { if (mine()) o.flashCall(text(request)); },
      fsCommand: function (command, args) { if (mine()) o.fsCommand(text(command), text(args)); },
      externalCall: function (name, args) {
        if (mine()) o.externalCall(text(name), Array.prototype.slice.call(args || []));
      }
    });
    Object.defineProperty(window, "kestro", { value: api, writable: false, configurable: false });
    window.dispatchEvent(new Event("kestroready"));
    o.ready();
  });
})();
)js")
                              .arg(JsonText(trusted), channelJs);
    QWebEngineScript script;
    script.setName(kScriptName);
    script.setSourceCode(setup);
    // Runs in each new main-frame document as it is created; subframes never receive it.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    m_page->scripts().insert(script);
}

void CPageBridge::callFunction(const QString &request, std::function<void(const QString &)> done)
{
    QString name;
    QStringList args;
    const QString trusted = OriginText(m_trusted);
    if (!m_page || trusted.isEmpty() || !ExternalInterface::ParseRequest(request, &name, &args)) {
        // Even failure calls done through a zero-delay timer, so done never runs before
        // callFunction returns, just as on the success path.
        QTimer::singleShot(0, this, [done] { done(QString()); });
        return;
    }
    // Arguments cross as JSON strings. In the page, a name that is not a function, or that
    // resolves to an inherited Object.prototype function such as toString, gives undefined, and so
    // does a thrown exception.
    QJsonArray jsonArgs;
    for (const QString &a : args)
        jsonArgs.append(a);
    // The origin is checked by the script itself, in whatever document it runs in: a
    // navigation between this call and the run must not hand the arguments (the hardware
    // report among them) to another site.
    const QString script =
        QStringLiteral("(function(t,n,a){if(window.top!==window||location.origin!==t)return undefined;"
                       "var m=window.kestroMovie;if(!m)return undefined;var f=m[n];"
                       "if(typeof f!=='function'||f===Object.prototype[n])return "
                       "undefined;try{return f.apply(m,a);}catch(e){return undefined;}})"
                       "(%1,%2,%3)")
            .arg(JsonText(trusted), JsonText(name), JsonText(jsonArgs));
    // ReplyText turns the returned value into the reply form; undefined from a failed check ends
    // as the empty reply.
    m_page->runJavaScript(script, QWebEngineScript::MainWorld,
                          [done](const QVariant &value) { done(ExternalInterface::ReplyText(value)); });
}

QString CPageBridge::callFunctionAndWait(const QString &request, int timeoutMs)
{
    struct State {
        bool done = false;
        QString reply;
        QEventLoop loop;
    };
    // The callback holds only a weak pointer to the shared state, so a reply arriving after a
    // time-out, when this function has returned and freed the state, is ignored.
    auto state = std::make_shared<State>();
    std::weak_ptr<State> weak = state;
    callFunction(request, [weak](const QString &reply) {
        if (auto s = weak.lock()) {
            s->done = true;
            s->reply = reply;
            s->loop.quit();
        }
    });
    // The loop runs only if the reply has not come yet; it stops on the reply, at timeoutMs, or
    // when the bridge is destroyed, and the last two leave the reply empty.
    if (!state->done) {
        QTimer::singleShot(timeoutMs, &state->loop, &QEventLoop::quit);
        connect(this, &QObject::destroyed, &state->loop, &QEventLoop::quit);
        state->loop.exec();
    }
    return state->reply;
}

} // namespace kestro

#include "pagebridge.moc"
