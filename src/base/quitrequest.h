#pragma once
#include <QObject>

class QEventLoop;

namespace kestro {

// The process-wide quit request. Once posted it stays posted: the modal run that is active
// ends, and every later modal run returns at once, so the start-up sequence runs to its end.
// UI thread only.
class QuitRequest final : public QObject {
    Q_OBJECT
public:
    bool isPosted() const { return m_posted; }
    int exitCode() const { return m_exitCode; }

    // Queued like a posted message: the current handler finishes before any run ends.
    void post(int exitCode = 0);

signals:
    void posted();

private:
    bool m_posted = false;
    int m_exitCode = 0;
};

// Runs loop until it is quit or the quit request is posted; returns at once (with -1) when
// the request is already posted. Otherwise returns the loop's own result.
int RunModalLoop(QEventLoop &loop, QuitRequest &quit);

} // namespace kestro
