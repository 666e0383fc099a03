// A launcher for tests: the real start-up sequence, with the update key that the test
// made, and every start window it shows written as one line to $KESTRO_PROBE_LOG:
//   <event>\t<pid>\t<argv joined by \t>
// events: "login" (login dialog shown), "update" (update dialog shown), "game" (game
// window shown, followed by "start-gone" or "start-alive": whether any widget of the start
// window still exists), "end" (the sequence returned). A probe started with arguments ends as
// soon as its login dialog shows, so a chain of relaunches comes to a stop.
#include "app/startsequence.h"
#include "base/controlid.h"
#include "base/gamekestroapp.h"
#include "base/handover.h"
#include "base/platform.h"
#include "base/utils.h"
#include "host/appscheme.h"
#include "host/engineflags.h"
#include "start/loginbackgrounddlg.h"
#include "support/gldrivers.h"
#include "update/install/decisionwork.h"

#include <QApplication>

#include <clocale>
#include <QFile>
#include <QWidget>
#include <unistd.h>

using namespace kestro;

namespace {

// The command line as main received it (the application's also holds the engine's switches).
QStringList &TheArgs()
{
    static QStringList args;
    return args;
}

void Log(const QString &event)
{
    QFile log(qEnvironmentVariable("KESTRO_PROBE_LOG"));
    if (!log.open(QIODevice::Append))
        return;
    const QString line =
        event + '\t' + QString::number(getpid()) + '\t' + TheArgs().join('\t') + '\n';
    log.write(line.toUtf8());
}

class ShowRecorder final : public QObject {
public:
    explicit ShowRecorder(CGameKestroApp &app) : m_app(app) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            const QString id = watched->objectName();
            if (id == ObjectName(ControlId::LoginDialog) && !m_login) {
                m_login = true;
                Log("login");
                if (TheArgs().size() > 1)
                    m_app.quitRequest().post(0);
            } else if (id == ObjectName(ControlId::UpdateDialog) && !m_update) {
                m_update = true;
                Log("update");
            } else if (id == ObjectName(ControlId::ClientWindow) && !m_game) {
                m_game = true;
                Log("game");
                // The start window ended with its modal run: none of its widgets (the
                // backdrop 147, the login dialog 148, its browser 1011) may still exist.
                bool startAlive = false;
                for (QWidget *w : QApplication::allWidgets())
                    startAlive |= w->objectName() == "147" || w->objectName() == "148" || w->objectName() == "1011";
                Log(startAlive ? "start-alive" : "start-gone");
                m_app.quitRequest().post(0);
            }
        }
        return false;
    }

private:
    CGameKestroApp &m_app;
    bool m_login = false, m_update = false, m_game = false;
};

} // namespace

int main(int argc, char **argv)
{
    // As the executable does: the engine's switches, then the decision's work, before the
    // application exists.
    os::ReturnLargeFreesToSystem();
    const int handOver = os::TakeHandOver();
    const QByteArray playerEngineFlags = TakeEngineFlagsVariable();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    TheArgs() = args;
    const QString key = qEnvironmentVariable("KESTRO_PROBE_KEY");
    std::setlocale(LC_ALL, "");
    auto work = StartUpdateDecisionWork(args, key);
    RegisterAppScheme();
    EngineArgv engineArgv(argc, argv, playerEngineFlags);
    QApplication qapp(engineArgv.argc(), engineArgv.argv());
    os::ConfirmHandOver(handOver);
    CGameKestroApp app;
    ShowRecorder recorder(app);
    qapp.installEventFilter(&recorder);
    const int code = RunStartSequence(app, {args, key, std::move(work)});
    Log("end");
    KeepGlDriversLoaded();
    return code;
}
