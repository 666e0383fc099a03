#include "app/startsequence.h"
#include "base/gamekestroapp.h"
#include "base/language.h"
#include "base/platform.h"
#include "host/appscheme.h"
#include "host/engineflags.h"
#include "start/loginbackgrounddlg.h"
#include "update/seedstart.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

int main(int argc, char *argv[])
{
    kestro::os::ReturnLargeFreesToSystem();
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // The packaged seed only installs the player's own copy and hands over to it.
    switch (kestro::RunSeedIfSeed(args).outcome) {
    case kestro::SeedResult::NotSeed: break;
    case kestro::SeedResult::Started: return 0;
    case kestro::SeedResult::Failed: {
        QApplication qapp(argc, argv);
        QMessageBox::warning(nullptr, QString(), kestro::CLanguage::GetString(kestro::StringId::UpdateFailed));
        return 1;
    }
    }
    kestro::SetLauncherEngineFlags(); // before any thread exists
    // The manifest's round trip and the digest start before anything else, so they overlap
    // the display connection and the web engine's start.
    auto decisionWork = kestro::StartUpdateDecisionWork(args);
    // The web engine reads the scheme list when it starts, so this comes before the engine.
    kestro::RegisterAppScheme();
    QApplication qapp(argc, argv);
    kestro::CGameKestroApp app;
    return kestro::InitInstance(app, std::move(decisionWork));
}
