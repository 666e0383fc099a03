#include "app/startsequence.h"
#include "base/gamekestroapp.h"
#include "base/platform.h"
#include "host/appscheme.h"
#include "host/engineflags.h"
#include "start/loginbackgrounddlg.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    kestro::os::ReturnLargeFreesToSystem();
    const QByteArray playerEngineFlags = kestro::TakeEngineFlagsVariable(); // before any thread exists
    // The manifest's round trip and the digest start before anything else, so they overlap
    // the display connection and the web engine's start.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    auto decisionWork = kestro::StartUpdateDecisionWork(args);
    // The web engine reads the scheme list when it starts, so this comes before the engine.
    kestro::RegisterAppScheme();
    // The engine's switches as arguments; the sequence keeps reading argv as received.
    kestro::EngineArgv engineArgv(argc, argv, playerEngineFlags);
    QApplication qapp(engineArgv.argc(), engineArgv.argv());
    kestro::CGameKestroApp app;
    return kestro::InitInstance(app, args, std::move(decisionWork));
}
