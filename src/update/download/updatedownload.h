#pragma once
// The update download worker: fetches the newest launcher executable into a local file on
// its own thread and reports one DownloadProgress per 16384-byte read. It never touches a
// widget; the UI thread learns everything through the signals of UpdateDownloadRunner.
//
// The bytes go to a fresh temporary file beside filePath (created with a unique name, mode
// 0600) and are checked as they arrive against the signed manifest's exesize and exesha256;
// only when they are exactly that file (and the job's extra check, if any, accepts it) is it
// renamed to filePath. Every other ending removes it, and removes any older file at
// filePath too.
//
// Cheaper ways to the same file come first, each tried once, in this order: a patch made
// against the running executable, then the compressed file, then the plain url. One that
// fails for any reason is logged with the reason and the next one starts; the reports go
// on as one download whose percent never goes back. A patch or compressed file is checked
// twice: its own bytes as they arrive (size and SHA-256 from the manifest), and the file
// they decode to (exesize, exesha256) before the report that carries 100.

#include "base/proxysettings.h"
#include "update/manifest/updatemanifest.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace kestro {

// Below this rate, held for a job's stallSeconds, a read has stalled: a server that trickles
// a byte now and then is as good as gone, and a real link, however slow, does better.
inline constexpr long kStallBytesPerSecond = 1024;

// No launcher executable is this large; a larger exesize is refused before a byte is
// fetched, so a wrong or hostile length cannot fill the disk.
inline constexpr std::uint64_t kMaxExecutableBytes = std::uint64_t(1) << 30;

struct DownloadJob {
    QString url;       // the manifest's exeurl with its cache-busting suffix
    QString filePath;  // the file to create (an existing one is replaced)
    std::uint64_t exesize = 0; // the verified manifest's size; no byte beyond it is taken
    QString exesha256;         // its SHA-256, lower-case hex; malformed values refuse every file
    // The compiled cap: an exesize above it is refused before a byte is fetched.
    std::uint64_t maxBytes = kMaxExecutableBytes;
    // Certificates (PEM file) trusted for https instead of the system's; empty: the system's.
    QString caFile;
    // Read where the job is made (the UI thread), never on the worker.
    ProxySettings proxy = ProxySettings::FromEnvironment();
    // A read that brings less than kStallBytesPerSecond for this many seconds has failed.
    long stallSeconds = 30;
    // A further check of the whole, closed file at path, after its size and SHA-256 passed.
    // Called on the worker thread. Unset: the streamed check alone decides.
    std::function<bool(const QString &path)> accepts;

    // Patches from the manifest; the first whose base size and SHA-256 are the running
    // image's is tried, the others never fetched.
    std::vector<PatchSource> patches;
    QString runningImage; // the bytes this process runs; empty: no patch is tried
    // Records serial before a patch is fetched; a patch is not tried again for a serial it
    // holds. Empty: no patch is tried (it could not be kept to one attempt).
    QString patchRecord;
    QString serial;
    std::optional<CompressedSource> compressed;
};

// The file in the data folder that keeps the serial a patch was tried for.
inline constexpr char kPatchRecordFileName[] = "patch-attempt.txt";

struct DownloadProgress {
    QString speedText;        // "%4.1f KB/S", average since the start
    QString sizeText;         // "%4.1f KB / %4.1f KB"; empty when the server announced no length
    std::int32_t percent = 0; // 0..100
};
// Without an announced length (a chunked body), the signed exesize stands in for it: the
// reports then show sizes and percent against it, and the read that brings its last byte
// reports 100 once the file checks out.

// Failures the user is told about; the UI maps each to its text. Every ending but the
// report that carries 100 (and a stop request) is one of these: a download never ends unsaid.
enum class DownloadError : int {
    NetworkBusy,  // the server could not be reached, answered 5xx, or two reads in a row failed
                  // (a read that stalls counts as failed)
    UpdateFailed, // the file could not be written, it is not the file the manifest names, the
                  // server refused it (4xx, a wrong certificate) or its body ended short
};

// How a run of the worker ended.
enum class DownloadEnd : int {
    Finished, // the report that carries 100 was made
    Failed,
};

// Where UpdateDownloadProc hands its results; both are called on the worker thread.
struct DownloadSink {
    std::function<void(const DownloadProgress &)> progress;
    std::function<void(DownloadError)> error;
};

// Runs the whole download on the calling thread. Nothing is reported after the report that
// carries 100. A stop request ends it (Failed) at the next read, without an error.
DownloadEnd UpdateDownloadProc(const DownloadJob &job, const DownloadSink &sink, std::stop_token stop = {});

// Starts UpdateDownloadProc on its own thread. The signals are emitted on the worker
// thread; connected to an object of the UI thread (auto or queued connection) they arrive
// there queued, each carrying its record by value, in the order they were made.
// Destroying the runner stops the worker and waits for it (the worker notices at its next
// read, or within about a second while it waits for the network); destroy it on the UI
// thread, never from a slot run directly on the worker thread.
class UpdateDownloadRunner final : public QObject {
    Q_OBJECT
public:
    explicit UpdateDownloadRunner(QObject *parent = nullptr);
    ~UpdateDownloadRunner() override;

    // Copies the job; a runner is started once (later calls do nothing).
    void start(const DownloadJob &job);

signals:
    void progress(DownloadProgress report);
    // Emitted at most once, just before finished.
    void error(DownloadError error);
    // The last signal of the worker.
    void finished(DownloadEnd end);

private:
    std::jthread m_thread;
};

} // namespace kestro

Q_DECLARE_METATYPE(kestro::DownloadProgress)
