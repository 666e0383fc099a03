// kestro-publish --site as an operator runs it: real processes, real files, and the site
// served by nginx as the operator's host serves it.
#include "update/manifest/buildserial.h"
#include "update/manifest/manifeststore.h"
#include "update/manifest/signature.h"
#include "update/manifest/updatemanifest.h"

#include "support/nginxserver.h"
#include "support/tempenv.h"
#include "support/testbytes.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <zstd.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

using namespace kestro;

namespace {

// The window zstd decoders allow unless told otherwise; a compressed build needs no more.
constexpr int kDefaultWindowLog = 27;

struct ToolRun {
    int exitCode = -1;
    QString out, err;
};

// Waits up to 120 seconds, which leaves room for compressing and patching 400 KB builds. A process
// that does not exit normally reports -1.
ToolRun Tool(const char *program, const QStringList &args)
{
    QProcess process;
    process.start(QString::fromUtf8(program), args);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

QString Sha(const QByteArray &bytes)
{
    // Lowercase hex SHA-256, the form used by object names and manifest hashes.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// What a launcher does with a patch: the old build as the prefix, the window capped by
// the manifest's value. Empty when zstd refuses.
QByteArray Apply(const QByteArray &old, const QByteArray &frames, int windowLog, qsizetype size)
{
    ZSTD_DCtx *d = ZSTD_createDCtx();
    // The decoder is capped at windowLog, so a patch needing a larger window fails instead of
    // decoding.
    ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, windowLog);
    // A null old means a plain compressed frame. Otherwise the old build is referenced as the
    // prefix the patch was made against.
    if (!old.isNull())
        ZSTD_DCtx_refPrefix(d, old.constData(), static_cast<size_t>(old.size()));
    QByteArray out(size, '\0');
    ZSTD_inBuffer in{frames.constData(), static_cast<size_t>(frames.size()), 0};
    ZSTD_outBuffer to{out.data(), static_cast<size_t>(out.size()), 0};
    // left starts at 1, so an empty frames input counts as unfinished and yields an empty result.
    size_t left = 1;
    while (in.pos < in.size && !ZSTD_isError(left))
        left = ZSTD_decompressStream(d, &to, &in);
    ZSTD_freeDCtx(d);
    // Success needs no error, a fully ended frame (left 0) and exactly size bytes written.
    // Anything else returns an empty array, which never equals a build.
    return ZSTD_isError(left) || left != 0 || to.pos != static_cast<size_t>(size) ? QByteArray() : out;
}

// A launcher-like build: incompressible code around its build-serial field, so a patch
// has to find what the builds share.
QByteArray Build(int change)
{
    // 400000 test bytes from seed 7. Then change bytes are each bumped by one, 997 apart from
    // offset 100000. Last come the serial field at 0, "build N" and 2000 zeros. For example,
    // Build(2) differs from Build(0) at offsets 100000 and 100997 and in the digit after "build ".
    QByteArray code = kestro::test::TestBytes(400000, 7);
    // A small fix: a few bytes in one place and a string.
    for (int i = 0; i < change; ++i)
        code[100000 + i * 997] = static_cast<char>(code[100000 + i * 997] + 1);
    return code + BuildSerialField(0) + QByteArray("build ") + QByteArray::number(change) + QByteArray(2000, '\0');
}

class SiteTest : public testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(site);
        QDir().mkpath(env.path("keys"));
        const ToolRun keygen = Tool(KESTRO_KEYGEN, {key});
        ASSERT_EQ(keygen.exitCode, 0) << keygen.err.toStdString();
        // keygen's last output line is the public key.
        publicKey = keygen.out.trimmed().split('\n').last().trimmed();
    }

    QString WriteBuild(int change)
    {
        const QString path = env.path(QString("build-%1").arg(change));
        // The same change number always writes the same bytes, so publishing one change twice
        // gives identical input.
        TempEnv::WriteFile(path, Build(change));
        return path;
    }

    ToolRun Publish(int change, const QStringList &extra = {})
    {
        return Tool(KESTRO_PUBLISH,
                    QStringList{"--exe", WriteBuild(change), "--key", key, "--site", site, "--base-url", baseUrl} +
                        extra);
    }

