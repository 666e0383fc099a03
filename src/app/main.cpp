#include "app/startsequence.h"
#include "base/gamekestroapp.h"
#include "base/handover.h"
#include "base/platform.h"
#include "host/appscheme.h"
#include "host/engineflags.h"
#include "start/loginbackgrounddlg.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char *argv[])
{
    kestro::os::ReturnLargeFreesToSystem();
    // The launcher that started this one waits to hear that it is up; taken before any thread
    // or helper process exists, so none of them keeps the pipe open.
    const int handOver = kestro::os::TakeHandOver();
    kestro::SetLauncherEngineFlags(); // before any thread exists
    // The manifest's round trip and the digest start before anything else, so they overlap
    // the display connection and the web engine's start.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    auto decisionWork = kestro::StartUpdateDecisionWork(args);
    // The web engine reads the scheme list when it starts, so this comes before the engine.
    kestro::RegisterAppScheme();
    QApplication qapp(argc, argv);
    // Loaded: every library, the display connection and the application object are there.
    kestro::os::ConfirmHandOver(handOver);
    kestro::CGameKestroApp app;
    return kestro::InitInstance(app, std::move(decisionWork));
}
