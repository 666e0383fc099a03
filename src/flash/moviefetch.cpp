#include "flash/moviefetch.h"

#include <curl/curl.h>

namespace kestro {

namespace {

struct Sink {
    QByteArray *bytes;
    bool tooLarge = false;
};

size_t Write(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<Sink *>(user);
    const size_t n = size * count;
    if (sink->bytes->size() + static_cast<qint64>(n) > kMaxMovieBytes) {
        sink->tooLarge = true;
        return 0; // makes libcurl stop with a write error
    }
    sink->bytes->append(data, static_cast<qsizetype>(n));
    return n;
}

int Progress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::stop_token *>(user)->stop_requested() ? 1 : 0;
}

bool LooksLikeMovie(const QByteArray &b)
{
    return b.size() >= 8 && (b.startsWith("FWS") || b.startsWith("CWS") || b.startsWith("ZWS"));
}

} // namespace

MovieFetchResult FetchMovie(const QString &url, std::stop_token stop)
{
    MovieFetchResult result;
    CURL *curl = curl_easy_init();
    if (!curl) {
        result.error = QStringLiteral("no curl handle");
        return result;
    }
    const QByteArray u = url.toUtf8();
    Sink sink{&result.bytes};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, u.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    // A server that stalls below 1 byte/s for 60 s counts as dead.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    if (stop.stop_requested())
        result.error = QStringLiteral("cancelled");
    else if (sink.tooLarge)
        result.error = QStringLiteral("movie larger than %1 bytes").arg(kMaxMovieBytes);
    else if (rc != CURLE_OK)
        result.error = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
    else if (status < 200 || status > 299)
        result.error = QStringLiteral("HTTP status %1").arg(status);
    else if (!LooksLikeMovie(result.bytes))
        result.error = QStringLiteral("not a movie");
    else
        result.ok = true;
    if (!result.ok)
        result.bytes.clear();
    return result;
}

} // namespace kestro
