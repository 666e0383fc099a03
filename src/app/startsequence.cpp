#include "app/startsequence.h"

#include "base/agent.h"
#include "base/gamekestroapp.h"
#include "base/utils.h"
#include "game/mrclientdlg.h"
#include "host/webbrowser2.h"
#include "start/loginbackgrounddlg.h"
#include "ui/modalrun.h"
#include "update/install/decisionwork.h"
#include "update/manifest/buildserial.h"
#include "update/manifest/manifeststore.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

#include <memory>

namespace kestro {

namespace {

// About what building and showing the start window takes; a login page that needs longer
// goes on loading behind it.
constexpr int kHeldPageWaitMs = 300;

// The UI thread keeps its event loop turning while the work ends, so the web engine's
// start (which needs it) goes on meanwhile. No window exists yet: nothing else can act.
void WaitFor(DecisionWork &work)
{
    if (work.isDone())
        return;
    QEventLoop loop;
    work.onDone([&loop] { QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection); });
    loop.exec();
}

} // namespace

int RunStartSequence(CGameKestroApp &app, const StartOptions &options)
{
    {
        const std::shared_ptr<DecisionWork> work =
            options.decisionWork ? options.decisionWork : StartUpdateDecisionWork(options.args, options.updatePublicKey);
        auto start = std::make_unique<CLoginBackgroundDlg>(app);
        start->updatePublicKey = options.updatePublicKey;
        // While the manifest travels: the engine starts its helper processes and a
        // renderer, which whichever content the decision picks will need; with a verified
        // stored manifest, the renderer loads its login page already (held, unseen).
        const QString key = options.updatePublicKey.isEmpty() ? CAgent::GetUpdatePublicKey() : options.updatePublicKey;
        StartWebEngine(StoredLoginPage(ManifestFiles::At(GetDataFolder() + "version.txt"), key, BuildSerial()));
        WaitFor(*work);
        start->CheckForUpdate(options.args, work.get());
        // The login page loads before the UI thread builds the start window, which its
        // requests would otherwise wait behind: the window shows that much later, the page in
        // it that much sooner.
        LetHeldPageLoad(kHeldPageWaitMs);
        // A quit request posted by the decision (the relaunch path) takes effect now, so the
        // start window is not even shown.
        QCoreApplication::processEvents();
        RunModal(*start, app.quitRequest());
        // The window ends with its run: its pages, movies, timers and connections go now, so
        // nothing of the login can act while the game plays. What the sequence still reads
        // (the game URL) is the application's.
        start.reset();
        DropSparePage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    if (!app.gameUrl.isEmpty() && !app.quitRequest().isPosted()) {
        CMRClientDlg game(app, app.gameUrl);
        RunModal(game, app.quitRequest());
    }
    return app.quitRequest().exitCode();
}

int InitInstance(CGameKestroApp &app, const QStringList &args, std::shared_ptr<DecisionWork> decisionWork)
{
    return RunStartSequence(app, {args, {}, std::move(decisionWork)});
}

} // namespace kestro
