/*
 * Builds libcurl easy handles for the launcher's HTTP transfers and attaches optional pieces to
 * them. NewHttpHandle sets protocols, redirects, proxy, certificates and time limits.
 * StopWhenRequested ties the transfer to a stop_token through the progress callback. KeepBody
 * collects the response into an HttpBody that refuses to grow past its limit.
 */
#include "base/httpclient.h"

#include <mutex>

namespace kestro {

namespace {

int ProgressCallback(void *stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<const std::stop_token *>(stop)->stop_requested() ? 1 : 0;
}

} // namespace

CurlHandle NewHttpHandle(const std::string &url, const HttpSettings &settings, const HttpLimits &limits)
{
    static std::once_flag once;
    // call_once runs curl_global_init, which is not thread-safe, exactly once, even when several
    // threads make their first handles at the same moment.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CurlHandle handle(curl_easy_init());
    if (!handle)
        return handle;
    CURL *h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kHttpUserAgent);
    // Without NOSIGNAL, libcurl may use signals for name-resolution timeouts, which does not work
    // on worker threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Both always set: an empty proxy is none and an empty list bypasses it for no host, so
    // libcurl never reads http_proxy or no_proxy from the environment on the transfer's thread.
    const std::string proxy = settings.proxy.proxyFor(url);
    // libcurl copies string options, so the local proxy string may end before the transfer does.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, settings.proxy.noProxy.c_str());
    // A proxy's answer to CONNECT is not the server's response.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!settings.caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.c_str());
    if (limits.connectTimeoutMs > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    if (limits.totalTimeoutMs > 0)
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
    // The low-speed check needs both values; when either is 0, neither is set.
    if (limits.lowSpeedBytesPerSecond > 0 && limits.lowSpeedSeconds > 0) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    }
    return handle;
}

void StopWhenRequested(CURL *handle, const std::stop_token *stop)
{
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &ProgressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, stop);
    // libcurl calls the progress callback only once NOPROGRESS is cleared.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

bool HttpBody::add(const char *data, std::size_t size)
{
    // The check comes before the append, so bytes never passes limit: with limit 10 and 8 bytes
    // kept, a 3-byte piece sets tooLarge and none of it is kept.
    if (bytes.size() + size > limit) {
        tooLarge = true;
        return false;
    }
    bytes.append(data, size);
    return true;
}

std::size_t HttpBody::Write(char *data, std::size_t size, std::size_t count, void *body)
{
    const std::size_t n = size * count;
    return static_cast<HttpBody *>(body)->add(data, n) ? n : 0; // 0 ends the transfer with a write error
}

void KeepBody(CURL *handle, HttpBody *body)
{
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpBody::Write);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, body);
}

} // namespace kestro
