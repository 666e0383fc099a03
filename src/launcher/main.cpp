#include "app/uistagestart.h"
#include "base/agent.h"
#include "base/desktopnotice.h"
#include "base/handover.h"
#include "base/language.h"
#include "base/platform.h"
#include "base/utils.h"
#include "launcher/uistage.h"
#include "update/install/buildtrial.h"
#include "update/install/decisionwork.h"
#include "update/install/seedstart.h"

#include <QStringList>
#include <QThread>

#include <clocale>
#include <cstdio>

// The first stage: only Qt Core, libcurl and the crypto libraries are loaded when this runs.
int main(int argc, char *argv[])
{
    kestro::os::ReturnLargeFreesToSystem();
    // Qt takes the first thread that asks for its thread data as its main thread. That must
    // be this one, where the application object lives, before the workers below touch Qt:
    // else the display's events are filtered on a worker's dispatcher, and the global F9
    // never arrives.
    QThread::currentThread();
    kestro::UiStageStart start;
    start.argc = argc;
    start.argv = argv;
    // The launcher that started this one waits to hear that it has proved itself; taken
    // before any thread or helper process exists, so none of them keeps the pipe open.
    const int handOver = kestro::os::TakeHandOver();
    start.playerEngineFlags = kestro::TakeEngineFlagsVariable(); // before any thread exists
    for (int i = 0; i < argc; ++i)
        start.args << QString::fromLocal8Bit(argv[i]);
    // The packaged seed only installs the player's own copy and hands over to it.
    switch (kestro::RunSeedIfSeed(start.args).outcome) {
    case kestro::SeedResult::NotSeed:
        // A new build that died on its trial is undone before anything of it runs on.
        if (kestro::StartBuildTrial(start.args, handOver).outcome == kestro::TrialStartResult::Undone)
            return 0;
        kestro::TrialTestStep("main");
        // The locale the application object will set, set now: the workers below run while
        // it is constructed, and Qt's own call then changes nothing they read.
        std::setlocale(LC_ALL, "");
        // The manifest's round trip and the digest start before anything else, so they
        // overlap the loading of the window stage, the display connection and the web
        // engine's start.
        start.decisionWork = kestro::StartUpdateDecisionWork(start.args);
        break;
    case kestro::SeedResult::Started: return 0;
    case kestro::SeedResult::Failed: start.seedFailed = true; break;
    }
    std::string error;
    const kestro::UiStageEntry runStage = kestro::OpenUiStage(&error);
    if (!runStage) {
        std::fprintf(stderr, "rover: %s\n", error.c_str());
        // A start from the menu has no terminal: the desktop says it instead.
        kestro::os::NotifyDesktop(kestro::CAgent::GetLauncherTitle().toStdString(),
                                  kestro::CLanguage::GetString(kestro::StringId::UpdateFailed).toStdString());
        return 1;
    }
    return runStage(&start);
}
