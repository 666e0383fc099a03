/*
 * Reports whether every listed player file exists as a readable regular file.
 */
#include "flash/playerpresence.h"

#include <QFileInfo>

namespace kestro {

bool MoviePlayerPresent(const QStringList &playerFiles)
{
    if (playerFiles.isEmpty())
        return false;
    for (const QString &file : playerFiles) {
        const QFileInfo info(file);
        // One missing or unreadable file, or a folder, is enough to count the player as missing.
        if (!info.exists() || !info.isFile() || !info.isReadable())
            return false;
    }
    return true;
}

} // namespace kestro
