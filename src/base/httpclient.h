#pragma once
// The launcher's one libcurl set-up, shared by every HTTP transfer it makes (the manifest,
// the update, a movie): http and https only, redirects followed (at most kHttpMaxRedirects,
// to http and https only), the proxy and the certificates the caller read where it
// prepared the transfer, the launcher's User-Agent, no signals, and each caller's own time
// limits. The caller adds what is its own (where the body goes, headers, progress).

#include "base/proxysettings.h"

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>

namespace kestro {

inline constexpr long kHttpMaxRedirects = 5;
inline constexpr char kHttpUserAgent[] = "GameKestroDownload";

// Where a transfer goes and what it trusts; made on the thread that prepares the transfer
// (the environment is read there, never on a worker).
struct HttpSettings {
    ProxySettings proxy; // the proxy by the URL's scheme; every field empty: no proxy
    std::string caFile;  // certificates (PEM file) trusted for https instead of the system's; empty: the system's
};

// A caller's time limits; 0 leaves libcurl's default (no limit, or 300 s to connect).
struct HttpLimits {
    long connectTimeoutMs = 0;
    long totalTimeoutMs = 0;
    // Below lowSpeedBytesPerSecond for lowSpeedSeconds, the transfer fails.
    long lowSpeedBytesPerSecond = 0;
    long lowSpeedSeconds = 0;
};

struct CurlHandleCleanup {
    void operator()(CURL *handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleCleanup>;

// An easy handle for url, set up as above; null when libcurl cannot make one. libcurl's
// global state is set up at the first call.
CurlHandle NewHttpHandle(const std::string &url, const HttpSettings &settings, const HttpLimits &limits);

// The transfer on handle ends (CURLE_ABORTED_BY_CALLBACK) soon after stop is requested: at
// its next progress call, about once a second while it waits. stop must outlive the transfer.
void StopWhenRequested(CURL *handle, const std::stop_token *stop);

// A response body kept in memory, at most limit bytes: a piece that would pass the limit
// ends the transfer with a write error and sets tooLarge.
struct HttpBody {
    std::string bytes;
    std::size_t limit = 0;
    bool tooLarge = false;

    // Takes a piece; false (tooLarge) when it would pass the limit.
    bool add(const char *data, std::size_t size);
    // A libcurl write function for a body given as its user data.
    static std::size_t Write(char *data, std::size_t size, std::size_t count, void *body);
};

// handle's body goes to body, which must outlive the transfer.
void KeepBody(CURL *handle, HttpBody *body);

} // namespace kestro
