#pragma once
// Helpers for the hosting tests that run the real web engine (under xvfb-run).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QThread>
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
