#include "host/kestroprofile.h"

#include "base/utils.h"
#include "host/appscheme.h"
#include "host/cookieledger.h"

#include <QCoreApplication>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

namespace kestro {

namespace {

// Nothing is ever served for "app:". A login page's main-frame command is let through
// only until its request tells who started it; it is aborted here, which leaves the page
// as it was (a denial would put an error page in its place). Anything else (a frame, an
// image, a fetch) ends the same way, with no content.
class CAppSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override { job->fail(QWebEngineUrlRequestJob::RequestAborted); }
};

} // namespace

QWebEngineProfile *KestroProfile()
{
    static QWebEngineProfile *profile = nullptr;
    if (profile)
        return profile;
    const QString data = GetDataFolder();
    profile = new QWebEngineProfile(QStringLiteral("kestro"), QCoreApplication::instance());
    if (!data.isEmpty()) {
        profile->setPersistentStoragePath(data + QStringLiteral("webengine"));
        profile->setCachePath(data + QStringLiteral("webcache"));
    }
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    // Movie sound starts without a click: a game movie plays its sound as soon as it runs.
    profile->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    profile->installUrlSchemeHandler(kAppScheme, new CAppSchemeHandler(profile));
    // The cleaner picks cookies from the ledger, so it follows the store before any page
    // (the login page's last cookies included) can set one.
    CCookieLedger::forStore(profile);
    return profile;
}

} // namespace kestro
