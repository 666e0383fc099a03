/*
 * Tests for DownloadManifest and the signed manifest store against a local HTTP server. The plain
 * suite runs every answer twice, over an existing copy and into an empty folder. A copy may be
 * replaced only by a complete 200 answer that has an [update] section. The error must agree with
 * the result, the seen status must be reported, and no temporary file may remain. The signed suite
 * stores serial 5 through AcceptManifest, fetches a text and its .sig with one query, and checks
 * the verdict, what LoadManifest returns and the highest accepted serial.
 */
#include "update/download/manifestdownload.h"

#include "update/manifest/signature.h"

#include "support/localserver.h"
#include "support/tempenv.h"

#include <QFileInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <set>

using namespace kestro;

namespace {

// Minimal manifests told apart by exever, so reading the copy shows which one is on disk.
const char kOld[] = "[update]\nexever=old\n";
const char kFresh[] = "[update]\nexever=fresh\n";

enum class Expect { Fresh, Old, Empty };

struct DownloadCase {
    const char *name;
    test::LocalServer::Handler handler; // serves /qanto/version.txt; none: nothing listens
    Expect expect;
    long status; // HTTP status seen, 0 for none
};

// Status and a text/plain body in one call.
void Serve(httplib::Response &res, int status, const std::string &body)
{
    res.status = status;
    res.set_content(body, "text/plain");
}

// Redirects are followed only to http; a redirect to a file URL stops with its 302. Status 0 marks
// a server nothing answered. A body over the size limit or cut short is refused even when its
// start is a valid manifest.
const DownloadCase kCases[] = {
    {"ok", [](auto &, auto &res) { Serve(res, 200, kFresh); }, Expect::Fresh, 200},
    // Answers with 200 that are no manifest: the kept copy is worth more than empty URLs.
    {"emptyBody", [](auto &, auto &res) { Serve(res, 200, ""); }, Expect::Old, 200},
    {"captivePortalPage",
     [](auto &, auto &res) { Serve(res, 200, "<html><body>Sign in to the hotel network [free]</body></html>"); },
     Expect::Old, 200},
    {"otherSectionOnly", [](auto &, auto &res) { Serve(res, 200, "[updates]\nexever=x\n"); }, Expect::Old, 200},
    {"redirected", [](auto &, auto &res) { res.set_redirect("/fresh.txt"); }, Expect::Fresh, 200},
    {"notFoundPage", [](auto &, auto &res) { Serve(res, 404, "<html>[update]\nexever=page</html>"); }, Expect::Old,
     404},
    {"serverError", [](auto &, auto &res) { Serve(res, 500, "oops"); }, Expect::Old, 500},
    {"redirectToLocalFile", [](auto &, auto &res) { res.set_redirect("file:///etc/hostname"); }, Expect::Old, 302},
    {"cutMidBody",
     [](auto &, auto &res) {
         // Announces 1000 bytes but sends only kFresh, a whole manifest, which must still be
         // refused because the length was never reached.
         res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink &sink) {
             sink.write(kFresh, sizeof kFresh - 1);
             return false; // the connection drops before the announced length
         });
     },
     Expect::Old, 200},
    {"tooLarge", [](auto &, auto &res) { Serve(res, 200, std::string(kFresh) + std::string(2 << 20, ';')); },
     Expect::Old, 200},
    {"deadServer", nullptr, Expect::Old, 0},
};

class ManifestDownload : public testing::TestWithParam<DownloadCase> {};

