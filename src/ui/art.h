#pragma once
// The launcher's art, compiled into kestro_ui as the Qt resource "art" (prefix /res); linking
// kestro_ui is enough, no Q_INIT_RESOURCE is needed.
//
// Ids: 129 backdrop (1062 x 583, alpha); 134 caption skin (260 x 120);
// link buttons 68 x 25, normal/hover: 142/141 official site, 131/130 recharge,
// 138/137 forum, 133/132 customer service; 18 x 19: 140/139 minimise, 136/135 close;
// 128 the application icon (16, 32, 48, 256).

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace kestro::ui {

// Resource path of an image id (":/res/art/<id>.png"); empty for an unknown id.
QString ArtPath(int id);
// The image of an id; null when unknown or unreadable.
QImage LoadArtImage(int id);
QPixmap LoadArt(int id);
// Icon 128 with all its sizes.
QIcon AppIcon();

} // namespace kestro::ui
