/*
 * Starts a move or an edge resize by asking the window system first; when it declines, start
 * records the press point and starting geometry, and follow then applies the mouse offset to them
 * until stop.
 */
#include "ui/manualdrag.h"

#include <QWidget>
#include <QWindow>

namespace kestro {

void ManualDrag::start(QWidget &window, QPoint globalPos, Qt::Edges edges, bool followAllowed)
{
    QWindow *handle = window.windowHandle();
    // A window without a native handle counts as declined.
    const bool bySystem = handle && (edges ? handle->startSystemResize(edges) : handle->startSystemMove());
    m_following = !bySystem && followAllowed;
    m_edges = edges;
    m_startGlobal = globalPos;
    m_startFrame = window.frameGeometry().topLeft();
    m_startGeometry = window.geometry();
}

bool ManualDrag::follow(QWidget &window, QPoint globalPos) const
{
    if (!m_following)
        return false;
    const QPoint delta = globalPos - m_startGlobal;
    if (!m_edges) {
        window.move(m_startFrame + delta);
        return true;
    }
    QRect g = m_startGeometry;
    // A minimum of at least 1x1 keeps the width and height of a resize from reaching zero.
    const QSize min = window.minimumSize().expandedTo(QSize(1, 1));
    // For example, with left 100, right 399 and a minimum width of 50, left stops at 350, leaving
    // width 50.
    if (m_edges & Qt::LeftEdge)
        g.setLeft(qMin(g.left() + delta.x(), g.right() + 1 - min.width()));
    if (m_edges & Qt::RightEdge)
        g.setRight(g.right() + delta.x());
    if (m_edges & Qt::TopEdge)
        g.setTop(qMin(g.top() + delta.y(), g.bottom() + 1 - min.height()));
    if (m_edges & Qt::BottomEdge)
        g.setBottom(g.bottom() + delta.y());
    window.setGeometry(g);
    return true;
}

} // namespace kestro