    QString Value(const char *key) const
    {
        // Reads a key from the [update] section of the site's current manifest.
        return GetProfileString(TempEnv::ReadFile(site + "/version.txt"), u"update", QString::fromLatin1(key));
    }
    // An object URL's last path segment is its file name in objects.
    QByteArray Object(const QString &url) const { return TempEnv::ReadFile(site + "/objects/" + url.section('/', -1)); }
    QStringList Objects() const { return QDir(site + "/objects").entryList(QDir::Files, QDir::Name); }

    // The build as published with serial: stamped.
    static QByteArray Stamped(int change, quint64 serial)
    {
        // What publish places in objects is the build with its serial field set. Expected hashes
        // therefore use Stamped, not Build.
        QByteArray image = Build(change);
        StampBuildSerial(image, serial);
        return image;
    }

    TempEnv env;
    QString site = env.path("site");
    QString key = env.path("keys/channel.key");
    QString baseUrl = "https://games.example.com/updates/mirelo/qanto/";
    QString publicKey;
};

TEST_F(SiteTest, ObjectsAreNamedByContentAndPatchesGiveTheNewBuild)
{
    const ToolRun a = Publish(0);
    ASSERT_EQ(a.exitCode, 0) << a.err.toStdString();
    // The first publish gets serial 1, and the build is stamped with it. The stamped bytes'
    // SHA-256 names the object and ends its URL.
    const QByteArray stampedA = Stamped(0, 1);
    EXPECT_EQ(Value("serial"), "1");
    EXPECT_EQ(Value("exeurl"), baseUrl + "objects/" + Sha(stampedA));
    EXPECT_EQ(Value("exesha256"), Sha(stampedA));
    EXPECT_EQ(Value("exever"),
              QString::fromLatin1(QCryptographicHash::hash(stampedA, QCryptographicHash::Md5).toHex()));
    // No older build exists yet, so there are no patches.
    EXPECT_EQ(Value("patches"), "0");
    EXPECT_EQ(Object(Value("exeurl")), stampedA);
    // The compressed form records its content size and gives the build back.
    const QByteArray compressed = Object(Value("exezurl"));
    EXPECT_EQ(Value("exezurl").section('/', -1), Sha(compressed));
    EXPECT_EQ(Value("exezsize"), QString::number(compressed.size()));
    EXPECT_EQ(Value("exezsha256"), Sha(compressed));
    // The frame header must record the content size. Decoding it needs no prefix and no more than
    // the default window.
    EXPECT_EQ(ZSTD_getFrameContentSize(compressed.constData(), static_cast<size_t>(compressed.size())),
              static_cast<unsigned long long>(stampedA.size()));
    EXPECT_EQ(Apply({}, compressed, kDefaultWindowLog, stampedA.size()), stampedA);
    // Every file in objects must be named by the SHA-256 of its own bytes.
    for (const QString &name : Objects())
        EXPECT_EQ(name, Sha(TempEnv::ReadFile(site + "/objects/" + name)));

    // B, then C: the builds of the last two manifests are what patches start from, newest first.
    ASSERT_EQ(Publish(1).exitCode, 0);
    const ToolRun c = Publish(2);
    ASSERT_EQ(c.exitCode, 0) << c.err.toStdString();
    const QByteArray stampedC = Stamped(2, 3);
    EXPECT_EQ(Value("patches"), "2");
    // patch1 starts from serial 2's build and patch2 from serial 1's, in the newest-first order.
    const QByteArray olds[] = {Stamped(1, 2), stampedA};
    for (int k = 1; k <= 2; ++k) {
        const QByteArray p = "patch" + QByteArray::number(k);
        const QByteArray &old = olds[k - 1];
        EXPECT_EQ(Value(p + "base"), Sha(old)) << k;
        EXPECT_EQ(Value(p + "basesize"), QString::number(old.size())) << k;
        const QByteArray patch = Object(Value(p + "url"));
        EXPECT_EQ(Value(p + "sha256"), Sha(patch)) << k;
        EXPECT_EQ(Value(p + "size"), QString::number(patch.size())) << k;
        // 2^19 is the smallest power of two that holds either build.
        EXPECT_EQ(Value(p + "windowlog"), "19") << k;
        EXPECT_EQ(Apply(old, patch, 19, stampedC.size()), stampedC) << k;
        // Both builds are 400 KB of incompressible bytes. A patch under a twentieth of the new
        // build therefore shows it reused the old build's bytes.
        EXPECT_LT(patch.size(), stampedC.size() / 20) << k;
        // Against other bytes of the same size it does not give the build.
        EXPECT_NE(Apply(QByteArray(old.size(), 'x'), patch, 19, stampedC.size()), stampedC) << k;
    }
    EXPECT_EQ(UpdateManifest::Read(site + "/version.txt").serial, "3");
    EXPECT_EQ(CheckSignedManifest(TempEnv::ReadFile(site + "/version.txt"),
                                  TempEnv::ReadFile(site + "/version.txt.sig"), publicKey, 3),
              ManifestVerdict::Accepted);
    // Every publish keeps its manifest as history/version-N.txt, and the newest one equals
    // version.txt.
    for (quint64 serial : {1, 2, 3})
        EXPECT_TRUE(QFileInfo::exists(site + QString("/history/version-%1.txt").arg(serial))) << serial;
    EXPECT_EQ(TempEnv::ReadFile(site + "/history/version-3.txt"), TempEnv::ReadFile(site + "/version.txt"));

    const ToolRun verify = Tool(KESTRO_PUBLISH, {"--verify", site, "--key-pub", publicKey, "--last-serial", "3"});
    EXPECT_EQ(verify.exitCode, 0) << verify.err.toStdString();
    // --verify applies each patch to its base build and reports the result once per patch.
    EXPECT_EQ(verify.out.count("applied to its old build gives the build"), 2) << verify.out.toStdString();
}

