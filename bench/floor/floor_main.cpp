// bench_floor URL WIDTHxHEIGHT: a bare web view with the default profile, shown at the given
// size, loading URL. Prints "loaded MS" (milliseconds since main began) when the page has
// loaded, then stays until it is killed, so its memory can be read. What the launcher does
// on top of this is what its benchmark figures measure.
//
// bench_floor --manifest MANIFEST_URL WIDTHxHEIGHT: the ideal first start. The manifest
// request leaves first, from a thread; the view starts its engine on about:blank meanwhile,
// then loads the manifest's loginweb page, and "loaded MS" is printed for that page alone.
// A failed fetch or a manifest without loginweb exits 1.

#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The fetch thread hands its result to the UI once the view exists; main closes the hand-over
// before the view is destroyed, so a late result is dropped instead of reaching a dead object.
struct Handover {
    std::mutex mutex;
    std::condition_variable ready;
    QObject *receiver = nullptr;
    bool closed = false;
};

struct Fetched {
    std::string body;
    std::string error; // empty when the fetch succeeded
};

size_t appendBody(char *data, size_t size, size_t count, void *body)
{
    static_cast<std::string *>(body)->append(data, size * count);
    return size * count;
}

Fetched fetch(const std::string &url)
{
    Fetched result;
    CURL *curl = curl_easy_init();
    if (!curl) {
        result.error = "curl_easy_init failed";
        return result;
    }
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // not on the main thread
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        result.error = message[0] ? message : curl_easy_strerror(code);
    curl_easy_cleanup(curl);
    return result;
}

// The value of the manifest's "loginweb=" line, or nothing.
QString loginPage(const std::string &manifest)
{
    const QStringList lines = QString::fromUtf8(manifest.data(), qsizetype(manifest.size())).split(u'\n');
    constexpr QStringView key = u"loginweb=";
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.startsWith(key))
            return line.mid(key.size());
    }
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    // The manifest request goes out before the toolkit starts.
    const bool manifestForm = argc == 4 && std::strcmp(argv[1], "--manifest") == 0;
    auto handover = std::make_shared<Handover>();
    const auto closeHandover = [handover] {
        {
            std::lock_guard lock(handover->mutex);
            handover->closed = true;
            handover->receiver = nullptr;
        }
        handover->ready.notify_one();
    };
    if (manifestForm) {
        std::thread([handover, url = std::string(argv[2])] {
            Fetched fetched = fetch(url);
            std::unique_lock lock(handover->mutex);
            handover->ready.wait(lock, [&] { return handover->receiver || handover->closed; });
            if (handover->closed)
                return;
            QMetaObject::invokeMethod(
                handover->receiver,
                [receiver = handover->receiver, fetched = std::move(fetched), url] {
                    if (!fetched.error.empty()) {
                        std::fprintf(stderr, "bench_floor: the manifest %s did not arrive: %s\n", url.c_str(),
                                     fetched.error.c_str());
                        QCoreApplication::exit(1);
                        return;
                    }
                    const QUrl login(loginPage(fetched.body), QUrl::StrictMode);
                    if (!login.isValid() || login.isRelative()) {
                        std::fprintf(stderr, "bench_floor: the manifest %s names no login page (loginweb=)\n",
                                     url.c_str());
                        QCoreApplication::exit(1);
                        return;
                    }
                    static_cast<QWebEngineView *>(receiver)->load(login);
                },
                Qt::QueuedConnection);
        }).detach();
    }

    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);

    const QStringList args = app.arguments();
    const int at = manifestForm ? 2 : 1;
    static const QRegularExpression sizeText(R"(^(\d{1,5})x(\d{1,5})$)");
    const QRegularExpressionMatch size = args.size() == at + 2 ? sizeText.match(args[at + 1]) : QRegularExpressionMatch();
    const QUrl url(args.value(at), QUrl::StrictMode);
    if (!size.hasMatch() || !url.isValid() || url.isRelative()) {
        std::fprintf(stderr, "usage: bench_floor URL WIDTHxHEIGHT\n"
                             "       bench_floor --manifest MANIFEST_URL WIDTHxHEIGHT\n");
        closeHandover();
        return 2;
    }

    QWebEngineView view;
    view.resize(size.captured(1).toInt(), size.captured(2).toInt());
    if (manifestForm) {
        // about:blank only warms the engine up; its load is not the one measured.
        QObject::connect(view.page(), &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo &info) {
            if (info.url().scheme() == u"about")
                return;
            if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
                std::printf("loaded %lld\n", static_cast<long long>(sinceStart.elapsed()));
                std::fflush(stdout);
            } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                std::fprintf(stderr, "bench_floor: %s did not load\n", qPrintable(info.url().toString()));
                std::fflush(stderr);
            }
        });
        view.load(QUrl(QStringLiteral("about:blank")));
    } else {
        QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool ok) {
            if (ok)
                std::printf("loaded %lld\n", static_cast<long long>(sinceStart.elapsed()));
            else
                std::fprintf(stderr, "bench_floor: %s did not load\n", qPrintable(url.toString()));
            std::fflush(ok ? stdout : stderr);
        });
        view.load(url);
    }
    view.show();
    {
        std::lock_guard lock(handover->mutex);
        handover->receiver = &view;
    }
    handover->ready.notify_one();
    const int status = app.exec();
    closeHandover();
    return status;
}
