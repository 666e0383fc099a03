#pragma once
// Helpers for the start-window tests that run the real web engine (under xvfb-run -a).

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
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