// An object already in place is never written again: the same bytes are kept as they
// are, other bytes under that name stop the run before anything is published.
TEST_F(SiteTest, ObjectsAreNeverOverwritten)
{
    ASSERT_EQ(Publish(0).exitCode, 0);
    const QByteArray before = TempEnv::ReadFile(site + "/version.txt");
    // The path where publish will put serial 2's build.
    const QString next = site + "/objects/" + Sha(Stamped(1, 2));

    // Bytes that do not match their name are planted there. Publish must stop before writing
    // serial 2's manifest or history.
    TempEnv::WriteFile(next, Stamped(1, 2).replace("build 1", "build X"));
    const ToolRun changed = Publish(1);
    EXPECT_NE(changed.exitCode, 0);
    EXPECT_TRUE(changed.err.contains("does not hold the bytes its name says")) << changed.err.toStdString();
    EXPECT_EQ(TempEnv::ReadFile(site + "/version.txt"), before);
    EXPECT_FALSE(QFileInfo::exists(site + "/history/version-2.txt"));

    // With the right bytes in place the run succeeds and reports the object as kept.
    TempEnv::WriteFile(next, Stamped(1, 2));
    struct stat was {};
    ASSERT_EQ(::stat(next.toLocal8Bit().constData(), &was), 0);
    const ToolRun same = Publish(1);
    ASSERT_EQ(same.exitCode, 0) << same.err.toStdString();
    EXPECT_TRUE(same.out.contains("kept objects/" + Sha(Stamped(1, 2)))) << same.out.toStdString();
    struct stat is {};
    ASSERT_EQ(::stat(next.toLocal8Bit().constData(), &is), 0);
    // The same inode shows the object was not replaced by a new file.
    EXPECT_EQ(is.st_ino, was.st_ino);
    EXPECT_EQ(Value("serial"), "2");
}

// Objects stay while one of the last --keep manifests names them; the history stays whole.
TEST_F(SiteTest, PruneKeepsWhatTheLastManifestsName)
{
    // Five publishes with --keep 2 leave serials 4 and 5 as the last two manifests.
    for (int change = 0; change < 5; ++change)
        ASSERT_EQ(Publish(change, {"--keep", "2"}).exitCode, 0) << change;
    // Collects the names of the build, the compressed build and up to two patches from each of
    // those two manifests. objects must hold exactly these, sorted the way Objects() lists them.
    QStringList named;
    for (quint64 serial : {4, 5})
        for (const char *key : {"exeurl", "exezurl", "patch1url", "patch2url"})
            if (const QString url =
                    GetProfileString(TempEnv::ReadFile(site + QString("/history/version-%1.txt").arg(serial)),
                                     u"update", QString::fromLatin1(key));
                !url.isEmpty())
                named << url.section('/', -1);
    named.removeDuplicates();
    named.sort();
    EXPECT_EQ(Objects(), named);
    // All five history files stay even though their objects were pruned.
    EXPECT_EQ(QDir(site + "/history").entryList(QDir::Files).size(), 5);
    // The build of serial 3 is gone, so the next patches start from 5 and 4 only.
    ASSERT_EQ(Publish(5, {"--keep", "2", "--patch-last", "3"}).exitCode, 0);
    // Serial 3's build has been pruned, so asking for three bases gives two patches rather than an
    // error.
    EXPECT_EQ(Value("patches"), "2");
    // A file that is no object of this tool's is the operator's, and stays.
    TempEnv::WriteFile(site + "/objects/README", "mine");
    ASSERT_EQ(Publish(6, {"--keep", "2"}).exitCode, 0);
    EXPECT_TRUE(QFileInfo::exists(site + "/objects/README"));
    EXPECT_EQ(Tool(KESTRO_PUBLISH, {"--verify", site, "--key-pub", publicKey}).exitCode, 0);

    // --keep values of 1, 0 and x are each refused with a message naming --keep.
    for (const char *keep : {"1", "0", "x"}) {
        const ToolRun refused = Publish(7, {"--keep", keep});
        EXPECT_NE(refused.exitCode, 0) << keep;
        EXPECT_TRUE(refused.err.contains("--keep")) << refused.err.toStdString();
    }
}

