/*
 * Posts a one-time quit request through a zero-delay timer, and RunModalLoop ends a QEventLoop
 * when that request's posted signal arrives.
 */
#include "base/quitrequest.h"

#include <QEventLoop>
#include <QTimer>

namespace kestro {

void QuitRequest::post(int exitCode)
{
    if (m_posted)
        return;
    m_exitCode = exitCode;
    QTimer::singleShot(0, this, [this] {
        m_posted = true;
        emit posted();
    });
}

int RunModalLoop(QEventLoop &loop, QuitRequest &quit)
{
    // An already-posted request emits nothing more, so without this check the loop would never
    // end.
    if (quit.isPosted())
        return -1;
    const auto connection = QObject::connect(&quit, &QuitRequest::posted, &loop, [&loop] { loop.exit(-1); });
    const int result = loop.exec();
    QObject::disconnect(connection);
    return result;
}

} // namespace kestro
