#pragma once
// What the update dialog does with the download, apart from its widgets: it takes the data
// folder's update lock (waiting while another launcher holds it), starts the worker for the
// manifest's executable, turns each report into label texts and, past the thresholds, a
// percent for the progress page, and at 100 hands over to the downloaded file (made
// executable, checked once more and started through the same descriptor with
// StartTempPathFile and the running executable's quoted path, the lock handed down with it),
// waits until the new build, installed and on trial, confirms that it has proved itself (a
// hand-over pipe, base/handover.h; update/buildtrial.h) and posts the quit request. A new
// build that cannot be started, ends, or stays silent instead is a failed update: the
// installed build stays or is put back, the new one is recorded as failed (failedbuild.h)
// and the update-failed text follows. A launcher that waited and finds
// the installed file already current starts that one instead. A hand-over that cannot be
// made is reported (failed), never silent. The dialog shows what the signals say; a small
// test program drives the same object without a window.
//
// UI thread only. The worker's reports arrive queued, in order, by value.

#include "update/download/updatedownload.h"
#include "update/install/updatelock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace kestro {

class QuitRequest;

// The progress page is told the percent only once this much time has passed since the
// dialog started, and only above this percent (the page's own animation covers the start).
inline constexpr std::int64_t kProgressPageDelayMs = 4000;
inline constexpr int kProgressPageMinPercent = 10;

// True when a report with percent, elapsedMs after the dialog started, goes to the page.
bool ShouldCallProgressPage(std::int64_t elapsedMs, int percent);

// Where the new executable is downloaded: the data folder (ending in "/") followed directly
// by the channel name and the launcher title. No suffix: a Linux executable has none.
QString DestinationPath(const QString &dataFolder, const QString &channelName, const QString &launcherTitle);

inline constexpr qint64 kStartRefused = -2;

// How long a started build may go without a word (progress or proof); it is ended after that.
inline constexpr int kHandOverTimeoutMs = 60000;

// Opens app, hashes it through that descriptor and, when size and SHA-256 are the expected
// ones, starts exactly the bytes it read (os::SpawnVerifiedDetached), so nothing can swap
// the file between the check and the start; inheritFd (-1: none) is handed to the new
// process, and handOverFd (-1: none) as the hand-over pipe's writing end. Gives the pid, -1
// when the start failed, or kStartRefused (nothing started) when the file is not the expected one.
qint64 StartCheckedProcess(const QString &commandLine, const QString &app, quint64 size, const QString &sha256,
                           int inheritFd = -1, int handOverFd = -1);

class UpdateFlow final : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QString dataFolder; // ends in "/"
        QString channelName;
        QString launcherTitle;
        QString modulePath; // the running (installed) executable the new one replaces
        QString exeurl;     // the manifest's exeurl, without the cache-busting suffix
        quint64 exesize = 0; // the verified manifest's size and SHA-256 of that file;
        QString exesha256;   // malformed values refuse every file
        QString exever;      // the manifest's digest of the current executable
        QString serial;      // the manifest's serial, recorded when its build fails to come up
        // The manifest's cheaper ways to the same file, and the bytes a patch applies to
        // (empty: no patch is tried).
        std::optional<CompressedSource> compressed;
        std::vector<PatchSource> patches;
        QString runningImage;
        QString caFile; // certificates trusted for https instead of the system's; empty: the system's
        QuitRequest *quit = nullptr;
        // Milliseconds since the dialog started; a monotonic clock from construction when unset.
        std::function<std::int64_t()> elapsedMs;
        // Starts app with the relaunch command line, handing it the descriptor inheritFd (-1:
        // none) and the hand-over pipe's writing end handOverFd (-1: none), giving its pid, -1
        // when it did not start, or kStartRefused; StartCheckedProcess with exesize and
        // exesha256 when unset.
        std::function<qint64(const QString &commandLine, const QString &app, int inheritFd, int handOverFd)>
            startProcess;
        // How often a launcher that found the lock held tries again.
        int lockRetryMs = 250;
        int handOverTimeoutMs = kHandOverTimeoutMs;
        int handOverPollMs = 50;
    };

    explicit UpdateFlow(Setup setup, QObject *parent = nullptr);
    ~UpdateFlow() override;

    // Takes the update lock (or waits for it) and starts the worker once; later calls do nothing.
    void start();
    QString destinationPath() const;
    bool handedOver() const { return m_handedOver; }
    // Another launcher holds the lock and this one waits for it.
    bool waiting() const { return m_lockTimer.isActive(); }
    // Whether this launcher holds the update lock now.
    bool holdsLock() const { return m_lock.held(); }

    // One report of the worker (connected to the runner; tests may call it directly).
    void OnUpdateProgress(const DownloadProgress &report);

signals:
    void labelsChanged(const QString &speedText, const QString &sizeText);
    // The progress page's "callFromFlash" is to be called with percent; once per percent.
    void progressPageCall(int percent);
    // The update cannot go on (the server cannot be reached or refuses, the file is not the
    // one the manifest names, cannot be written, changed after the download, cannot be
    // started or did not come up): show the error's text, then end the launcher. The
    // installed file is untouched and the lock is free. Emitted at most once.
    void failed(DownloadError error);
    // A new launcher was started (the downloaded one, or the installed one when another
    // launcher had installed the update meanwhile); quit is posted.
    void handOver();

private:
    void tryLock();
    void beginDownload();
    void handOverToDownload();
    void onWorkerFinished();
    void pollHandOver();
    void failHandOver(const char *why);
    void fail(DownloadError error);
    // Another launcher now runs: this one says so and ends.
    void endHandedOver();

    Setup m_setup;
    QElapsedTimer m_clock;
    UpdateLock m_lock;
    QTimer m_lockTimer;
    bool m_waited = false;
    std::unique_ptr<UpdateDownloadRunner> m_runner;
    std::optional<DownloadError> m_error; // the worker's, before its finished
    QTimer m_handOverTimer;
    QElapsedTimer m_handOverClock; // since the last word of the new build
    QElapsedTimer m_startClock;    // since its start
    int m_handOverRead = -1;
    qint64 m_child = 0;
    bool m_ended = false; // handing over, handed over or failed: later reports change nothing
    int m_pagePercent = -1; // the last percent the progress page was given
    bool m_handedOver = false;
};

} // namespace kestro