// The order a reader on the server sees: every object, then the history, then the
// signature, then the manifest, and only then are old objects removed.
TEST_F(SiteTest, ManifestIsWrittenAfterEverythingItNames)
{
    // Two earlier publishes with --keep 2 mean the third one prunes serial 1's objects.
    ASSERT_EQ(Publish(0, {"--keep", "2"}).exitCode, 0);
    ASSERT_EQ(Publish(1, {"--keep", "2"}).exitCode, 0);
    // Non-blocking, so the read loop ends once the queued events run out instead of waiting for
    // more.
    const int fd = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::map<int, QString> folders;
    // Watches the site root, objects and history. folders maps each watch descriptor back to its
    // path prefix.
    for (const QString &folder : {QString(), QString("objects/"), QString("history/")})
        folders[inotify_add_watch(fd, (site + '/' + folder).toLocal8Bit().constData(),
                                  IN_CREATE | IN_MOVED_TO | IN_DELETE)] = folder;
    const ToolRun run = Publish(2, {"--keep", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    QStringList seen;
    alignas(inotify_event) char buffer[65536];
    // Each read returns whole events. An event is a fixed header plus len bytes of name, so p
    // advances by both.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        for (char *p = buffer; p < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(p);
            // A file appears under its name by a rename or a link, after a temporary one.
            const QString name = QString::fromLocal8Bit(event->name);
            // Only final names count: a 64-hex-digit object, a history file, or the manifest and
            // its signature. Temporary names are ignored.
            static const QRegularExpression final("^([0-9a-f]{64}|version-[0-9]+\\.txt|version\\.txt(\\.sig)?)$");
            if (final.match(name).hasMatch())
                seen << QString(event->mask & IN_DELETE ? "removed " : "") + folders[event->wd] + name;
            p += sizeof(inotify_event) + event->len;
        }
    ::close(fd);
    // The expected order is the four objects in the manifest's key order, then history for serial
    // 3, then the signature, then the manifest.
    const QStringList named = {Value("exeurl").section('/', -1), Value("exezurl").section('/', -1),
                               Value("patch1url").section('/', -1), Value("patch2url").section('/', -1)};
    QStringList expected;
    for (const QString &name : named)
        expected << "objects/" + name;
    expected << "history/version-3.txt"
             << "version.txt.sig"
             << "version.txt";
    ASSERT_GE(seen.size(), expected.size()) << seen.join(", ").toStdString();
    EXPECT_EQ(seen.mid(0, expected.size()), expected) << seen.join(", ").toStdString();
    // What follows are the removals of serial 1's build and compressed build.
    const QStringList removals = seen.mid(expected.size());
    EXPECT_EQ(removals.size(), 2) << seen.join(", ").toStdString();
    for (const QString &r : removals)
        EXPECT_TRUE(r.startsWith("removed objects/")) << r.toStdString();
}

// A patch needing a window above 2^28 is left out, decided from the sizes alone; the
// build is published without it.
TEST_F(SiteTest, PatchOverTheWindowCapIsSkipped)
{
    // A file of 2^28 + 1 bytes needs the next power of two, 2^29, as its window. That is one step
    // over the 2^28 cap.
    const QString huge = env.path("huge-old");
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize((qint64{1} << 28) + 1)); // sparse: nothing is read
    file.close();
    const QString small = WriteBuild(9);
    // Two bases are given. The oversized one is skipped with a message, and build 9 still yields
    // patch1.
    const ToolRun run = Publish(0, {"--patch-from", huge, small});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("no patch from " + huge + ": it would need a window of 2^29 bytes"))
        << run.out.toStdString();
    EXPECT_EQ(Value("patches"), "1");
    EXPECT_EQ(Value("patch1base"), Sha(Build(9)));

    // A --patch-from path that does not exist is an error, not a skip.
    const ToolRun missing = Publish(1, {"--patch-from", env.path("nope")});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_TRUE(missing.err.contains("nope")) << missing.err.toStdString();
}

