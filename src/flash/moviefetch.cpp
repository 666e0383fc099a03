/*
 * Fetches a movie over HTTP with libcurl on the caller's thread and judges the outcome. The handle
 * comes from NewHttpHandle with the given settings and stall limits; KeepBody collects the body up
 * to kMaxMovieBytes and StopWhenRequested ties the transfer to stop. Afterwards one error is
 * chosen in a fixed order, and the bytes are kept only on success.
 */
#include "flash/moviefetch.h"

#include <curl/curl.h>

namespace kestro {

namespace {

bool LooksLikeMovie(const QByteArray &b)
{
    // Eight bytes cover the signature, version and length of a movie header; anything shorter or
    // with another signature is rejected.
    return b.size() >= 8 && (b.startsWith("FWS") || b.startsWith("CWS") || b.startsWith("ZWS"));
}

} // namespace

MovieFetchResult FetchMovie(const QString &url, const HttpSettings &settings, std::stop_token stop)
{
    MovieFetchResult result;
    HttpLimits limits;
    limits.connectTimeoutMs = 20000;
    // A server that stalls below 1 byte/s for 60 s counts as dead.
    limits.lowSpeedBytesPerSecond = 1;
    limits.lowSpeedSeconds = 60;
    HttpBody body;
    body.limit = kMaxMovieBytes;
    // libcurl writes into this buffer during perform, so it must live until perform returns.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const CurlHandle curl = NewHttpHandle(url.toStdString(), settings, limits);
    if (!curl) {
        result.error = QStringLiteral("no curl handle");
        return result;
    }
    // An empty list asks for every encoding libcurl supports and has it decode the body.
    curl_easy_setopt(curl.get(), CURLOPT_ACCEPT_ENCODING, "");
    KeepBody(curl.get(), &body);
    StopWhenRequested(curl.get(), &stop);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer);
    const CURLcode rc = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    result.bytes = QByteArray::fromStdString(body.bytes);

    // Cancellation is tested first, so a stopped transfer reports "cancelled" whatever curl
    // returned; the size cap likewise outranks the curl error.
    if (stop.stop_requested())
        result.error = QStringLiteral("cancelled");
    else if (body.tooLarge)
        result.error = QStringLiteral("movie larger than %1 bytes").arg(kMaxMovieBytes);
    else if (rc != CURLE_OK)
        result.error = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
    else if (status < 200 || status > 299)
        result.error = QStringLiteral("HTTP status %1").arg(status);
    else if (!LooksLikeMovie(result.bytes))
        result.error = QStringLiteral("not a movie");
    else
        result.ok = true;
    // Partial or wrong bytes are dropped, so a caller never gets data together with a failure.
    if (!result.ok)
        result.bytes.clear();
    return result;
}

} // namespace kestro
