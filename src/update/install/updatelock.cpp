/*
 * Holds the data folder's update lock as an open descriptor: tryAcquire opens and locks the file
 * without waiting, adoptInherited takes over the descriptor a starting launcher handed down, and
 * both keep it only when lockOn succeeds; release closes it, also on destruction.
 */
#include "update/install/updatelock.h"

#include "base/platform.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace kestro {

UpdateLock::UpdateLock(const QString &folder) : m_path(folder + QLatin1String(kFileName)) {}

UpdateLock::~UpdateLock() { release(); }

bool UpdateLock::tryAcquire()
{
    // Checking held() first makes repeated calls keep the current descriptor instead of opening
    // another.
    return held() || lockOn(kestro::os::OpenLockFile(m_path.toStdString()), false);
}

bool UpdateLock::adoptInherited()
{
    return held() || lockOn(kestro::os::FindInheritedFile(m_path.toStdString()), true);
}

bool UpdateLock::lockOn(int fd, bool inherited)
{
    if (fd < 0)
        return false;
    // A refused descriptor is closed here, so it never leaks and m_fd stays -1.
    if (!(inherited ? kestro::os::AdoptLockFile(fd, kAdoptWaitMs) : kestro::os::TryLockFile(fd))) {
        kestro::os::CloseFile(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void UpdateLock::release()
{
    if (m_fd >= 0)
        kestro::os::CloseLockFile(m_fd);
    m_fd = -1;
}

namespace {

// "." + name + "." + six letters or digits: the temporary files CreateTempBeside makes.
bool isTempNameOf(const QString &fileName, const QString &targetName)
{
    const QString prefix = QLatin1Char('.') + targetName + QLatin1Char('.');
    // For "update.lock" the prefix ".update.lock." has 13 characters, so only 19-character names
    // pass.
    if (fileName.size() != prefix.size() + 6 || !fileName.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < fileName.size(); ++i) {
        const QChar c = fileName.at(i);
        // Only ASCII letters and digits count; other Unicode letters are refused.
        if (!(c.unicode() < 128 && c.isLetterOrNumber()))
            return false;
    }
    return true;
}

} // namespace

int RemoveStaleTempFiles(const QString &folder, const QStringList &fileNames)
{
    int removed = 0;
    const QDir dir(folder);
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : entries) {
        for (const QString &name : fileNames) {
            // A failed removal is not counted; break stops one entry being counted twice.
            if (isTempNameOf(entry, name) && QFile::remove(dir.filePath(entry))) {
                ++removed;
                break;
            }
        }
    }
    return removed;
}

} // namespace kestro