TEST_F(SiteTest, OptionErrorsWriteNothing)
{
    ASSERT_EQ(Publish(0).exitCode, 0);
    const QByteArray before = TempEnv::ReadFile(site + "/version.txt");
    const QStringList objects = Objects();
    const QString exe = WriteBuild(1);
    const QStringList base{"--exe", exe, "--key", key};
    struct Case {
        const char *name;
        QStringList args;
        const char *says;
    };
    // Each case must fail naming the option at fault, while the earlier manifest and the object
    // list stay as they were. The last case passes the key file as --exe, which has no
    // build-serial field.
    const Case cases[] = {
        {"no base url", base + QStringList{"--site", site}, "--base-url"},
        {"no site", base + QStringList{"--base-url", baseUrl}, "--site"},
        {"base url with a query", base + QStringList{"--site", site, "--base-url", baseUrl + "?x=1"}, "--base-url"},
        {"base url not on the web", base + QStringList{"--site", site, "--base-url", "file:///srv/"}, "--base-url"},
        {"site is no folder", base + QStringList{"--site", env.path("nope"), "--base-url", baseUrl}, "--site"},
        {"site with -o", base + QStringList{"--site", site, "--base-url", baseUrl, "-o", env.path("v.txt")}, "-o"},
        {"too many last builds", base + QStringList{"--site", site, "--base-url", baseUrl, "--patch-last", "9"},
         "--patch-last"},
        {"patches without a site",
         base + QStringList{"--exe-url", baseUrl + "rover", "-o", env.path("v.txt"), "--patch-from", exe}, "--site"},
        {"a build without its field",
         QStringList{"--exe", env.path("keys/channel.key"), "--key", key, "--site", site, "--base-url", baseUrl},
         "build-serial field"},
    };
    for (const Case &c : cases) {
        const ToolRun run = Tool(KESTRO_PUBLISH, c.args);
        EXPECT_NE(run.exitCode, 0) << c.name;
        EXPECT_TRUE(run.err.contains(c.says)) << c.name << ": " << run.err.toStdString();
        EXPECT_EQ(TempEnv::ReadFile(site + "/version.txt"), before) << c.name;
        EXPECT_EQ(Objects(), objects) << c.name;
    }
    // None of the -o cases may have written v.txt.
    EXPECT_FALSE(QFileInfo::exists(env.path("v.txt")));
}

TEST_F(SiteTest, VerifyFindsWhatIsWrongInASite)
{
    ASSERT_EQ(Publish(0).exitCode, 0);
    ASSERT_EQ(Publish(1).exitCode, 0);
    const QString exe = site + "/objects/" + Value("exeurl").section('/', -1);
    const QString compressed = site + "/objects/" + Value("exezurl").section('/', -1);
    const QString patch = site + "/objects/" + Value("patch1url").section('/', -1);
    // Toggles the low bit of the middle byte. The size stays the same, so only the hash can catch
    // the change.
    const auto flip = [](const QString &path) {
        QByteArray bytes = TempEnv::ReadFile(path);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
        TempEnv::WriteFile(path, bytes);
    };
    struct Case {
        const char *name;
        std::function<void()> change;
        const char *says; // empty: passes
    };
    const Case cases[] = {
        {"as published", [] {}, ""},
        {"build missing", [&] { QFile::remove(exe); }, "not in the site"},
        {"compressed build missing", [&] { QFile::remove(compressed); }, "exezurl"},
        {"patch changed", [&] { flip(patch); }, "patch1"},
        {"compressed build changed", [&] { flip(compressed); }, "exezurl"},
    };
    const QString saved = env.path("saved");
    // The site is copied once and restored with cp -a before every case, so each change starts
    // from the state as published.
    ASSERT_EQ(QProcess::execute("cp", {"-a", site, saved}), 0);
    for (const Case &c : cases) {
        ASSERT_EQ(QProcess::execute("rm", {"-rf", site}), 0);
        ASSERT_EQ(QProcess::execute("cp", {"-a", saved, site}), 0);
        c.change();
        const ToolRun run = Tool(KESTRO_PUBLISH, {"--verify", site, "--key-pub", publicKey});
        if (*c.says) {
            EXPECT_NE(run.exitCode, 0) << c.name;
            EXPECT_TRUE(run.err.contains(c.says)) << c.name << ": " << run.err.toStdString();
        } else {
            EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err.toStdString();
        }
    }
}

