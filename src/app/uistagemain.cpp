#include "app/startsequence.h"
#include "app/uistagestart.h"
#include "base/gamekestroapp.h"
#include "base/language.h"
#include "base/teststop.h"
#include "host/appscheme.h"
#include "host/engineflags.h"
#include "update/install/buildtrial.h"

#include <QApplication>
#include <QMessageBox>

extern "C" int kestro_ui_stage_main(const kestro::UiStageStart *start)
{
    using namespace kestro;
    if (start->seedFailed) {
        int argc = start->argc;
        QApplication qapp(argc, start->argv);
        QMessageBox::warning(nullptr, QString(), CLanguage::GetString(StringId::UpdateFailed));
        return 1;
    }
    // The web engine reads the scheme list when it starts, so this comes before the engine.
    RegisterAppScheme();
    // The engine's switches as arguments; the sequence keeps reading argv as received.
    EngineArgv engineArgv(start->argc, start->argv, start->playerEngineFlags);
    QApplication qapp(engineArgv.argc(), engineArgv.argv());
    // Loaded: every library, the display connection and the application object are there.
    TestStop("stage-loaded");
    BuildTrial *trial = CurrentBuildTrial();
    if (trial)
        trial->progress();
    CGameKestroApp app;
    const int exitCode = InitInstance(app, start->args, start->decisionWork);
    if (trial)
        trial->ending();
    return exitCode;
}
