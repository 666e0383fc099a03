#pragma once
// Moving or resizing a frameless window with the mouse. The window system is asked first;
// where it will not (no window manager), the window follows the mouse itself. UI thread.

#include <QPoint>
#include <QRect>

class QWidget;

namespace kestro {

class ManualDrag final {
public:
    // Starts a move (edges empty) or a resize at the edges for a press at globalPos. Follows
    // the mouse itself only when the window system declines and followAllowed is true.
    void start(QWidget &window, QPoint globalPos, Qt::Edges edges = {}, bool followAllowed = true);
    // Applies the drag for the mouse at globalPos; false when the window does not follow.
    bool follow(QWidget &window, QPoint globalPos) const;
    void stop() { m_following = false; }
    bool following() const { return m_following; }

private:
    bool m_following = false;
    Qt::Edges m_edges;
    QPoint m_startGlobal;
    QPoint m_startFrame;
    QRect m_startGeometry;
};

} // namespace kestro
