/*
 * Maps numeric art ids to PNG files in the compiled resources. Id 128, the icon, is stored per
 * size: ArtPath gives its 32-pixel file, and AppIcon adds each size file that exists.
 */
#include "ui/art.h"

#include <QFile>

namespace kestro::ui {

namespace {
bool IsKnownId(int id)
{
    return id == 128 || id == 129 || (id >= 130 && id <= 142);
}
} // namespace

QString ArtPath(int id)
{
    // An unknown id gives an empty path, and LoadArtImage then returns a null image without
    // touching the resources.
    if (!IsKnownId(id) || id == 128)
        return id == 128 ? QStringLiteral(":/res/art/128_32.png") : QString();
    return QStringLiteral(":/res/art/%1.png").arg(id);
}

QImage LoadArtImage(int id)
{
    const QString path = ArtPath(id);
    return path.isEmpty() ? QImage() : QImage(path);
}

QPixmap LoadArt(int id)
{
    return QPixmap::fromImage(LoadArtImage(id));
}

QIcon AppIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 256}) {
        const QString path = QStringLiteral(":/res/art/128_%1.png").arg(size);
        // A size without a file is skipped, so the icon holds only the sizes found.
        if (QFile::exists(path))
            icon.addFile(path, QSize(size, size));
    }
    return icon;
}

} // namespace kestro::ui
