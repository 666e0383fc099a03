/*
 * Manages an advisory lock held as an open descriptor on kFileName in a folder. tryAcquire opens
 * and locks the file itself, adoptInherited locks a descriptor inherited from the parent for the
 * same path, and release closes it; the destructor releases. Both acquire paths return true at
 * once when the lock is already held and close the descriptor when locking fails, so m_fd only
 * ever holds a locked descriptor. RemoveStaleTempFiles deletes temp files belonging to the given
 * names.
 */
#include "update/updatelock.h"

#include "base/platform.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace kestro {

UpdateLock::UpdateLock(const QString &folder) : m_path(folder + QLatin1String(kFileName)) {}

UpdateLock::~UpdateLock() { release(); }

bool UpdateLock::tryAcquire()
{
    if (held())
        return true;
    const int fd = kestro::os::OpenLockFile(m_path.toStdString());
    if (fd < 0)
        return false;
    if (!kestro::os::TryLockFile(fd)) {
        kestro::os::CloseFile(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool UpdateLock::adoptInherited()
{
    if (held())
        return true;
    const int fd = kestro::os::FindInheritedFile(m_path.toStdString());
    if (fd < 0)
        return false;
    // The same open file as the parent's: taking the lock again on it cannot block.
    if (!kestro::os::TryLockFile(fd)) {
        kestro::os::CloseFile(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void UpdateLock::release()
{
    kestro::os::CloseFile(m_fd);
    // Resetting to -1 makes held() false and keeps a second release from reusing the old
    // descriptor number.
    m_fd = -1;
}

int RemoveStaleTempFiles(const QString &folder, const QStringList &fileNames)
{
    int removed = 0;
    const QDir dir(folder);
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        for (const QString &name : fileNames) {
            // The break counts each entry at most once; if removing it fails, the remaining names
            // are still tried.
            if (kestro::os::IsTempNameOf(entry.toStdString(), name.toStdString()) && QFile::remove(dir.filePath(entry))) {
                ++removed;
                break;
            }
        }
    }
    return removed;
}

} // namespace kestro