TEST_P(ManifestDownload, ReplacesTheCopyOnlyWithACompleteAnswer)
{
    const DownloadCase &c = GetParam();
    TempEnv env;
    const QString local = env.path("data/version.txt");
    // The second round makes the folder itself, because no copy is written there.
    for (const bool hadCopy : {true, false}) {
        // Clears the first round's result so the second starts with no file.
        QFile::remove(local);
        if (hadCopy)
            TempEnv::WriteFile(local, kOld);
        else
            QDir().mkpath(env.path("data"));

        // A new server per round, so its unexpected list covers that round only.
        test::LocalServer server;
        if (c.handler)
            server.handle("/qanto/version.txt", c.handler);
        // Target of the redirected row, a relative path on the same server.
        server.handle("/fresh.txt", [](auto &, auto &res) { Serve(res, 200, kFresh); });
        // The query must not keep the path from matching; the dead-server row points at a port
        // nobody listens on.
        const QString url = c.handler ? server.url("/qanto/version.txt?rand=7")
                                      : QString("http://127.0.0.1:%1/qanto/version.txt").arg(test::DeadPort());
        const ManifestDownloadResult r = DownloadManifest(url, local);

        EXPECT_EQ(r.replaced, c.expect != Expect::Old);
        // An error is reported exactly when nothing was replaced.
        EXPECT_EQ(r.error.isEmpty(), r.replaced) << r.error.toStdString();
        EXPECT_EQ(r.httpStatus, c.status);
        // Every request hit a registered path.
        EXPECT_TRUE(server.unexpected().empty());
        switch (c.expect) {
        case Expect::Fresh: EXPECT_EQ(TempEnv::ReadFile(local), kFresh); break;
        case Expect::Empty:
            EXPECT_TRUE(QFileInfo::exists(local));
            EXPECT_EQ(TempEnv::ReadFile(local), "");
            break;
        case Expect::Old:
            if (hadCopy)
                EXPECT_EQ(TempEnv::ReadFile(local), kOld);
            else
                EXPECT_FALSE(QFileInfo::exists(local));
            break;
        }
        // No temporary file is left beside the copy.
        EXPECT_EQ(QDir(env.path("data")).entryList(QDir::Files | QDir::Hidden).size(),
                  QFileInfo::exists(local) ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ManifestDownload, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The handler sleeps 2 s against a 200 ms limit, so the call must give up and leave the old copy
// as it was.
TEST(ManifestDownloadLimits, ASilentServerIsLeftAfterTheTransferTimeout)
{
    TempEnv env;
    const QString local = env.path("version.txt");
    TempEnv::WriteFile(local, kOld);
    test::LocalServer server;
    server.handle("/slow", [](auto &, auto &res) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        Serve(res, 200, kFresh);
    });
    ManifestDownloadOptions options;
    options.transferTimeoutMs = 200;
    const ManifestDownloadResult r = DownloadManifest(server.url("/slow"), local, options);
    EXPECT_FALSE(r.replaced);
    EXPECT_FALSE(r.error.isEmpty());
    EXPECT_EQ(TempEnv::ReadFile(local), kOld);
}

TEST(ManifestDownloadLimits, OnlyHttpAndHttps)
{
    TempEnv env;
    const QString local = env.path("version.txt");
    TempEnv::WriteFile(env.path("other.txt"), kFresh);
    // The file holds a valid manifest, yet a file URL must not create a copy.
    const ManifestDownloadResult r = DownloadManifest("file://" + env.path("other.txt"), local);
    EXPECT_FALSE(r.replaced);
    EXPECT_FALSE(QFileInfo::exists(local));
}

// ---- Signed manifests ---------------------------------------------------------------------

QByteArray SignedText(int serial, const char *loginweb = "http://h/login")
{
    // CRLF lines with a fixed exever and a given serial; loginweb varies so two texts with the
    // same serial still differ.
    return QByteArray("[update]\r\nexever=00000000000000000000000000000000\r\nloginweb=") + loginweb +
           "\r\nserial=" + QByteArray::number(serial) + "\r\n";
}

std::string SignatureOf(const QByteArray &text, const std::vector<unsigned char> &secretKey)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.constData());
    return Signature::EncodeBase64(Signature::Sign({bytes, static_cast<size_t>(text.size())}, secretKey)) + "\n";
}

struct SignedCase {
    const char *name;
    QByteArray text;           // served as version.txt
    const char *signedText;    // what the signature covers: nullptr for text itself
    bool otherKey = false;     // signed with a key the launcher does not trust
    bool signatureMissing = false;
    quint64 buildSerial = 0;   // the running build's serial
    // Accepted by default.
    ManifestVerdict verdict = ManifestVerdict::Accepted;
};

// Serials are measured against the stored 5 or the build serial, whichever is higher. Examples: 6
// and an equal 5 pass, 4 fails, and with a build of 7, 6 fails and 7 passes. Altered text or a
// foreign key gives BadSignature, a missing .sig gives Unsigned, and "7a" counts as no serial.
const SignedCase kSigned[] = {
    {"newerSerial", SignedText(6), nullptr},
    {"sameSerial", SignedText(5, "http://h/login2"), nullptr},
    {"olderSerial", SignedText(4), nullptr, false, false, 0, ManifestVerdict::OlderSerial},
    {"newerSerialBelowTheBuild", SignedText(6), nullptr, false, false, 7, ManifestVerdict::OlderSerial},
    {"serialOfTheBuild", SignedText(7), nullptr, false, false, 7},
    {"loginwebChangedAfterSigning", SignedText(6, "http://evil/login"), "[update]\r\nloginweb=http://h/login\r\n",
     false, false, 0, ManifestVerdict::BadSignature},
    {"otherKey", SignedText(6), nullptr, true, false, 0, ManifestVerdict::BadSignature},
    {"signatureMissing", SignedText(6), nullptr, false, true, 0, ManifestVerdict::Unsigned},
    {"noSection", "[other]\r\nserial=9\r\nloginweb=http://h/x\r\n", nullptr, false, false, 0,
     ManifestVerdict::NoSection},
    {"noSerial", "[update]\r\nloginweb=http://h/x\r\n", nullptr, false, false, 0, ManifestVerdict::NoSerial},
    {"serialNotANumber", "[update]\r\nserial=7a\r\n", nullptr, false, false, 0, ManifestVerdict::NoSerial},
};

class SignedManifestDownload : public testing::TestWithParam<SignedCase> {};

