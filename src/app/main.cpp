#include "app/startsequence.h"
#include "base/gamekestroapp.h"
#include "base/handover.h"
#include "base/language.h"
#include "base/platform.h"
#include "host/appscheme.h"
#include "host/engineflags.h"
#include "start/loginbackgrounddlg.h"
#include "update/seedstart.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

#include <clocale>

int main(int argc, char *argv[])
{
    kestro::os::ReturnLargeFreesToSystem();
    // The launcher that started this one waits to hear that it is up; taken before any thread
    // or helper process exists, so none of them keeps the pipe open.
    const int handOver = kestro::os::TakeHandOver();
    const QByteArray playerEngineFlags = kestro::TakeEngineFlagsVariable(); // before any thread exists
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
    // The locale the application object will set, set now: the workers below run while it is
    // constructed, and Qt's own call then changes nothing they read.
    std::setlocale(LC_ALL, "");
    // The manifest's round trip and the digest start before anything else, so they overlap
    // the display connection and the web engine's start.
    auto decisionWork = kestro::StartUpdateDecisionWork(args);
    // The web engine reads the scheme list when it starts, so this comes before the engine.
    kestro::RegisterAppScheme();
    // The engine's switches as arguments; the sequence keeps reading argv as received.
    kestro::EngineArgv engineArgv(argc, argv, playerEngineFlags);
    QApplication qapp(engineArgv.argc(), engineArgv.argv());
    // Loaded: every library, the display connection and the application object are there.
    kestro::os::ConfirmHandOver(handOver);
    kestro::CGameKestroApp app;
    return kestro::InitInstance(app, args, std::move(decisionWork));
}
