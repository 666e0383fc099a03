/*
 * Fetches a manifest over HTTP or HTTPS with libcurl into memory, capped at options.maxBytes, and
 * replaces the file at localPath only when the answer is complete, has a 2xx status and holds an
 * update section. Each failed check returns early with a text in result.error and replaced left
 * false, before anything is written. The write callback and DownloadManifest share only the Body
 * on the stack.
 */
#include "update/manifestdownload.h"

#include "base/platform.h"
#include "base/teststop.h"
#include "base/utils.h"
#include "update/updatemanifest.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

namespace kestro {

namespace {

// Collects one transfer's answer; tooLarge records why the callback stopped, since curl itself
// reports only a write error.
struct Body {
    std::string bytes;
    qint64 limit = 0;
    bool tooLarge = false;
};

size_t OnBody(char *data, size_t size, size_t count, void *user)
{
    auto *body = static_cast<Body *>(user);
    const size_t n = size * count;
    TestStop("manifest");
    // Checked before appending, so bytes never exceeds limit: with limit 1048576 and 1048000 held,
    // a 1024-byte chunk ends the transfer.
    if (qint64(body->bytes.size() + n) > body->limit) {
        body->tooLarge = true;
        return 0; // ends the transfer with a write error
    }
    body->bytes.append(data, n);
    return n;
}

} // namespace

ManifestDownloadResult DownloadManifest(const QString &url, const QString &localPath,
                                        const ManifestDownloadOptions &options)
{
    static std::once_flag once;
    // curl_global_init is not thread-safe, so call_once runs it once per process, whichever thread
    // downloads first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    ManifestDownloadResult result;
    const std::unique_ptr<CURL, void (*)(CURL *)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        result.error = "cannot start a transfer";
        return result;
    }
    Body body;
    body.limit = options.maxBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const QByteArray urlBytes = url.toUtf8();
    CURL *h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    // Only http and https are allowed, also as redirect targets, and at most five redirects are
    // followed.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, options.transferTimeoutMs);
    // Keeps libcurl from raising signals to enforce its timeouts, which a multi-threaded program
    // needs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);

    const CURLcode rc = curl_easy_perform(h);
    // Read even after a failed transfer, so each error return still carries the status.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    // Checked before rc: the refused chunk makes curl report a write error, and the size limit is
    // the clearer reason.
    if (body.tooLarge) {
        result.error = QString("answer larger than %1 bytes").arg(options.maxBytes);
        return result;
    }
    if (rc != CURLE_OK) {
        // curl's detailed message when it wrote one into the buffer; otherwise the generic text
        // for rc.
        result.error = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
        return result;
    }
    if (result.httpStatus < 200 || result.httpStatus > 299) {
        result.error = QString("server answered %1").arg(result.httpStatus);
        return result;
    }
    // A captive portal's page or an error text answered with 200 is not a manifest: the copy
    // an earlier start kept is worth more than a file that empties every URL.
    if (!UpdateManifest::HasSection(QByteArray::fromRawData(body.bytes.data(), qsizetype(body.bytes.size())))) {
        result.error = "the answer has no [update] section";
        return result;
    }
    // Owner read and write, group and others read only.
    const QFileDevice::Permissions readable =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // replaced stays false when the write fails.
    if (!WriteFileAtomically(localPath, QByteArray::fromStdString(body.bytes), readable, &result.error))
        return result;
    result.replaced = true;
    return result;
}

} // namespace kestro