// The data folder holds an accepted copy with serial 5; a fetched pair replaces it only when
// it verifies, has its section and a serial not below 5. Both files are asked for with the
// same query.
TEST_P(SignedManifestDownload, ReplacesTheCopyOnlyWithAVerifiedNewerManifest)
{
    const SignedCase &c = GetParam();
    TempEnv env;
    // Only keys.publicKey is trusted; other signs the foreign-key row.
    const Signature::KeyPair keys = Signature::GenerateKeyPair(), other = Signature::GenerateKeyPair();
    const QString key = QString::fromStdString(Signature::EncodeBase64(keys.publicKey));
    // Record, text and signature paths all come from the one path given.
    const ManifestFiles files = ManifestFiles::At(env.path("data/version.txt"));
    QDir().mkpath(env.path("data"));
    const QByteArray accepted = SignedText(5);
    // Seeds the store with serial 5 directly, without a download.
    ASSERT_EQ(AcceptManifest(files, accepted, QByteArray::fromStdString(SignatureOf(accepted, keys.secretKey)), key),
              ManifestVerdict::Accepted);
    // One record; the old layout's files are not written.
    EXPECT_TRUE(QFileInfo::exists(files.record));
    EXPECT_FALSE(QFileInfo::exists(files.text));
    EXPECT_FALSE(QFileInfo::exists(files.signature));

    // For the tampered row the signature covers other text than is served.
    const QByteArray covered = c.signedText ? QByteArray(c.signedText) : c.text;
    test::LocalServer server;
    server.handle("/qanto/version.txt", [&](auto &, auto &res) { Serve(res, 200, c.text.toStdString()); });
    // The .sig request is still made in this row, since two requests are asserted below.
    if (c.signatureMissing)
        server.missing("/qanto/version.txt.sig");
    else
        server.handle("/qanto/version.txt.sig", [&](auto &, auto &res) {
            Serve(res, 200, SignatureOf(covered, c.otherKey ? other.secretKey : keys.secretKey));
        });
    ManifestDownloadOptions options;
    options.publicKey = key;
    options.buildSerial = c.buildSerial;
    const ManifestDownloadResult r = DownloadManifest(server.url("/qanto/version.txt?rand=7"), files.text, options);

    const bool accept = c.verdict == ManifestVerdict::Accepted;
    EXPECT_EQ(r.replaced, accept) << r.error.toStdString();
    // With no .sig, only the result is checked, not the verdict.
    if (!c.signatureMissing) {
        EXPECT_EQ(r.verdict, c.verdict) << r.error.toStdString();
    }
    // The kept copy verifies in every row: a refused fetch leaves serial 5, an accepted one is the
    // new text.
    const LoadedManifest loaded = LoadManifest(files, key);
    EXPECT_TRUE(loaded.verified);
    EXPECT_EQ(loaded.manifest, UpdateManifest::Parse(accept ? c.text : accepted));
    // serialOfTheBuild leaves 7 as the highest; olderSerial leaves 5.
    EXPECT_EQ(HighestAcceptedSerial(files, key), accept ? UpdateManifest::Parse(c.text).serial.toULongLong() : 5u);

    const auto seen = server.requests();
    // Both text and signature are fetched with rand=7, even when the text is then refused.
    ASSERT_EQ(seen.size(), 2u);
    std::set<std::string> paths;
    for (const auto &request : seen) {
        paths.insert(request.path);
        EXPECT_EQ(request.query, "rand=7");
    }
    EXPECT_EQ(paths, (std::set<std::string>{"/qanto/version.txt", "/qanto/version.txt.sig"}));
}

INSTANTIATE_TEST_SUITE_P(Manifests, SignedManifestDownload, testing::ValuesIn(kSigned),
                         [](const auto &info) { return std::string(info.param.name); });

// A copy with no signature beside it (as written without a key), or one changed on disk,
// is not used once the channel has a key: none of its URLs reach the launcher.
TEST(SignedManifestStore, AnUnverifiedCopyReadsAsEmpty)
{
    TempEnv env;
    const Signature::KeyPair keys = Signature::GenerateKeyPair();
    const QString key = QString::fromStdString(Signature::EncodeBase64(keys.publicKey));
    const ManifestFiles files = ManifestFiles::At(env.path("data/version.txt"));
    // Only the text, with no signature and no record.
    TempEnv::WriteFile(files.text, SignedText(3));
    EXPECT_FALSE(LoadManifest(files, key).verified);
    EXPECT_EQ(LoadManifest(files, key).manifest, UpdateManifest{});
    EXPECT_EQ(LoadManifest(files, {}).manifest.loginweb, "http://h/login"); // no key: as it stands

    // With a matching signature beside it, the text verifies.
    TempEnv::WriteFile(files.signature, QByteArray::fromStdString(SignatureOf(SignedText(3), keys.secretKey)));
    EXPECT_TRUE(LoadManifest(files, key).verified);
    // Changing the text after signing makes it fail and read as empty again.
    TempEnv::WriteFile(files.text, SignedText(3, "http://evil/login"));
    EXPECT_FALSE(LoadManifest(files, key).verified);
    EXPECT_EQ(LoadManifest(files, key).manifest.loginweb, "");
    // An unverified copy counts for no serial, so the highest is 0.
    EXPECT_EQ(HighestAcceptedSerial(files, key), 0u);
}

} // namespace
