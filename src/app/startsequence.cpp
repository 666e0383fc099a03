#include "app/startsequence.h"

#include "base/gamekestroapp.h"
#include "game/mrclientdlg.h"
#include "start/loginbackgrounddlg.h"
#include "ui/modalrun.h"

#include <QCoreApplication>
#include <QEvent>

#include <memory>

namespace kestro {

int RunStartSequence(CGameKestroApp &app, const StartOptions &options)
{
    {
        auto start = std::make_unique<CLoginBackgroundDlg>(app);
        start->updatePublicKey = options.updatePublicKey;
        start->CheckForUpdate(options.args);
        // A quit request posted by the decision (the relaunch path) takes effect now, so the
        // start window is not even shown.
        QCoreApplication::processEvents();
        RunModal(*start, app.quitRequest());
        // The window ends with its run: its pages, movies, timers and connections go now, so
        // nothing of the login can act while the game plays. What the sequence still reads
        // (the game URL) is the application's.
        start.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    if (!app.gameUrl.isEmpty() && !app.quitRequest().isPosted()) {
        CMRClientDlg game(app, app.gameUrl);
        RunModal(game, app.quitRequest());
    }
    return app.quitRequest().exitCode();
}

int InitInstance(CGameKestroApp &app)
{
    return RunStartSequence(app, {QCoreApplication::arguments(), {}});
}

} // namespace kestro
