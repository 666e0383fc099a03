// The real launcher updating itself from a site published with kestro-publish --site and
// served by Debian's nginx over HTTPS with a throw-away CA, as an operator serves it at
// scale: the login pages still come from the demo server, the manifest and every file of
// the update from nginx, whose access log shows which bytes went out.
#include "launcherfixture.h"
#include "support/nginxserver.h"
#include "update/manifest/signature.h"
#include "update/manifest/updatemanifest.h"

#include <QProcess>
#include <QUrl>

#include <signal.h>

namespace {

using namespace e2e;

class LauncherSiteE2E : public LauncherUpdateBase {
protected:
    void SetUp() override
    {
        LauncherUpdateBase::SetUp();
        if (HasFatalFailure())
            return;
        // The login pages; its own manifest is never asked for.
        ASSERT_TRUE(StartServer({}));
        site = env.path("www/updates/mirelo/qanto");
        ASSERT_TRUE(QDir().mkpath(site));
    }

    bool StartNginx(const QString &limitRate = {})
    {
        nginx = std::make_unique<kestro::test::NginxServer>(env.path("www"));
        nginx->setLimitRate(limitRate);
        if (!nginx->start()) {
            ADD_FAILURE() << nginx->error().toStdString();
            return false;
        }
        // The player cannot read the server's private folder; the test CA reaches the
        // launcher's downloads through the dev builds' test setting.
        const QString ca = env.path("test-ca.pem");
        if (!QFile::copy(nginx->caFile(), ca))
            return false;
        env.set("KESTRO_TEST_CA_FILE", ca.toUtf8());
        env.set("KESTRO_UPDATE_BASE_URL", QString::fromStdString(nginx->url("/updates/mirelo/")).toUtf8());
        return true;
    }

    // Publishes A stamped with the next serial (build B) into the site, with a patch from
    // each of oldBuilds, and reads back the manifest.
    bool Publish(const QStringList &oldBuilds)
    {
        const QString origin = server->baseUrl().section('/', 0, 2);
        QStringList args{"--exe", installed, "--key", KESTRO_E2E_KEY, "--site", site, "--base-url",
                         QString::fromStdString(nginx->url("/updates/mirelo/qanto/")), "--patch-last", "0",
                         // The files' form is what matters here, not their last percent.
                         "--level", "3",
                         "--login", origin + "/login/index.html", "--official", origin + "/site/official.html",
                         "--recharge", origin + "/site/recharge.html", "--service", origin + "/site/service.html",
                         "--forum", origin + "/site/forum.html", "--notice", origin + "/notice/index.html"};
        if (!oldBuilds.isEmpty())
            args << "--patch-from" << oldBuilds;
        QProcess publish;
        publish.setProcessChannelMode(QProcess::MergedChannels);
        publish.start(KESTRO_PUBLISH_PATH, args);
        if (!publish.waitForFinished(300000) || publish.exitCode() != 0) {
            ADD_FAILURE() << "kestro-publish: " << publish.readAll().constData();
            return false;
        }
        manifest = TempEnv::ReadFile(site + "/version.txt");
        b = TempEnv::ReadFile(Object(Key("exesha256")));
        return !b.isEmpty() && b != build;
    }

    QString Key(const char *name) const { return kestro::GetProfileString(manifest, u"update", QString(name)); }
    QString Object(const QString &sha256) const { return site + "/objects/" + sha256; }
    static QString Name(const QString &url) { return QUrl(url).fileName(); }

    // The access log's lines for objects: "GET /…/objects/<name> STATUS BYTES "RANGE"".
    QStringList ObjectRequests() const
    {
        return nginx->accessLog().filter("/objects/");
    }

    // B installed and running from its installed place, on the login page.
    void ExpectBRunning()
    {
        ASSERT_TRUE(WaitUntil([&] { return RunsInstalled(run) && TempEnv::ReadFile(installed) == b; }));
        EXPECT_TRUE(QFileInfo(installed).isExecutable());
        ASSERT_TRUE(server->waitFor(kLoginRequest));
        ASSERT_TRUE(WaitVisible(kStartTitle));
    }

    QString Output() const { return QString::fromUtf8(TempEnv::ReadFile(run.outputPath())); }

    QString site;
    std::unique_ptr<kestro::test::NginxServer> nginx;
    QByteArray manifest; // the site's version.txt as published
    QByteArray b;
};

// A's image matches the site's patch: the patch alone is fetched, applied to A, and B runs.
// The manifest and the objects carry the host's cache headers.
TEST_F(LauncherSiteE2E, APatchIsAllThatIsFetched)
{
    ASSERT_TRUE(StartNginx());
    ASSERT_TRUE(Publish({installed}));
    ASSERT_EQ(Key("patches"), "1");
    ASSERT_TRUE(run.start(installed));
    ExpectBRunning();

    const QStringList objects = ObjectRequests();
    ASSERT_EQ(objects.size(), 1) << objects.join('\n').toStdString();
    EXPECT_TRUE(objects[0].startsWith("GET /updates/mirelo/qanto/objects/" + Name(Key("patch1url"))))
        << objects[0].toStdString();
    EXPECT_EQ(objects[0].section(' ', 2, 3), "200 " + Key("patch1size"));
    EXPECT_LT(Key("patch1size").toLongLong() * 20, b.size()) << "a patch, not a build";

    const auto text = kestro::test::HttpsGet(nginx->url("/updates/mirelo/qanto/version.txt"), nginx->caFile());
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.header("cache-control"), "no-cache");
    EXPECT_FALSE(text.has("etag"));
    EXPECT_FALSE(text.has("last-modified"));
    const auto object = kestro::test::HttpsGet(Key("patch1url").toStdString(), nginx->caFile());
    EXPECT_EQ(object.status, 200);
    EXPECT_EQ(object.header("cache-control"), "public, max-age=31536000, immutable");
}

