#include "app/agent.h"
#include "app/gamekestroapp.h"
#include "app/language.h"
#include "app/startsequence.h"
#include "host/webbrowser2.h"
#include "login/loginbackgrounddlg.h"
#include "ui/art.h"
#include "ui/modalrun.h"

#include <QCoreApplication>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Stands in for the game window until that window exists: the game URL in a plain window.
class CPlainGameWindow final : public QWidget {
public:
    explicit CPlainGameWindow(const QString &gameUrl)
    {
        setObjectName(QStringLiteral("102"));
        setWindowTitle(CAgent::GetChannelName());
        setWindowIcon(kestro::ui::AppIcon());
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *browser = new CWebBrowser2(this);
        browser->setObjectName(QStringLiteral("1032"));
        layout->addWidget(browser);
        resize(1024, 700);
        browser->Navigate2(gameUrl);
    }
};

} // namespace

int RunStartSequence(CGameKestroApp &app, const StartOptions &options)
{
    // The old registry key: named, nothing is stored under it.
    QCoreApplication::setOrganizationName(CLanguage::GetString(9));

    CLoginBackgroundDlg start(app);
    start.updateOptions.publicKey = options.updatePublicKey;
    start.CheckForUpdate(options.args);
    // A quit request posted by the decision (the relaunch path) takes effect now, so the
    // start window is not even shown.
    QCoreApplication::processEvents();
    RunModal(start, app.quitRequest());

    if (!app.gameUrl.isEmpty() && !app.quitRequest().isPosted()) {
        CPlainGameWindow game(app.gameUrl);
        RunModal(game, app.quitRequest());
    }
    return app.quitRequest().exitCode();
}

int CGameKestroApp::InitInstance()
{
    return RunStartSequence(*this, {QCoreApplication::arguments(), {}});
}
