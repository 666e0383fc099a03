// The operator tools as an operator runs them: real processes, real files.
#include "update/download/updatedownload.h"
#include "update/install/md5checksum.h"
#include "update/manifest/buildserial.h"
#include "update/manifest/manifeststore.h"
#include "update/manifest/signature.h"
#include "update/manifest/updatemanifest.h"

#include "support/localserver.h"
#include "support/tempenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace kestro;

namespace {

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a tool binary and waits up to 60 seconds. A process that does not exit normally reports -1,
// so no case can pass by crashing. Both output streams are kept for the message checks.
ToolRun Tool(const char *program, const QStringList &args)
{
    QProcess process;
    process.start(QString::fromUtf8(program), args);
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

QString LastLine(const QString &text)
{
    // keygen prints the public key as its last line. Trimming first drops the trailing newline, so
    // the split does not end on an empty string.
    return text.trimmed().split('\n').last().trimmed();
}

class ToolsTest : public testing::Test {
protected:
    // Every test starts with an executable of 300000 bytes of 0x7f followed by a short text, empty
    // keys and site folders, and a fresh channel key from keygen. publicKey keeps what keygen
    // printed.
    void SetUp() override
    {
        TempEnv::WriteFile(exe, QByteArray(300000, '\x7f') + "new launcher");
        QDir().mkpath(env.path("keys"));
        QDir().mkpath(env.path("site"));
        const ToolRun keygen = Tool(KESTRO_KEYGEN, {key});
        ASSERT_EQ(keygen.exitCode, 0) << keygen.err.toStdString();
        publicKey = LastLine(keygen.out);
    }

    // Writes path and path + ".sig" signed with the channel's key (or secretKey).
    void WriteSigned(const QString &path, const QByteArray &text, std::vector<unsigned char> secretKey = {})
    {
        // With no key given, the channel's own secret key is read back from the key file, so the
        // signature verifies under publicKey. Callers pass another key to produce a signature the
        // tools must refuse.
        if (secretKey.empty())
            secretKey = *Signature::DecodeBase64(TempEnv::ReadFile(key).trimmed().toStdString());
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.constData());
        TempEnv::WriteFile(path, text);
        // The .sig file holds the base64 signature of text's exact bytes, followed by a newline.
        TempEnv::WriteFile(path + ".sig", QByteArray::fromStdString(Signature::EncodeBase64(Signature::Sign(
                                                  {bytes, static_cast<size_t>(text.size())}, secretKey))) +
                                              "\n");
    }

    ToolRun Publish(const QStringList &extra = {})
    {
        // Each run publishes exe to out with the channel key and exeUrl. Extra options come after
        // these.
        return Tool(KESTRO_PUBLISH, QStringList{"--exe", exe, "--key", key, "--exe-url", exeUrl, "-o", out} + extra);
    }

    TempEnv env;
    QString exe = env.path("build/rover");
    QString key = env.path("keys/channel.key");
    QString out = env.path("site/version.txt");
    QString exeUrl = "http://127.0.0.1:8777/updates/mirelo/qanto/rover";
    QString publicKey;
};

TEST_F(ToolsTest, KeygenWritesAPrivateKeyAndPrintsOnlyThePublicOne)
{
    struct stat info {};
    // keygen must create the key file with mode 0600.
    ASSERT_EQ(::stat(key.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // stdout's last line must decode to kPublicKeyBytes bytes and equal the public half derived
    // from the stored secret.
    const auto decoded = Signature::DecodeBase64(publicKey.toStdString());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), Signature::kPublicKeyBytes);

    const QByteArray secretText = TempEnv::ReadFile(key).trimmed();
    const auto secret = Signature::DecodeBase64(secretText.toStdString());
    ASSERT_TRUE(secret);
    EXPECT_EQ(Signature::PublicKeyOf(*secret), *decoded);

    // A second run never replaces the key, and says why.
    const ToolRun again = Tool(KESTRO_KEYGEN, {key});
    // The refusal must exit nonzero with "exists" on stderr, must not print the secret even while
    // failing, and must leave the file unchanged.
    EXPECT_NE(again.exitCode, 0);
    EXPECT_TRUE(again.err.contains("exists"));
    EXPECT_FALSE(again.out.contains(QString::fromLatin1(secretText)));
    EXPECT_EQ(TempEnv::ReadFile(key).trimmed(), secretText);

    // A link, even one to nothing, is never written through or replaced.
    const QString link = env.path("keys/link.key");
    // The link points at a file that does not exist. keygen must fail rather than create
    // nowhere.key through it, and the link itself must survive.
    ASSERT_TRUE(QFile::link(env.path("keys/nowhere.key"), link));
    EXPECT_NE(Tool(KESTRO_KEYGEN, {link}).exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(env.path("keys/nowhere.key")));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST_F(ToolsTest, KeygenErrors)
{
    const std::pair<const char *, QStringList> cases[] = {
        {"no argument", {}},
        {"two arguments", {env.path("a.key"), env.path("b.key")}},
        {"folder missing", {env.path("missing/folder/a.key")}},
        {"an option", {"--help"}},
    };
    // Every bad command line must fail with a message. The checks after the loop show that the
    // failed runs created neither key files nor the missing folder.
    for (const auto &[name, args] : cases) {
        const ToolRun run = Tool(KESTRO_KEYGEN, args);
        EXPECT_NE(run.exitCode, 0) << name;
        EXPECT_FALSE(run.err.isEmpty()) << name;
    }
    EXPECT_FALSE(QFileInfo::exists(env.path("a.key")));
    EXPECT_FALSE(QFileInfo::exists(env.path("missing")));
}

TEST_F(ToolsTest, PublishedManifestReadsBackAndVerifies)
{
    // The --from manifest is signed with the channel key but carries a stale exever and an exesig
    // line. Publish must recompute exever, size and SHA-256 from the exe, keep the pages it is not
    // told to change, and drop exesig.
    WriteSigned(env.path("old.txt"), "[update]\nexever=0123\nloginweb=http://old/login\noffweb=http://old/off\n"
                                     "chaweb=http://old/pay\ncusweb=http://old/help\nbbsweb=http://old/bbs\n"
                                     "noticeweb=http://old/notice\nexesig=stale\n");
    const ToolRun run = Publish(
        {"--from", env.path("old.txt"), "--official", "http://new/off", "--notice", "http://new/notice?a=1&b=\"2\""});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    const UpdateManifest manifest = UpdateManifest::Read(out);
    EXPECT_EQ(manifest.exever, CMD5Checksum::DigestFile(exe));
    EXPECT_EQ(manifest.exeurl, exeUrl);
    EXPECT_EQ(manifest.loginweb, "http://old/login");
    EXPECT_EQ(manifest.offweb, "http://new/off");
    EXPECT_EQ(manifest.chaweb, "http://old/pay");
    EXPECT_EQ(manifest.cusweb, "http://old/help");
    EXPECT_EQ(manifest.bbsweb, "http://old/bbs");
    EXPECT_EQ(manifest.noticeweb, "http://new/notice?a=1&b=\"2\"");
    const QByteArray bytes = TempEnv::ReadFile(exe);
    EXPECT_EQ(manifest.exesize, QString::number(bytes.size()));
    EXPECT_EQ(manifest.exesha256,
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    // old.txt has no serial line and no manifest exists at out yet, so the first serial is 1.
    EXPECT_EQ(manifest.serial, "1");
    EXPECT_FALSE(TempEnv::ReadFile(out).contains("exesig"));
    // The signature covers the file's exact bytes, as the launcher checks it.
    EXPECT_EQ(CheckSignedManifest(TempEnv::ReadFile(out), TempEnv::ReadFile(out + ".sig"), publicKey, 1),
              ManifestVerdict::Accepted);
    // The secret key text must never appear on stdout.
    EXPECT_FALSE(run.out.contains(QString::fromLatin1(TempEnv::ReadFile(key).trimmed())));

    // Without --from, pages not given stay empty; the serial follows the manifest at OUT.
    const ToolRun bare = Publish({"--forum", "http://new/bbs"});
    ASSERT_EQ(bare.exitCode, 0) << bare.err.toStdString();
    const UpdateManifest second = UpdateManifest::Read(out);
    EXPECT_EQ(second.bbsweb, "http://new/bbs");
    EXPECT_EQ(second.loginweb, "");
    EXPECT_EQ(second.serial, "2");
    EXPECT_EQ(CheckSignedManifest(TempEnv::ReadFile(out), TempEnv::ReadFile(out + ".sig"), publicKey, 2),
              ManifestVerdict::Accepted);

    // A serial given on the command line must be above the previous one (a roll-back).
    EXPECT_EQ(Publish({"--serial", "40"}).exitCode, 0);
    // The next loop needs the current serial to be 40.
    EXPECT_EQ(UpdateManifest::Read(out).serial, "40");
    const QByteArray before = TempEnv::ReadFile(out), beforeSig = TempEnv::ReadFile(out + ".sig");
    // 40 equals the current serial, 39 is below it, and x is not a number. Each must fail naming
    // --serial and leave the manifest and its signature byte for byte as they were.
    for (const char *serial : {"40", "39", "x"}) {
        const ToolRun refused = Publish({"--serial", serial});
        EXPECT_NE(refused.exitCode, 0) << serial;
        EXPECT_TRUE(refused.err.contains("--serial")) << refused.err.toStdString();
        EXPECT_EQ(TempEnv::ReadFile(out), before);
        EXPECT_EQ(TempEnv::ReadFile(out + ".sig"), beforeSig);
    }
}

// --verify checks a published folder as the launcher will.
TEST_F(ToolsTest, VerifyChecksAPublishedFolder)
{
    // Publish writes only the manifest. The exe is then copied into the site under the name exeUrl
    // ends with, so --verify has the build the manifest describes.
    ASSERT_EQ(Publish().exitCode, 0);
    const QString site = env.path("site");
    ASSERT_TRUE(QFile::copy(exe, site + "/rover"));
    TempEnv::WriteFile(env.path("keys/public.txt"), publicKey.toLatin1() + "\n");
    const QByteArray text = TempEnv::ReadFile(out);
    const QByteArray exeBytes = TempEnv::ReadFile(exe);
    // A fresh key pair's public half, well formed but not the channel's key.
    const QString otherKey = QString::fromStdString(Signature::EncodeBase64(Signature::GenerateKeyPair().publicKey));

    struct Case {
        const char *name;
        std::function<void()> change;
        QString keyPub;
        const char *says; // empty: passes
    };
    const Case cases[] = {
        {"good, key as text", [] {}, publicKey, ""},
        {"good, key in a file", [] {}, env.path("keys/public.txt"), ""},
        {"other key", [] {}, otherKey, "signature"},
        {"not a key", [] {}, "c2hvcnQ=", "public key"},
        {"text changed", [&] { TempEnv::WriteFile(out, QByteArray(text).replace("rover", "r0ver")); }, publicKey,
         "signature"},
        {"signature missing", [&] { QFile::remove(out + ".sig"); }, publicKey, ".sig"},
        {"exe changed", [&] { TempEnv::WriteFile(site + "/rover", exeBytes + "x"); }, publicKey, "SHA-256"},
    };
    for (const Case &c : cases) {
        // Each case republishes with serial 10 plus its index (&c - cases), because a serial must
        // rise on every run.
        ASSERT_EQ(Publish({"--serial", QString::number(&c - cases + 10)}).exitCode, 0);
        // The build copy is restored each time, because the exe-changed case rewrote it.
        TempEnv::WriteFile(site + "/rover", exeBytes);
        c.change();
        const ToolRun run = Tool(KESTRO_PUBLISH, {"--verify", site, "--key-pub", c.keyPub});
        // A non-empty says means the run must fail and stderr must contain that text. Otherwise
        // the run must pass and report a match.
        if (*c.says) {
            EXPECT_NE(run.exitCode, 0) << c.name;
            EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << c.name << ": " << run.err.toStdString();
        } else {
            EXPECT_EQ(run.exitCode, 0) << c.name << ": " << run.err.toStdString();
            EXPECT_TRUE(run.out.contains("match")) << run.out.toStdString();
        }
    }
}

// Nothing the tool reads is trusted: a --from not signed by the key, a serial that would
// wrap, a build that would refuse its own manifest, a folder put back to an older serial.
TEST_F(ToolsTest, PublishRefusesWhatItCannotTrust)
{
    const Signature::KeyPair stranger = Signature::GenerateKeyPair();
    const QByteArray from = "[update]\nloginweb=http://good/login\nserial=7\n";
    // The largest unsigned 64-bit value. Adding one to it would wrap.
    const QString max = "18446744073709551615";
    const QString carrying = env.path("build/rover-50");
    // A build whose serial field holds 50, padded with 5000 bytes on each side. The cases below
    // try to publish it under serial 10.
    TempEnv::WriteFile(carrying, QByteArray(5000, '\x7f') + BuildSerialField(50) + QByteArray(5000, '\0'));

    struct Case {
        const char *name;
        std::function<void()> prepare;
        QStringList args; // after --key and -o
        const char *says;
    };
    const QString fromPath = env.path("online/version.txt");
    QDir().mkpath(env.path("online"));
    const Case cases[] = {
        {"from without its signature", [&] { TempEnv::WriteFile(fromPath, from); QFile::remove(fromPath + ".sig"); },
         {"--from", fromPath}, ".sig"},
        {"from signed by another key", [&] { WriteSigned(fromPath, from, stranger.secretKey); },
         {"--from", fromPath}, "not taken"},
        {"from changed on the mirror",
         [&] {
             WriteSigned(fromPath, from);
             // The signature stays made for the old bytes while the text changes underneath it.
             TempEnv::WriteFile(fromPath, QByteArray(from).replace("good", "evil"));
         },
         {"--from", fromPath}, "not taken"},
        {"from at the last serial", [&] { WriteSigned(fromPath, "[update]\nserial=" + max.toLatin1() + "\n"); },
         {"--from", fromPath}, "wrap"},
        {"output at the last serial",
         [&] { TempEnv::WriteFile(out, "[update]\nserial=" + max.toLatin1() + "\n"); QFile::remove(out + ".sig"); },
         {}, "wrap"},
        {"build carries a higher serial", [] {}, {"--exe", carrying, "--serial", "10"}, "build serial 50"},
        {"stamped build carries a higher serial", [] {},
         {"--exe", carrying, "--serial", "10", "--exe-out", env.path("site/rover")}, "build serial 50"},
        {"stamping a file without the field", [] {}, {"--exe-out", env.path("site/rover")}, "build-serial field"},
    };
    // Each case starts with neither out nor its .sig, so before is empty unless prepare wrote out.
    // A refused run must leave out as it was and create neither a .sig nor a stamped copy in the
    // site.
    for (const Case &c : cases) {
        QFile::remove(out);
        QFile::remove(out + ".sig");
        c.prepare();
        const QByteArray before = TempEnv::ReadFile(out);
        QStringList args{"--exe", exe, "--key", key, "--exe-url", exeUrl, "-o", out};
        args << c.args; // a later --exe replaces the first
        const ToolRun run = Tool(KESTRO_PUBLISH, args);
        EXPECT_NE(run.exitCode, 0) << c.name;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << c.name << ": " << run.err.toStdString();
        EXPECT_EQ(TempEnv::ReadFile(out), before) << c.name;
        EXPECT_FALSE(QFileInfo::exists(out + ".sig")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(env.path("site/rover"))) << c.name;
    }

    // The highest serial itself can be published once, by hand.
    EXPECT_EQ(Publish({"--serial", max}).exitCode, 0);
    // The maximum serial must be published exactly as given, not wrapped or refused.
    EXPECT_EQ(UpdateManifest::Read(out).serial, max);
}

// --exe-out: the published copy carries the manifest's serial, and the manifest describes
// that copy; --verify checks it, and the serial against the last one published.
TEST_F(ToolsTest, StampedBuildAndLastSerial)
{
    const QString build = env.path("build/rover-0");
    // The serial field is set to 0 and sits between 5000 bytes of padding on each side, so
    // stamping has exactly one field to find.
    const QByteArray original = QByteArray(5000, '\x7f') + BuildSerialField(0) + QByteArray(5000, '\0');
    TempEnv::WriteFile(build, original);
    const QString site = env.path("site");
    const ToolRun run =
        Tool(KESTRO_PUBLISH, {"--exe", build, "--key", key, "--exe-url", exeUrl, "--exe-out", site + "/rover",
                              "--serial", "12", "-o", out});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    // Stamping writes a copy. The source build stays unchanged, while the copy holds serial 12,
    // keeps the same size and is executable. The manifest's SHA-256 and MD5 describe the copy, not
    // the source.
    EXPECT_EQ(TempEnv::ReadFile(build), original);
    const QByteArray stamped = TempEnv::ReadFile(site + "/rover");
    EXPECT_EQ(FindBuildSerial(stamped), std::optional<quint64>(12));
    EXPECT_EQ(stamped.size(), original.size());
    EXPECT_TRUE(QFileInfo(site + "/rover").isExecutable());
    const UpdateManifest manifest = UpdateManifest::Read(out);
    EXPECT_EQ(manifest.exesha256,
              QString::fromLatin1(QCryptographicHash::hash(stamped, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(manifest.exever, CMD5Checksum::DigestFile(site + "/rover"));

    // Against published serial 12, a last serial of 11 or 12 passes. 13 would be a roll-back and x
    // is not a number; both must fail naming last-serial.
    const std::pair<const char *, const char *> lastSerials[] = {{"11", ""}, {"12", ""}, {"13", "last-serial"},
                                                                 {"x", "last-serial"}};
    for (const auto &[last, says] : lastSerials) {
        const ToolRun verify = Tool(KESTRO_PUBLISH, {"--verify", site, "--key-pub", publicKey, "--last-serial", last});
        if (*says) {
            EXPECT_NE(verify.exitCode, 0) << last;
            EXPECT_TRUE(verify.err.contains(says)) << last << ": " << verify.err.toStdString();
        } else {
            EXPECT_EQ(verify.exitCode, 0) << last << ": " << verify.err.toStdString();
            EXPECT_TRUE(verify.out.contains("build serial 12")) << verify.out.toStdString();
        }
    }
}

// The whole chain: keygen, publish, and the worker fetching the file from a real server
// with the manifest's size and hash.
TEST_F(ToolsTest, WorkerAcceptsWhatPublishSigned)
{
    ASSERT_EQ(Publish().exitCode, 0);
    const UpdateManifest manifest = UpdateManifest::Read(out);
    const QByteArray bytes = TempEnv::ReadFile(exe);

    test::LocalServer server;
    // The server answers /rover with the exe's exact bytes, at least once.
    server.page("/rover", bytes.toStdString(), "application/octet-stream", test::LocalServer::Times::AtLeastOnce);
    env.set("no_proxy", "127.0.0.1");

    DownloadJob job;
    job.url = server.url("/rover?rand=7");
    QDir().mkpath(env.path("data"));
    job.filePath = env.path("data/rover.exe");
    // Size and hash come from the published manifest, so the download only finishes if publish
    // recorded the exe exactly.
    job.exesize = manifest.ExeSize();
    job.exesha256 = manifest.exesha256;
    std::vector<int> percents;
    DownloadSink sink{[&](const DownloadProgress &report) { percents.push_back(report.percent); }, {}};
    EXPECT_EQ(UpdateDownloadProc(job, sink), DownloadEnd::Finished);

    ASSERT_FALSE(percents.empty());
    // The last progress report must reach 100, and the saved file must equal the published bytes.
    EXPECT_EQ(percents.back(), 100);
    EXPECT_EQ(TempEnv::ReadFile(job.filePath), bytes);
}

TEST_F(ToolsTest, PublishErrorsWriteNothing)
{
    TempEnv::WriteFile(env.path("garbage.key"), "not a key at all\n");
    QByteArray damaged = TempEnv::ReadFile(key);
    // The character is toggled between A and B, so exactly one byte changes whatever was there
    // before.
    damaged[60] = damaged[60] == 'A' ? 'B' : 'A'; // inside the public half
    TempEnv::WriteFile(env.path("damaged.key"), damaged);
    // 10000 bytes of A, far more than any key file holds. Publish must refuse it with a message
    // naming key.
    TempEnv::WriteFile(env.path("big.key"), QByteArray(10000, 'A'));
    // A URL long enough for the forum page to be refused as too long, reported as bbsweb.
    const QString longUrl = "http://127.0.0.1/" + QString(300, 'x');

    struct Case {
        const char *name;
        QStringList args;
        const char *says;
    };
    // The line-break case tries to put a second exever line into the manifest through loginweb. It
    // must be refused by the field's name. The --verify cases must refuse publish options and
    // require --key-pub.
    const Case cases[] = {
        {"missing exe", {"--exe", env.path("nope"), "--key", key, "--exe-url", exeUrl, "-o", out}, "nope"},
        {"exe is a folder", {"--exe", env.home(), "--key", key, "--exe-url", exeUrl, "-o", out}, "--exe"},
        {"missing key", {"--exe", exe, "--key", env.path("no.key"), "--exe-url", exeUrl, "-o", out}, "no.key"},
        {"garbage key", {"--exe", exe, "--key", env.path("garbage.key"), "--exe-url", exeUrl, "-o", out}, "key"},
        {"damaged key", {"--exe", exe, "--key", env.path("damaged.key"), "--exe-url", exeUrl, "-o", out}, "key"},
        {"huge key file", {"--exe", exe, "--key", env.path("big.key"), "--exe-url", exeUrl, "-o", out}, "key"},
        {"public key as key", {"--exe", exe, "--key", env.path("pub.key"), "--exe-url", exeUrl, "-o", out}, "key"},
        {"missing from",
         {"--exe", exe, "--key", key, "--exe-url", exeUrl, "--from", env.path("x.txt"), "-o", out},
         "x.txt"},
        {"no exe url", {"--exe", exe, "--key", key, "-o", out}, "--exe-url"},
        {"file exe url", {"--exe", exe, "--key", key, "--exe-url", "file:///etc/passwd", "-o", out}, "http"},
        {"no output", {"--exe", exe, "--key", key, "--exe-url", exeUrl}, "-o"},
        {"unknown option", {"--exe", exe, "--key", key, "--exe-url", exeUrl, "--bogus", "1", "-o", out}, "--bogus"},
        {"value missing", {"--exe", exe, "--key", key, "--exe-url", exeUrl, "-o"}, "-o"},
        {"line break",
         {"--exe", exe, "--key", key, "--exe-url", exeUrl, "--login", "http://a/\nexever=0", "-o", out},
         "loginweb"},
        {"too long", {"--exe", exe, "--key", key, "--exe-url", exeUrl, "--forum", longUrl, "-o", out}, "bbsweb"},
        {"verify with publish options", {"--verify", env.home(), "--key-pub", "x", "--exe", exe}, "--verify"},
        {"verify without key", {"--verify", env.home()}, "--key-pub"},
        {"output folder missing",
         {"--exe", exe, "--key", key, "--exe-url", exeUrl, "-o", env.path("missing/version.txt")},
         "missing"},
    };
    TempEnv::WriteFile(env.path("pub.key"), publicKey.toLatin1() + "\n");
    // out and its .sig are seeded with marker text, so each refused run can be shown to have left
    // both untouched.
    TempEnv::WriteFile(out, "previous manifest");
    TempEnv::WriteFile(out + ".sig", "previous signature");
    for (const Case &c : cases) {
        const ToolRun run = Tool(KESTRO_PUBLISH, c.args);
        EXPECT_NE(run.exitCode, 0) << c.name;
        EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << c.name << ": " << run.err.toStdString();
        EXPECT_EQ(TempEnv::ReadFile(out), "previous manifest") << c.name;
        EXPECT_EQ(TempEnv::ReadFile(out + ".sig"), "previous signature") << c.name;
    }
    // The output-folder-missing case must not create the folder.
    EXPECT_FALSE(QFileInfo::exists(env.path("missing")));
}

} // namespace