// The site's only patch is from another build: no patch is fetched, the compressed build is.
TEST_F(LauncherSiteE2E, TheCompressedBuildWhenNoPatchMatchesA)
{
    const QString other = env.path("other/rover");
    QDir().mkpath(env.path("other"));
    TempEnv::WriteFile(other, NewBuild());
    ASSERT_TRUE(StartNginx());
    ASSERT_TRUE(Publish({other}));
    ASSERT_EQ(Key("patches"), "1");
    ASSERT_TRUE(run.start(installed));
    ExpectBRunning();

    const QStringList objects = ObjectRequests();
    ASSERT_EQ(objects.size(), 1) << objects.join('\n').toStdString();
    EXPECT_TRUE(objects[0].startsWith("GET /updates/mirelo/qanto/objects/" + Name(Key("exezurl"))))
        << objects[0].toStdString();
    EXPECT_EQ(objects[0].section(' ', 2, 3), "200 " + Key("exezsize"));
}

// One byte of the patch flipped on the host: the decoder or the hash refuses it, the
// launcher logs why, takes the compressed build instead, and B runs.
TEST_F(LauncherSiteE2E, ACorruptedPatchFallsBackToTheCompressedBuild)
{
    ASSERT_TRUE(StartNginx());
    ASSERT_TRUE(Publish({installed}));
    QByteArray patch = TempEnv::ReadFile(Object(Key("patch1sha256")));
    ASSERT_FALSE(patch.isEmpty());
    patch[patch.size() / 2] = char(patch[patch.size() / 2] ^ 0x20);
    TempEnv::WriteFile(Object(Key("patch1sha256")), patch);

    ASSERT_TRUE(run.start(installed));
    ExpectBRunning();
    const QStringList objects = ObjectRequests();
    ASSERT_EQ(objects.size(), 2) << objects.join('\n').toStdString();
    EXPECT_TRUE(objects[0].contains(Name(Key("patch1url"))));
    EXPECT_TRUE(objects[1].contains(Name(Key("exezurl"))));
    EXPECT_TRUE(Output().contains(QRegularExpression("the patch \\S+" + Name(Key("patch1url")) + " is not taken: \\S+")))
        << Output().toStdString();
}

// A signed manifest whose exesize is one byte short of what the patch and the compressed
// build give: both are refused at that size, the plain build too, and A stays.
TEST_F(LauncherSiteE2E, OutputBeyondExesizeIsRefusedAndAStays)
{
    ASSERT_TRUE(StartNginx());
    ASSERT_TRUE(Publish({installed}));
    QByteArray text = TempEnv::ReadFile(site + "/version.txt");
    const QByteArray size = "exesize=" + Key("exesize").toUtf8() + "\r\n";
    ASSERT_TRUE(text.contains(size));
    text.replace(size, "exesize=" + QByteArray::number(Key("exesize").toLongLong() - 1) + "\r\n");
    const auto key = kestro::Signature::DecodeBase64(TempEnv::ReadFile(KESTRO_E2E_KEY).trimmed().toStdString());
    ASSERT_TRUE(key);
    const auto signature = kestro::Signature::Sign(
        std::span(reinterpret_cast<const unsigned char *>(text.constData()), std::size_t(text.size())), *key);
    TempEnv::WriteFile(site + "/version.txt.sig", QByteArray::fromStdString(kestro::Signature::EncodeBase64(signature)) + "\n");
    TempEnv::WriteFile(site + "/version.txt", text);

    ASSERT_TRUE(run.start(installed));
    ASSERT_TRUE(WaitUntil([&] { return display.visibleDialogsOf(kStartTitle) >= 1; }));
    EXPECT_TRUE(TempEnv::ReadFile(installed) == build) << "A is left as it was";
    EXPECT_FALSE(AnyLauncherWithVerb("StartNewVersion"));
    EXPECT_EQ(server->count(kLoginRequest), 0);
    const QStringList objects = ObjectRequests();
    EXPECT_TRUE(objects.filter(Name(Key("patch1url"))).size() == 1 && objects.filter(Name(Key("exezurl"))).size() == 1)
        << objects.join('\n').toStdString();
}

// nginx's worker dies while the launcher is half-way through the compressed build (held
// there, the server limited to 2 MB/s so little is in flight): the launcher asks for the
// rest with a range, nginx answers 206, and B runs.
TEST_F(LauncherSiteE2E, ADownloadCutHalfWayResumesWithARange)
{
    ASSERT_TRUE(StartNginx("2m"));
    ASSERT_TRUE(Publish({}));
    env.set("KESTRO_TEST_STOP_AT", "download-half");
    ASSERT_TRUE(run.start(installed));
    env.unset("KESTRO_TEST_STOP_AT");
    int stopped = 0;
    ASSERT_TRUE(WaitUntil([&] {
        for (const ProcInfo &p : run.launchers()) {
            if (p.stopped)
                stopped = p.pid;
        }
        return stopped != 0;
    })) << "the launcher reached half the download";
    ASSERT_TRUE(nginx->killWorkers());
    ASSERT_EQ(::kill(stopped, SIGCONT), 0);

    ExpectBRunning();
    const QStringList resumed = ObjectRequests().filter(QRegularExpression(" 206 \\d+ \"bytes=[1-9]\\d*-\"$"));
    ASSERT_EQ(resumed.size(), 1) << ObjectRequests().join('\n').toStdString();
    EXPECT_TRUE(resumed[0].contains(Name(Key("exezurl")))) << resumed[0].toStdString();
}

} // namespace
