#pragma once

#include <QKeyEvent>

namespace kestro {

// Enter, Return and Escape: the keys a QDialog acts on by itself (default button, reject).
inline bool IsDialogEndKey(const QKeyEvent &event)
{
    const int key = event.key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape;
}

// For a window the keyboard never closes: accepts an end key, so nothing acts on it.
// False for every other key, which the caller hands on.
inline bool SwallowDialogEndKey(QKeyEvent &event)
{
    if (!IsDialogEndKey(event))
        return false;
    event.accept();
    return true;
}

} // namespace kestro
