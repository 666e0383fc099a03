#include "ui/modalrun.h"

#include "base/quitrequest.h"

#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace kestro {

namespace {

// Ends the loop once a close event on a plain widget has been accepted: the event is
// looked at after the widget has handled it, when the widget is hidden or still visible.
class CloseWatcher final : public QObject {
public:
    CloseWatcher(QWidget &window, QEventLoop &loop) : m_window(&window), m_loop(loop) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Close) {
            QTimer::singleShot(0, this, [this] {
                if (!m_window || !m_window->isVisible())
                    m_loop.exit(0);
            });
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QEventLoop &m_loop;
};

} // namespace

int RunModal(QWidget &window, QuitRequest &quit)
{
    if (quit.isPosted())
        return -1;

    QEventLoop loop;
    QPointer<QWidget> guard(&window);
    QMetaObject::Connection finished;
    QMetaObject::Connection destroyed =
        QObject::connect(&window, &QObject::destroyed, &loop, [&loop] { loop.exit(-1); });
    CloseWatcher watcher(window, loop);
    if (auto *dialog = qobject_cast<QDialog *>(&window))
        finished = QObject::connect(dialog, &QDialog::finished, &loop, [&loop](int r) { loop.exit(r); });
    else
        window.installEventFilter(&watcher);

    // Only the owner is blocked: a window with a parent blocks that parent; a top-level
    // window without one blocks nothing, so its own tray icon and menus keep taking input
    // while the local loop runs.
    const Qt::WindowModality previous = window.windowModality();
    if (!window.isVisible())
        window.setWindowModality(window.parentWidget() ? Qt::WindowModal : Qt::NonModal);
    window.show();
    const int result = RunModalLoop(loop, quit);

    QObject::disconnect(finished);
    QObject::disconnect(destroyed);
    if (guard) {
        window.removeEventFilter(&watcher);
        if (quit.isPosted() && result == -1)
            window.hide();
        if (!window.isVisible())
            window.setWindowModality(previous);
    }
    return result;
}

} // namespace kestro
