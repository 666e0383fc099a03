/*
 * Fetches the manifest and, when a public key is set, its signature at the same time on one
 * libcurl multi handle, then decides whether the answer may reach the local copy. Each Transfer
 * owns an easy handle, a capped body and an error buffer. Setup must run before PerformAll, which
 * writes each handle's result code and HTTP status back into its Transfer. Failure turns that
 * state into a reason. DownloadManifest checks the text, then the signature, then the [update]
 * section, and hands the pair to AcceptManifest.
 */
#include "update/download/manifestdownload.h"

#include "base/httpclient.h"
#include "base/teststop.h"
#include "update/manifest/updatemanifest.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string>

namespace kestro {

namespace {

// TestStop runs before each chunk is stored; HttpBody::Write's return goes back to libcurl, which
// fails the transfer when it differs from size * count.
size_t OnBody(char *data, size_t size, size_t count, void *body)
{
    TestStop("manifest");
    return HttpBody::Write(data, size, count, body);
}

// One of the two GETs.
struct Transfer {
    CurlHandle curl;
    HttpBody body;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURLcode rc = CURLE_OK;
    bool done = false;
    long status = 0;

    bool Setup(const QString &target, const ManifestDownloadOptions &options)
    {
        HttpLimits limits;
        limits.connectTimeoutMs = options.connectTimeoutMs;
        limits.totalTimeoutMs = options.transferTimeoutMs;
        curl = NewHttpHandle(target.toStdString(), {options.proxy, options.caFile.toStdString()}, limits);
        if (!curl)
            return false;
        // A negative maxBytes becomes 0 instead of wrapping to a huge size_t.
        body.limit = static_cast<std::size_t>(std::max<qint64>(0, options.maxBytes));
        CURL *h = curl.get();
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
        // Lets PerformAll find this Transfer from a finished easy handle; the stored pointer
        // requires the Transfer to stay where it is after Setup, as the std::array elements in
        // DownloadManifest do.
        curl_easy_setopt(h, CURLOPT_PRIVATE, this);
        return true;
    }

    // Empty when the transfer brought a complete 2xx body.
    QString Failure() const
    {
        if (!done)
            return QStringLiteral("the transfer did not end");
        // Checked before rc, so an oversized answer is named as such and not by its curl code.
        if (body.tooLarge)
            return QString("answer larger than %1 bytes").arg(body.limit);
        if (rc != CURLE_OK)
            return QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc));
        // A 404, or a 304, gives "server answered 404" or "server answered 304".
        if (status < 200 || status > 299)
            return QString("server answered %1").arg(status);
        return {};
    }
};

// Runs the transfers at once on one multi handle until all have ended.
bool PerformAll(std::span<Transfer> transfers)
{
    const std::unique_ptr<CURLM, CURLMcode (*)(CURLM *)> multi(curl_multi_init(), &curl_multi_cleanup);
    if (!multi)
        return false;
    for (Transfer &t : transfers)
        curl_multi_add_handle(multi.get(), t.curl.get());
    int running = 0;
    do {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        // Waits up to 1000 ms for activity while something runs; a failing perform or poll ends
        // the loop, and transfers that did not finish keep done false, which Failure reports.
        if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK)
            break;
    } while (running > 0);
    int left = 0;
    // Only DONE messages fill a Transfer.
    while (CURLMsg *msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        Transfer *t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        t->done = true;
        t->rc = msg->data.result;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_RESPONSE_CODE, &t->status);
    }
    // Handles are detached before the unique_ptr cleans up the multi handle; each easy handle
    // stays owned by its CurlHandle.
    for (Transfer &t : transfers)
        curl_multi_remove_handle(multi.get(), t.curl.get());
    return true;
}

} // namespace

QString SignatureUrl(const QString &manifestUrl)
{
    const qsizetype query = manifestUrl.indexOf('?');
    if (query < 0)
        return manifestUrl + ".sig";
    return manifestUrl.left(query) + ".sig" + manifestUrl.mid(query);
}

ManifestDownloadResult DownloadManifest(const QString &url, const QString &localPath,
                                        const ManifestDownloadOptions &options)
{
    ManifestDownloadResult result;
    std::array<Transfer, 2> transfers;
    Transfer &text = transfers[0];
    Transfer &signature = transfers[1];
    // Without a key there is nothing to check a signature against: it is not asked for.
    const bool withSignature = !options.publicKey.isEmpty();
    // Without a key the span covers only the text, so the signature Transfer is never set up or
    // added.
    if (!text.Setup(url, options) || (withSignature && !signature.Setup(SignatureUrl(url), options)) ||
        !PerformAll(std::span(transfers.data(), withSignature ? 2 : 1))) {
        result.error = "cannot start a transfer";
        return result;
    }
    result.httpStatus = text.status;
    // Stays 0 without a key.
    result.signatureStatus = signature.status;
    if (const QString why = text.Failure(); !why.isEmpty()) {
        result.error = why;
        return result;
    }
    QByteArray signatureLine;
    if (withSignature) {
        if (const QString why = signature.Failure(); !why.isEmpty()) {
            result.error = "signature: " + why;
            return result;
        }
        signatureLine = QByteArray::fromStdString(signature.body.bytes);
    }
    // A captive portal's page or an error text answered with 200 is not a manifest: the copy
    // an earlier start kept is worth more than a file that empties every URL.
    const QByteArray answer = QByteArray::fromStdString(text.body.bytes);
    if (!UpdateManifest::HasSection(answer)) {
        result.verdict = ManifestVerdict::NoSection;
        result.error = "the answer has no [update] section";
        return result;
    }
    result.verdict = AcceptManifest(ManifestFiles::At(localPath), answer, signatureLine, options.publicKey,
                                    options.buildSerial);
    if (result.verdict != ManifestVerdict::Accepted) {
        result.error = QString::fromLatin1(VerdictText(result.verdict));
        return result;
    }
    result.replaced = true;
    return result;
}

} // namespace kestro
