#pragma once
// One source of an update fetched (inside update/download only): the libcurl request loop
// over one or more requests for the same URL, resumed after a failed read, the bytes checked
// as they arrive and handed to an output.

#include "update/download/updatedownload.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace kestro::detail {

class Output;

// What a transfer fetches: one URL, its size and SHA-256 from the signed manifest.
struct Source {
    enum class Kind { Patch, Compressed, Plain };
    Kind kind = Kind::Plain;
    std::string url;
    std::uint64_t size = 0;
    QString sha256;
};

// "the patch", "the compressed file" or "the file", for the log.
const char *KindName(Source::Kind kind);

struct TransferEnd {
    enum class Kind { Complete, Failed, Stopped };
    Kind kind = Kind::Failed;
    DownloadError error = DownloadError::UpdateFailed;
    std::string why;
    DownloadProgress last; // the report of the read that brought the last byte (Complete)
};

// Fetches source into output with the job's cap, certificates, proxy and stall limit.
// report gets each read's report but the one that carries 100 (that is TransferEnd::last);
// a stop request ends it (Stopped) at the next read.
TransferEnd RunTransfer(const DownloadJob &job, const Source &source, Output &output, std::stop_token stop,
                        std::function<void(const DownloadProgress &)> report);

} // namespace kestro::detail
