#include "frame/windowplacement.h"

namespace kestro::ui {

QPoint CentredPosition(QSize imageSize, int titleBarHeight, int frameWidth, const QRect &workArea)
{
    const int framedWidth = imageSize.width() + 2 * frameWidth;
    const int framedHeight = imageSize.height() + titleBarHeight + 2 * frameWidth;
    // C++ integer division truncates toward zero, also for a window larger than the area.
    return QPoint((workArea.width() - framedWidth) / 2 + workArea.left(),
                  (workArea.height() - framedHeight) / 2 + workArea.top());
}

} // namespace kestro::ui
