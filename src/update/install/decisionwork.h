#pragma once
// The update decision's slow work, started as early as the process runs: the manifest
// download on one worker thread, the desktop entry and the digest of the running image on
// another. Meanwhile the UI thread starts the web engine and prepares the start window;
// then it waits (without blocking its event loop) and runs CheckForUpdate, whose network
// and disk steps only read these results. The decision, its order of visible effects and
// its outcome are the same as when CheckForUpdate does that work itself (no work given).
//
// Threads: the constructor and useIn on the thread that owns the object (the UI thread);
// env's createDesktopShortcut, downloadManifest and digest run on the worker threads;
// onDone's callback on whichever thread ends the work last. The destructor waits for the
// workers.

#include "update/install/updatedecision.h"

#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace kestro {

class DecisionWork final {
public:
    // Starts the work with env's parts. The digest is computed only for a start without
    // arguments, the one start whose decision reads it.
    explicit DecisionWork(const UpdateDecisionEnv &env);
    ~DecisionWork();
    DecisionWork(const DecisionWork &) = delete;
    DecisionWork &operator=(const DecisionWork &) = delete;

    bool isDone() const;
    // Calls done once, when all the work has ended (at once, on this thread, when it has).
    void onDone(std::function<void()> done);
    // Points env's shortcut, manifest and digest steps at this work's results: each waits
    // for its result. A digest of another file, or one this work did not compute, is left
    // to env's own digest function.
    void useIn(UpdateDecisionEnv &env) const;

private:
    // Counts a worker as done when its task ends, however it ends.
    struct FinishOne {
        DecisionWork *work;
        ~FinishOne() { work->finishOne(); }
    };
    void finishOne();

    QString m_digestPath;
    std::shared_future<bool> m_manifest;
    std::shared_future<void> m_shortcut;
    std::shared_future<QString> m_digest; // rethrows CFileException
    mutable std::mutex m_mutex;
    int m_running = 0;
    std::vector<std::function<void()>> m_waiting;
};

// The URL the decision fetches version.txt from: the manifest URL with a fresh rand query.
QString ManifestRequestUrl(const UpdateDecisionEnv &env);

// Starts the update decision's download, desktop entry and digest on worker threads, for
// CLoginBackgroundDlg::CheckForUpdate to read later. Needs no application object nor any
// library of the windows: main starts it first.
std::shared_ptr<DecisionWork> StartUpdateDecisionWork(const QStringList &args, const QString &publicKey = {});

} // namespace kestro
