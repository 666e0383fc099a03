#pragma once
// Helpers for the start-window tests that run the real web engine (under xvfb-run -a).

#include "support/gui.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QString>
#include <QTimer>

// Lets queued work (posted calls, zero timers) run.
inline void Settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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
