#include "app/startsequence.h"

#include "base/gamekestroapp.h"
#include "game/mrclientdlg.h"
#include "start/loginbackgrounddlg.h"
#include "ui/modalrun.h"

#include <QCoreApplication>

namespace kestro {

int RunStartSequence(CGameKestroApp &app, const StartOptions &options)
{
    CLoginBackgroundDlg start(app);
    start.updatePublicKey = options.updatePublicKey;
    start.CheckForUpdate(options.args);
    // A quit request posted by the decision (the relaunch path) takes effect now, so the
    // start window is not even shown.
    QCoreApplication::processEvents();
    RunModal(start, app.quitRequest());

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