// The site as nginx serves it with the shipped locations, over HTTPS.
TEST_F(SiteTest, NginxServesTheSiteAsLaunchersNeedIt)
{
    test::NginxServer nginx(site);
    ASSERT_TRUE(nginx.start()) << nginx.error().toStdString();
    // baseUrl is pointed at the server before publishing, so the object URLs in the manifest name
    // it.
    baseUrl = QString::fromStdString(nginx.url("/"));
    ASSERT_EQ(Publish(0).exitCode, 0);
    const QString ca = nginx.caFile();

    // The manifest and its signature, with or without a query, must be sent with no-cache and
    // without an ETag or Last-Modified header.
    for (const char *path : {"/version.txt?rand=42", "/version.txt.sig"}) {
        const test::HttpAnswer answer = test::HttpsGet(nginx.url(path), ca);
        EXPECT_EQ(answer.status, 200) << path << answer.error;
        EXPECT_EQ(answer.header("cache-control"), "no-cache") << path;
        EXPECT_FALSE(answer.has("etag")) << path;
        EXPECT_FALSE(answer.has("last-modified")) << path;
    }
    // Rewritten within the same second at the same size: a conditional request still gets
    // the new bytes.
    const QByteArray first = TempEnv::ReadFile(site + "/version.txt");
    QByteArray second = first;
    second.replace("serial=1", "serial=2");
    TempEnv::WriteFile(site + "/version.txt", second);
    // A date a day ahead and If-None-Match * would each let a server answer 304. The test expects
    // 200 with the new bytes.
    const test::HttpAnswer again = test::HttpsGet(
        nginx.url("/version.txt"), ca,
        {"If-Modified-Since: " + QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::RFC2822Date).toStdString(),
         "If-None-Match: *"});
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(QByteArray::fromStdString(again.body), second);

    const std::string object = "/objects/" + Value("exeurl").section('/', -1).toStdString();
    const QByteArray bytes = Object(Value("exeurl"));
    const test::HttpAnswer whole = test::HttpsGet(nginx.url(object), ca);
    EXPECT_EQ(whole.status, 200);
    // Objects are named by their content, so they may be cached for a year as immutable. Byte
    // ranges must be served with 206 and the matching Content-Range.
    EXPECT_EQ(whole.header("cache-control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(QByteArray::fromStdString(whole.body), bytes);
    const test::HttpAnswer part = test::HttpsGet(nginx.url(object), ca, {"Range: bytes=1000-1999"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header("content-range"), "bytes 1000-1999/" + std::to_string(bytes.size()));
    EXPECT_EQ(QByteArray::fromStdString(part.body), bytes.mid(1000, 1000));

    // Nothing else is there: not the history, not a listing, not a half-uploaded file, and
    // a missing object's 404 is not kept by caches.
    TempEnv::WriteFile(site + "/objects/.upload.tmp", "partial");
    for (const char *path : {"/", "/history/version-1.txt", "/objects/", "/objects/.upload.tmp", "/version.txt.tmp",
                             "/objects/0000000000000000000000000000000000000000000000000000000000000000"}) {
        const test::HttpAnswer answer = test::HttpsGet(nginx.url(path), ca);
        EXPECT_EQ(answer.status, 404) << path;
        EXPECT_FALSE(answer.has("cache-control")) << path;
    }
    // The last 11 log lines are this test's requests: two for the manifest and signature, one
    // conditional, one whole object, one range and six refused paths. The range request is
    // therefore the fifth, index 4, logged with 206, 1000 bytes and its Range header.
    const QStringList log = nginx.accessLog(11);
    ASSERT_EQ(log.size(), 11) << log.join('\n').toStdString();
    EXPECT_EQ(log[4], QString("GET %1 206 1000 \"bytes=1000-1999\"").arg(QString::fromStdString(object)));
}

} // namespace
