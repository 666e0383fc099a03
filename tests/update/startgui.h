#pragma once
// Helpers for the start-window tests that run the real web engine (under xvfb-run -a).

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>

#include <functional>
#include <memory>

// Runs the event loop until pred holds; the limit only keeps a broken run from hanging.
inline bool WaitFor(const std::function<bool()> &pred, int limitMs = 30000)
{
    QDeadlineTimer deadline(limitMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Lets queued work (posted calls, zero timers) run.
inline void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Result of a script in the page's main world (invalid when the page did not answer).
inline QVariant RunScript(QWebEnginePage *page, const QString &script)
{
    struct State {
        bool done = false;
        QVariant result;
    };
    auto state = std::make_shared<State>();
    page->runJavaScript(script, [state](const QVariant &v) {
        state->result = v;
        state->done = true;
    });
    WaitFor([&] { return state->done; });
    return state->result;
}

// Answers the next message box named objectName with button, from inside its own modal
// loop; the text it showed is kept in *text.
class MessageBoxAnswer final : public QObject {
public:
    MessageBoxAnswer(const QString &objectName, QMessageBox::StandardButton button, QString *text = nullptr)
        : m_name(objectName), m_button(button), m_text(text)
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->objectName() != m_name)
                return;
            if (m_text)
                *m_text = box->text();
            m_poll.stop();
            ++m_answered;
            if (QAbstractButton *b = box->button(m_button))
                b->click();
        });
        m_poll.start(20);
    }
    int answered() const { return m_answered; }

private:
    QString m_name;
    QMessageBox::StandardButton m_button;
    QString *m_text;
    QTimer m_poll;
    int m_answered = 0;
};

// With KESTRO_SCREENSHOT_DIR set, writes window as the player sees it (over a plain
// desktop, so see-through parts show) to that folder under name.
inline void SaveScreenshot(QWidget &window, const QString &name)
{
    const QString dir = qEnvironmentVariable("KESTRO_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    const QImage shot = window.grab().toImage();
    QImage out(shot.size(), QImage::Format_RGB32);
    QPainter p(&out);
    QLinearGradient g(0, 0, out.width(), out.height());
    g.setColorAt(0, QColor(0x2f, 0x6f, 0x9f));
    g.setColorAt(1, QColor(0x8f, 0xb8, 0xd0));
    p.fillRect(out.rect(), g);
    p.drawImage(0, 0, shot);
    p.end();
    QDir().mkpath(dir);
    out.save(dir + "/" + name);
}
