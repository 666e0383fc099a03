#pragma once
// One update at a time per data folder: the launcher that downloads holds this lock from
// before the download until its hand-over, hands it to the downloaded launcher it starts
// (an inherited descriptor), and that one holds it until it has installed itself. A killed
// holder loses it with its descriptors, so a crash never leaves it stuck.

#include <QString>

namespace kestro {

class UpdateLock final {
public:
    static constexpr char kFileName[] = "update.lock";

    // folder ends in "/" (the data folder).
    explicit UpdateLock(const QString &folder);
    ~UpdateLock();
    UpdateLock(const UpdateLock &) = delete;
    UpdateLock &operator=(const UpdateLock &) = delete;

    // Takes the lock without waiting; true when it is held now.
    bool tryAcquire();
    // Takes over the lock the starting launcher handed down; false when none was.
    bool adoptInherited();
    bool held() const { return m_fd >= 0; }
    // The descriptor to hand to the launcher that takes over; -1 when not held.
    int handle() const { return m_fd; }
    void release();

private:
    // How long a launcher handed the lock waits for its starter to let go (Windows; on Linux
    // the two share it from the start).
    static constexpr int kAdoptWaitMs = 30000;
    // Takes the lock on fd, which it then owns; closes fd when the lock is taken elsewhere.
    bool lockOn(int fd, bool inherited);
    QString m_path;
    int m_fd = -1;
};

// Removes what killed writers left in folder: the unique temporary files of the files named
// (see os::CreateTempBeside). Only call it while holding the UpdateLock, so no live
// download or install loses its file. Returns how many were removed.
int RemoveStaleTempFiles(const QString &folder, const QStringList &fileNames);

} // namespace kestro
