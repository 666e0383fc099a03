#pragma once
// The blocking GET of version.txt at start-up (UI thread, before any window exists).
//
// The local copy is replaced only by a complete 2xx body that has an [update] section,
// through a temporary file and a rename: a dead server, an error page, a captive portal's
// page, a cut connection or an oversized answer leave the
// copy an earlier start wrote exactly as it was. The caller reads whatever copy is there
// afterwards and does not need the outcome; it is returned for logs and tests.

#include <QString>

namespace kestro {

struct ManifestDownloadOptions {
    long connectTimeoutMs = 10000; // a host that never answers cannot hold the start
    long transferTimeoutMs = 30000;
    qint64 maxBytes = 1 << 20; // far above any manifest; more is not a manifest
};

struct ManifestDownloadResult {
    bool replaced = false; // the local copy now holds the fresh body
    long httpStatus = 0;   // 0 when no answer came
    QString error;         // why the copy was kept; empty when replaced
};

// url must be http or https; redirects are followed (up to 5, http/https only) and the
// proxy comes from the environment.
ManifestDownloadResult DownloadManifest(const QString &url, const QString &localPath,
                                        const ManifestDownloadOptions &options = {});

} // namespace kestro
