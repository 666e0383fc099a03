/*
 * Computes the maximised window rectangle, capped at kMaximisedLimit and centred in each dimension
 * where the screen is larger.
 */
#include "client/clientgeometry.h"

namespace kestro {

QRect MaximisedGeometry(const QRect &screen, const QRect &workArea)
{
    QRect r = workArea;
    if (screen.width() > kMaximisedLimit.width()) {
        // A 1920-wide screen at x 0 gives left 210; setLeft keeps the right edge, so setWidth must
        // follow it.
        r.setLeft(screen.left() + (screen.width() - kMaximisedLimit.width()) / 2);
        r.setWidth(kMaximisedLimit.width());
    }
    if (screen.height() > kMaximisedLimit.height()) {
        r.setTop(screen.top() + (screen.height() - kMaximisedLimit.height()) / 2);
        r.setHeight(kMaximisedLimit.height());
    }
    return r;
}

} // namespace kestro
