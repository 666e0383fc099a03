#pragma once

#include <QKeyEvent>

namespace kestro {

// Enter, Return and Escape: the keys a QDialog acts on by itself (default button, reject).
inline bool IsDialogEndKey(const QKeyEvent &event)
{
    const int key = event.key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

} // namespace kestro
