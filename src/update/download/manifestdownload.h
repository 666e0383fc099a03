#pragma once
// The blocking GET of version.txt at start-up (UI thread, before any window exists).
// With a public key, version.txt.sig is fetched at the same time (libcurl's multi
// interface), with the same query, limits and protocols, so the start still waits for one
// round trip only.
//
// The local copy is replaced only by a complete 2xx body that has an [update] section,
// through a temporary file and a rename: a dead server, an error page, a captive portal's
// page, a cut connection or an oversized answer leave the copy an earlier start wrote
// exactly as it was. With a public key, the pair must also pass AcceptManifest
// (update/manifeststore.h). The caller reads whatever copy is there
// afterwards and does not need the outcome; it is returned for logs and tests.

#include "base/proxysettings.h"
#include "update/manifest/manifeststore.h"

#include <QString>

namespace kestro {

struct ManifestDownloadOptions {
    long connectTimeoutMs = 10000; // a host that never answers cannot hold the start
    long transferTimeoutMs = 30000;
    qint64 maxBytes = 1 << 20; // far above any manifest; more is not a manifest
    QString publicKey;         // the channel's key; empty: the plain, unsigned behaviour
    quint64 buildSerial = 0;   // the running build's serial: no lower one is accepted
    // Read where the options are made, never on the thread that downloads.
    ProxySettings proxy = ProxySettings::FromEnvironment();
    // Certificates (PEM file) trusted for https instead of the system's; empty: the system's.
    QString caFile;
};

struct ManifestDownloadResult {
    bool replaced = false; // the local copy now holds the fresh body
    long httpStatus = 0;   // 0 when no answer came
    long signatureStatus = 0;
    ManifestVerdict verdict = ManifestVerdict::Unsigned; // meaningful once both answers came
    QString error;         // why the copy was kept; empty when replaced
};

// The signature's URL: ".sig" appended to the path of the manifest's, the query kept.
QString SignatureUrl(const QString &manifestUrl);

// url must be http or https; redirects are followed (up to 5, http/https only) and the
// proxy is options.proxy. localPath is the copy (ManifestFiles::At names the
// files beside it).
ManifestDownloadResult DownloadManifest(const QString &url, const QString &localPath,
                                        const ManifestDownloadOptions &options = {});

} // namespace kestro
