#pragma once
// What the update dialog does with the download, apart from its widgets: it starts the
// worker for the manifest's executable, turns each report into label texts and, past the
// thresholds, a percent for the progress page, and at 100 hands over to the downloaded file
// (made executable, started with StartTempPathFile and the running executable's quoted
// path) and posts the quit request. The dialog shows what the signals say; a small test
// program drives the same object without a window.
//
// UI thread only. The worker's reports arrive queued, in order, by value.

#include "update/updatedownload.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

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

// Opens app, hashes it through that descriptor and, when size and SHA-256 are the expected
// ones, starts exactly the bytes it read (fexecve on the same descriptor), so nothing can
// swap the file between the check and the start. Gives the pid, -1 when the start failed,
// or kStartRefused (nothing started) when the file is not the expected one.
qint64 StartCheckedProcess(const QString &commandLine, const QString &app, quint64 size, const QString &sha256);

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
        QuitRequest *quit = nullptr;
        // Milliseconds since the dialog started; a monotonic clock from construction when unset.
        std::function<std::int64_t()> elapsedMs;
        // Starts app with the relaunch command line, giving its pid, -1 when it did not start,
        // or kStartRefused; StartCheckedProcess with exesize and exesha256 when unset.
        std::function<qint64(const QString &commandLine, const QString &app)> startProcess;
    };

    explicit UpdateFlow(Setup setup, QObject *parent = nullptr);
    ~UpdateFlow() override;

    // Starts the worker once; later calls do nothing.
    void start();
    QString destinationPath() const;
    bool handedOver() const { return m_handedOver; }

    // One report of the worker (connected to the runner; tests may call it directly).
    void OnUpdateProgress(const DownloadProgress &report);

signals:
    void labelsChanged(const QString &speedText, const QString &sizeText);
    // The progress page's "callFromFlash" is to be called with percent.
    void progressPageCall(int percent);
    // A string-table text to show in an OK-only box (43: network busy, 45: update failed,
    // also when the file changed after the download and is not started).
    void messageRequested(int stringIndex);
    // The downloaded file was started (or its start failed, started false); quit is posted.
    void handOver(bool started);

private:
    void m_HandOver();

    Setup m_setup;
    QElapsedTimer m_clock;
    std::unique_ptr<UpdateDownloadRunner> m_runner;
    bool m_handedOver = false;
};

} // namespace kestro
