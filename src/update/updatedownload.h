#pragma once
// The update download worker: fetches the newest launcher executable into a local file on
// its own thread and reports one DownloadProgress per 16384-byte read. It never touches a
// widget; the UI thread learns everything through the signals of UpdateDownloadRunner.
//
// A file is left at filePath only when it holds exactly the bytes the signed manifest
// describes (exesize and exesha256, checked as they arrive); every other ending removes it.

#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>

namespace kestro {

struct DownloadJob {
    QString url;       // the manifest's exeurl with its cache-busting suffix
    QString filePath;  // the file to create (an existing one is replaced)
    std::uint64_t exesize = 0; // the verified manifest's size; no byte beyond it is taken
    QString exesha256;         // its SHA-256, lower-case hex; malformed values refuse every file
};

struct DownloadProgress {
    QString speedText;        // "%4.1f KB/S", average since the start
    QString sizeText;         // "%4.1f KB / %4.1f KB"; empty when the server announced no length
    std::int32_t percent = 0; // 0..100; stays 0 without an announced length
};

// Texts the UI shows for the worker; the values are the string-table indexes.
enum class DownloadMessage : int {
    NetworkBusy = 43,  // two failed reads in a row
    UpdateFailed = 45, // the file could not be written, or it is not the file the manifest names
};

// Where UpdateDownloadProc hands its results; both are called on the worker thread.
struct DownloadSink {
    std::function<void(const DownloadProgress &)> progress;
    std::function<void(DownloadMessage)> message;
};

inline constexpr std::uint32_t kDownloadFailed = 0xFFFFFFFF;

// Runs the whole download on the calling thread. Returns 0 when the body ended normally or
// the report that carries 100 was made (nothing is reported after it), kDownloadFailed
// otherwise. A stop request ends it at the next read, without a message.
std::uint32_t UpdateDownloadProc(const DownloadJob &job, const DownloadSink &sink, std::stop_token stop = {});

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
    void message(DownloadMessage text);
    // The last signal of the worker.
    void finished(quint32 exitCode);

private:
    std::jthread m_thread;
};

} // namespace kestro

Q_DECLARE_METATYPE(kestro::DownloadProgress)
