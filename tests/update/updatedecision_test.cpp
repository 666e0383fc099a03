/*
 * Tests CheckForUpdate, which takes an UpdateDecisionEnv whose callbacks stand in for each side
 * effect: shortcut, manifest download, digest, copy, process start, sleep, message and quit. Each
 * test fills these callbacks to record or fake what happens, then checks the returned
 * UpdateDecision: its outcome, whether the running build counts as current, whether the manifest
 * was verified and which manifest fields were kept. Each manifest comes with a Base64 signature in
 * a .sig file beside it, made with a key generated in the test. Three tables cover the start
 * kinds, which manifests may lead to an update, and an unreachable server; two more tests cover
 * failed-build serials and IsOutdated.
 */
#include "update/install/updatedecision.h"

#include "base/gamekestroapp.h"
#include "base/language.h"
#include "base/utils.h"
#include "update/install/failedbuild.h"
#include "update/install/md5checksum.h"
#include "update/manifest/signature.h"

#include "support/tempenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kestro;

namespace {

// A v2 manifest naming exever and an update, and its signature line made with secretKey.
struct SignedManifest {
    QByteArray text;
    QByteArray signature;
};

// Signs the exact manifest bytes, so the text may not change after signing; the signature comes
// back as Base64 ready for the .sig file.
SignedManifest SignManifest(const QByteArray &text, const std::vector<unsigned char> &secretKey)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.constData());
    return {text, QByteArray::fromStdString(
                      Signature::EncodeBase64(Signature::Sign({bytes, static_cast<size_t>(text.size())}, secretKey)))};
}

// Builds the [update] section with the given exever and a fixed exeurl. The default tail adds size
// 1000, a 64-character sha256 and serial 7, a complete entry; the refusal table passes its own
// tail to drop or break single keys.
QByteArray UpdateText(const QString &exever, const QByteArray &more = "exesize=1000\nexesha256=" +
                                                                      QByteArray(64, 'a') + "\nserial=7\n")
{
    return "[update]\nexever=" + exever.toUtf8() + "\nexeurl=http://h/rover\n" + more;
}

// ---- The decision table, on recorded parts -------------------------------------------

enum class Module { Installed, InData, InDataOtherCase, Unreadable };
enum class Exever { Equal, Upper, Differ, Empty };

// args may hold $MODULE and $INSTALLED, which expand replaces with this run's paths; registry is
// what readInstalledPath answers.
struct DecisionCase {
    const char *name;
    std::vector<const char *> args; // $MODULE, $INSTALLED stand for the paths
    Module module;
    Exever exever;
    const char *registry;     // MRClient value
    // Each copyOver call returns the next entry, and any call past the end returns false. The rows
    // show that each failed copy is followed by a 1000 ms sleep, and after three failures the
    // UpdateFailed message is shown and the launcher quits, even though a fourth attempt would
    // have worked.
    std::vector<bool> copies; // result of each copy attempt, in order
    bool isCurrent;
    UpdateDecision::Outcome outcome;
    // Every run's records also begin with the shortcut and the download, which the test adds
    // itself.
    std::vector<const char *> events; // after the shortcut and the download
};

// The expected start record: the command line gives the installed path in quotes, and after the @
// comes the unquoted path, so a path with a space such as My Games stays one argument.
const char kStartInstalled[] = "start Kestro1.0 StartNewVersion \"$INSTALLED\" @ $INSTALLED";

// With the module as the only argument, the digest is always compared: a mismatch marks the build
// not current, an unreadable file gives DigestFailed, and a run from the data folder is not
// relaunched. StartNewVersion, or StartTempPathFile from outside the data folder, logs in without
// checking. StartTempPathFile from inside copies the module over the installed path, taken from
// the argument or, with two tokens, from readInstalledPath, then starts it and quits.
const DecisionCase kDecisions[] = {
    {"noArgumentEqual",
     {"$MODULE"},
     Module::Installed,
     Exever::Equal,
     "",
     {},
     true,
     UpdateDecision::Checked,
     {"digest $MODULE"}},
    {"noArgumentUpperCase",
     {"$MODULE"},
     Module::Installed,
     Exever::Upper,
     "",
     {},
     true,
     UpdateDecision::Checked,
     {"digest $MODULE"}},
    {"noArgumentDiffers",
     {"$MODULE"},
     Module::Installed,
     Exever::Differ,
     "",
     {},
     false,
     UpdateDecision::Checked,
     {"digest $MODULE"}},
    {"noArgumentEmptyExeverStillDigests",
     {"$MODULE"},
     Module::Installed,
     Exever::Empty,
     "",
     {},
     true,
     UpdateDecision::Checked,
     {"digest $MODULE"}},
    {"noArgumentUnreadableExecutable",
     {"$MODULE"},
     Module::Unreadable,
     Exever::Differ,
     "",
     {},
     true,
     UpdateDecision::DigestFailed,
     {"digest $MODULE"}},
    {"noArgumentFromDataFolder",
     {"$MODULE"},
     Module::InData,
     Exever::Differ,
     "$INSTALLED",
     {true},
     false,
     UpdateDecision::Checked,
     {"digest $MODULE"}},
    {"twoTokensOutside",
     {"Kestro1.0", "refresh"},
     Module::Installed,
     Exever::Differ,
     "$INSTALLED",
     {},
     true,
     UpdateDecision::LoginWithoutCheck,
     {}},
    {"threeTokensOutside",
     {"Kestro1.0", "StartNewVersion", "$INSTALLED"},
     Module::Installed,
     Exever::Differ,
     "",
     {},
     true,
     UpdateDecision::LoginWithoutCheck,
     {}},
    {"threeTokensDataFolderOtherCase",
     {"Kestro1.0", "StartTempPathFile", "$INSTALLED"},
     Module::InDataOtherCase,
     Exever::Differ,
     "",
     {true},
     true,
     UpdateDecision::LoginWithoutCheck,
     {}},
    {"twoTokensInsideFromRegistry",
     {"Kestro1.0", "StartTempPathFile"},
     Module::InData,
     Exever::Differ,
     "$INSTALLED",
     {true},
     true,
     UpdateDecision::Relaunched,
     {"registry", "copy $INSTALLED", kStartInstalled, "quit"}},
    {"twoTokensInsideNoRegistryValue",
     {"Kestro1.0", "StartTempPathFile"},
     Module::InData,
     Exever::Differ,
     "",
     {false, false, false},
     true,
     UpdateDecision::ReplaceFailed,
     {"registry", "copy ", "sleep 1000", "copy ", "sleep 1000", "copy ", "sleep 1000", "message $45", "quit"}},
    {"threeTokensInside",
     {"Kestro1.0", "StartTempPathFile", "$INSTALLED"},
     Module::InData,
     Exever::Differ,
     "",
     {true},
     true,
     UpdateDecision::Relaunched,
     {"copy $INSTALLED", kStartInstalled, "quit"}},
    {"fourTokensInside",
     {"Kestro1.0", "StartTempPathFile", "$INSTALLED", "extra"},
     Module::InData,
     Exever::Differ,
     "",
     {true},
     true,
     UpdateDecision::Relaunched,
     {"copy $INSTALLED", kStartInstalled, "quit"}},
    {"copySucceedsOnSecondAttempt",
     {"Kestro1.0", "StartTempPathFile", "$INSTALLED"},
     Module::InData,
     Exever::Differ,
     "",
     {false, true},
     true,
     UpdateDecision::Relaunched,
     {"copy $INSTALLED", "sleep 1000", "copy $INSTALLED", kStartInstalled, "quit"}},
    {"copyFailsThreeTimes",
     {"Kestro1.0", "StartTempPathFile", "$INSTALLED"},
     Module::InData,
     Exever::Differ,
     "",
     {false, false, false, true},
     true,
     UpdateDecision::ReplaceFailed,
     {"copy $INSTALLED", "sleep 1000", "copy $INSTALLED", "sleep 1000", "copy $INSTALLED", "sleep 1000", "message $45",
      "quit"}},
};

class Decision : public testing::TestWithParam<DecisionCase> {};

TEST_P(Decision, FollowsTheStartKind)
{
    const DecisionCase &c = GetParam();
    TempEnv env;
    const QString dataFolder = env.path("data/");
    const QString installed = env.path("opt/My Games/rover");
    QString module;
    // InDataOtherCase uses a folder whose name differs from data only in letter case, and its row
    // expects it to count as outside the data folder.
    switch (c.module) {
    case Module::Installed: module = installed; break;
    case Module::Unreadable: module = env.path("gone/rover"); break;
    case Module::InData: module = dataFolder + "rover-new"; break;
    case Module::InDataOtherCase: module = env.path("DATA/rover-new"); break;
    }
    // The unreadable case never writes its file, so the digest callback fails on it.
    if (c.module != Module::Unreadable)
        TempEnv::WriteFile(module, "the running executable");
    QDir().mkpath(dataFolder);
    // $45 becomes the UpdateFailed text, so message rows compare the exact words shown.
    auto expand = [&](QString s) {
        return s.replace("$MODULE", module)
            .replace("$INSTALLED", installed)
            .replace("$45", CLanguage::GetString(StringId::UpdateFailed));
    };
    // Equal and Upper use the module's real digest, so the Upper row shows the comparison ignores
    // letter case. Differ uses a fixed 32-character value, and the unreadable module has no digest
    // and gets the same fixed value.
    QString exever;
    if (c.module != Module::Unreadable) {
        const QString real = CMD5Checksum::DigestFile(module);
        switch (c.exever) {
        case Exever::Equal: exever = real; break;
        case Exever::Upper: exever = real.toUpper(); break;
        case Exever::Differ: exever = "0123456789abcdef0123456789abcdef"; break;
        case Exever::Empty: break;
        }
    } else {
        exever = "0123456789abcdef0123456789abcdef";
    }

    std::vector<std::string> events;
    auto log = [&events](const QString &e) { events.push_back(e.toStdString()); };
    size_t copyIndex = 0;

    UpdateDecisionEnv e;
    for (const char *a : c.args)
        e.args << expand(QString::fromUtf8(a));
    e.modulePath = module;
    e.dataFolder = dataFolder;
    e.manifestUrl = "http://127.0.0.1:1/updates/mirelo/qanto/version.txt";
    // Logging here shows in the table exactly when the stored installed path is consulted.
    e.readInstalledPath = [&] {
        log("registry");
        return expand(QString::fromUtf8(c.registry));
    };
    e.createDesktopShortcut = [&](const QString &exe) { log("shortcut " + exe); };
    // A fixed query keeps the expected URL stable; the expected text shows the callback receives
    // the manifest URL with a question mark appended.
    e.appendRandQuery = [](const QString &prefix) { return prefix + "rand=42"; };
    const Signature::KeyPair keys = Signature::GenerateKeyPair();
    e.publicKey = QString::fromStdString(Signature::EncodeBase64(keys.publicKey));
    // Signs the manifest per run with that run's exever and writes the signature beside it, as the
    // decision reads it.
    e.downloadManifest = [&](const QString &url, const QString &localPath) {
        log("download " + url);
        const SignedManifest m = SignManifest(UpdateText(exever), keys.secretKey);
        TempEnv::WriteFile(localPath + ".sig", m.signature);
        TempEnv::WriteFile(localPath, m.text);
        return true;
    };
    e.digest = [&](const QString &path) {
        log("digest " + path);
        return CMD5Checksum::DigestFile(path);
    };
    // The source must always be the running module; the return value follows the row's copies
    // list.
    e.copyOver = [&](const QString &source, const QString &target) {
        EXPECT_EQ(source, module);
        log("copy " + target);
        return copyIndex < c.copies.size() && c.copies[copyIndex++];
    };
    e.startProcess = [&](const QString &commandLine, const QString &app) { log("start " + commandLine + " @ " + app); };
    e.sleep = [&](int ms) { log(QString("sleep %1").arg(ms)); };
    e.showMessage = [&](const QString &text) { log("message " + text); };
    e.postQuit = [&] { log("quit"); };

    // Standard error is captured so the test can require a report only for an unreadable
    // executable.
    testing::internal::CaptureStderr();
    const UpdateDecision d = CheckForUpdate(e);
    const std::string stderrText = testing::internal::GetCapturedStderr();

    std::vector<std::string> expected = {
        ("shortcut " + module).toStdString(),
        "download http://127.0.0.1:1/updates/mirelo/qanto/version.txt?rand=42",
    };
    for (const char *ev : c.events)
        expected.push_back(expand(QString::fromUtf8(ev)).toStdString());
    EXPECT_EQ(events, expected);
    EXPECT_EQ(d.isCurrent, c.isCurrent);
    EXPECT_EQ(d.outcome, c.outcome);
    EXPECT_EQ(d.manifest.exever, exever);
    EXPECT_EQ(d.manifest.exeurl, "http://h/rover");
    // The downloaded manifest stays in the data folder as version.txt.
    EXPECT_EQ(TempEnv::ReadFile(dataFolder + "version.txt").isEmpty(), false);
    // Only an unreadable executable is reported, and it says which file and why.
    EXPECT_EQ(!stderrText.empty(), c.outcome == UpdateDecision::DigestFailed) << stderrText;
    if (c.outcome == UpdateDecision::DigestFailed) {
        EXPECT_NE(stderrText.find(module.toStdString()), std::string::npos) << stderrText;
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, Decision, testing::ValuesIn(kDecisions),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- What an update may start from ------------------------------------------------------

enum class Signing { Good, OtherKey, None, NoChannelKey };

// buildSerial is the running build's serial and defaults to 0, below every manifest serial in the
// table.
struct RefusalCase {
    const char *name;
    Signing signing;
    const char *more; // the keys after exeurl
    UpdateDecision::Outcome outcome;
    quint64 buildSerial = 0; // the running build's
};

const char kComplete[] = "exesize=1000\nexesha256=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n"
                         "serial=7\n";

// A manifest without exesize, with exesize 0, with an upper-case or short sha256, or with a serial
// below the running build is refused; a serial equal to the build's passes. A channel without a
// public key refuses the update but, unlike a bad or missing signature, still keeps the manifest's
// fields, as the exeurl check shows.
const RefusalCase kRefusals[] = {
    {"signedAndComplete", Signing::Good, kComplete, UpdateDecision::Checked},
    // Not verified, and nothing accepted before: no login page to show
    // (StringId::NetworkBusy, quit).
    {"signedByAnotherKey", Signing::OtherKey, kComplete, UpdateDecision::NoManifest},
    {"unsigned", Signing::None, kComplete, UpdateDecision::NoManifest},
    {"channelWithoutKey", Signing::NoChannelKey, kComplete, UpdateDecision::UpdateRefused},
    {"noExesize", Signing::Good, "exesha256=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n",
     UpdateDecision::UpdateRefused},
    {"zeroExesize", Signing::Good,
     "exesize=0\nexesha256=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n",
     UpdateDecision::UpdateRefused},
    {"upperCaseSha", Signing::Good,
     "exesize=1000\nexesha256=0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef\n",
     UpdateDecision::UpdateRefused},
    {"shortSha", Signing::Good, "exesize=1000\nexesha256=0123456789abcdef\n", UpdateDecision::UpdateRefused},
    // A signed manifest below the running build's serial offers an older build.
    {"serialBelowTheBuild", Signing::Good, kComplete, UpdateDecision::UpdateRefused, 8},
    {"serialOfTheBuild", Signing::Good, kComplete, UpdateDecision::Checked, 7},
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

// exever differs in every case: only a verified, complete manifest leads to the update dialog.
TEST_P(Refusal, AnUpdateStartsOnlyFromAVerifiedCompleteManifest)
{
    const RefusalCase &c = GetParam();
    TempEnv env;
    const QString dataFolder = env.path("data/");
    QDir().mkpath(dataFolder);
    const QString module = env.path("opt/rover");
    TempEnv::WriteFile(module, "the running executable");
    const Signature::KeyPair keys = Signature::GenerateKeyPair(), other = Signature::GenerateKeyPair();

    UpdateDecisionEnv e;
    e.args = {module};
    e.modulePath = module;
    e.dataFolder = dataFolder;
    e.manifestUrl = "http://127.0.0.1:1/updates/mirelo/qanto/version.txt";
    // Leaving publicKey empty models a channel built without a key.
    if (c.signing != Signing::NoChannelKey)
        e.publicKey = QString::fromStdString(Signature::EncodeBase64(keys.publicKey));
    e.buildSerial = c.buildSerial;
    e.createDesktopShortcut = [](const QString &) {};
    e.appendRandQuery = [](const QString &prefix) { return prefix + "rand=1"; };
    e.downloadManifest = [&](const QString &, const QString &localPath) {
        const SignedManifest m = SignManifest(UpdateText("0123456789abcdef0123456789abcdef", c.more),
                                              c.signing == Signing::OtherKey ? other.secretKey : keys.secretKey);
        // The unsigned case writes no .sig at all, so the manifest stands alone.
        if (c.signing != Signing::None)
            TempEnv::WriteFile(localPath + ".sig", m.signature);
        TempEnv::WriteFile(localPath, m.text);
        return true;
    };
    e.digest = &CMD5Checksum::DigestFile;
    QStringList said;
    e.showMessage = [&](const QString &text) { said << text; };
    e.postQuit = [&] { said << "quit"; };

    testing::internal::CaptureStderr();
    const UpdateDecision d = CheckForUpdate(e);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.outcome, c.outcome);
    // Only NoManifest speaks: the NetworkBusy text, then quit; every other outcome stays silent.
    const QStringList expected = c.outcome == UpdateDecision::NoManifest
                                     ? QStringList{CLanguage::GetString(StringId::NetworkBusy), "quit"}
                                     : QStringList{};
    EXPECT_EQ(said, expected);
    // Only a good signature with a Checked outcome leads to an update, so isCurrent is false there
    // and true everywhere else.
    const bool updates = c.signing == Signing::Good && c.outcome == UpdateDecision::Checked;
    EXPECT_EQ(d.isCurrent, !updates);
    // What is not verified is not used at all: none of its URLs reach the application.
    const bool verified = c.signing == Signing::Good;
    EXPECT_EQ(d.verified, verified);
    EXPECT_EQ(d.manifest.exeurl, verified || c.signing == Signing::NoChannelKey ? "http://h/rover" : "");
    EXPECT_EQ(stderrText.empty(), updates) << stderrText; // every refusal says why
}

INSTANTIATE_TEST_SUITE_P(Manifests, Refusal, testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- No manifest, and a build that failed before --------------------------------------------

enum class Stored { Nothing, AcceptedBefore };

struct ServerlessCase {
    const char *name;
    bool channelKey;
    Stored stored;
    UpdateDecision::Outcome outcome;
};

const ServerlessCase kServerless[] = {
    {"firstStartSigned", true, Stored::Nothing, UpdateDecision::NoManifest},
    {"firstStartWithoutKey", false, Stored::Nothing, UpdateDecision::NoManifest},
    {"acceptedBefore", true, Stored::AcceptedBefore, UpdateDecision::Checked},
};

class Serverless : public testing::TestWithParam<ServerlessCase> {};

// The server cannot be reached: with nothing accepted before there is no login page, so
// StringId::NetworkBusy is said and the launcher ends; a copy accepted before goes on as
// always.
TEST_P(Serverless, NothingStoredIsSaidAndEnds)
{
    const ServerlessCase &c = GetParam();
    TempEnv env;
    const QString dataFolder = env.path("data/");
    QDir().mkpath(dataFolder);
    const QString module = env.path("opt/rover");
    TempEnv::WriteFile(module, "the running executable");
    const Signature::KeyPair keys = Signature::GenerateKeyPair();
    // Stores a manifest made with this run's key whose exever is the module's real digest, so it
    // verifies and marks the build current when nothing arrives.
    if (c.stored == Stored::AcceptedBefore) {
        const SignedManifest m = SignManifest(UpdateText(CMD5Checksum::DigestFile(module)), keys.secretKey);
        TempEnv::WriteFile(dataFolder + "version.txt.sig", m.signature);
        TempEnv::WriteFile(dataFolder + "version.txt", m.text);
    }
    UpdateDecisionEnv e;
    e.args = {module};
    e.modulePath = module;
    e.dataFolder = dataFolder;
    e.manifestUrl = "http://127.0.0.1:1/updates/mirelo/qanto/version.txt";
    if (c.channelKey)
        e.publicKey = QString::fromStdString(Signature::EncodeBase64(keys.publicKey));
    e.createDesktopShortcut = [](const QString &) {};
    e.appendRandQuery = [](const QString &prefix) { return prefix + "rand=1"; };
    e.downloadManifest = [](const QString &, const QString &) { return false; }; // refused: nothing arrives
    e.digest = &CMD5Checksum::DigestFile;
    QStringList said;
    e.showMessage = [&](const QString &text) { said << text; };
    e.postQuit = [&] { said << "quit"; };

    testing::internal::CaptureStderr();
    const UpdateDecision d = CheckForUpdate(e);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(d.outcome, c.outcome);
    // With nothing downloaded, nothing is offered, so the build always counts as current here.
    EXPECT_TRUE(d.isCurrent);
    const QStringList expected = c.outcome == UpdateDecision::NoManifest
                                     ? QStringList{CLanguage::GetString(StringId::NetworkBusy), "quit"}
                                     : QStringList{};
    EXPECT_EQ(said, expected);
}

INSTANTIATE_TEST_SUITE_P(Manifests, Serverless, testing::ValuesIn(kServerless),
                         [](const auto &info) { return std::string(info.param.name); });

// A build recorded as failed (serial 7) is not offered again by serial 7 or lower; serial 8
// offers it again.
TEST(FailedBuild, OnlyAHigherSerialTriesAgain)
{
    // Each serial gets its own fresh folder, so one loop's record cannot affect the next.
    for (const char *serial : {"6", "7", "8"}) {
        TempEnv env;
        const QString dataFolder = env.path("data/");
        QDir().mkpath(dataFolder);
        const QString module = env.path("opt/rover");
        TempEnv::WriteFile(module, "the running executable");
        // The recorded sha256 matches the 64-character value the manifest offers below, so only
        // the serial differs between the loops.
        ASSERT_TRUE(RecordFailedBuild(dataFolder, "7", QString(64, 'a')));
        const Signature::KeyPair keys = Signature::GenerateKeyPair();
        UpdateDecisionEnv e;
        e.args = {module};
        e.modulePath = module;
        e.dataFolder = dataFolder;
        e.manifestUrl = "http://127.0.0.1:1/updates/mirelo/qanto/version.txt";
        e.publicKey = QString::fromStdString(Signature::EncodeBase64(keys.publicKey));
        e.createDesktopShortcut = [](const QString &) {};
        e.appendRandQuery = [](const QString &prefix) { return prefix + "rand=1"; };
        e.downloadManifest = [&](const QString &, const QString &localPath) {
            const SignedManifest m = SignManifest(
                UpdateText("0123456789abcdef0123456789abcdef",
                           "exesize=1000\nexesha256=" + QByteArray(64, 'a') + "\nserial=" + serial + "\n"),
                keys.secretKey);
            TempEnv::WriteFile(localPath + ".sig", m.signature);
            TempEnv::WriteFile(localPath, m.text);
            return true;
        };
        e.digest = &CMD5Checksum::DigestFile;
        testing::internal::CaptureStderr();
        const UpdateDecision d = CheckForUpdate(e);
        testing::internal::GetCapturedStderr();
        // Only serial 8, above the recorded 7, offers the build again; 6 and 7 give FailedBefore
        // and keep the build current.
        const bool again = QByteArray(serial) == "8";
        EXPECT_EQ(d.outcome, again ? UpdateDecision::Checked : UpdateDecision::FailedBefore) << serial;
        EXPECT_EQ(d.isCurrent, !again) << serial;
    }
}

struct OutdatedCase {
    const char *expected;
    bool outdated;
};

// The file holds abc. The second row's digest is accepted in lower and upper case, while a changed
// last digit, a missing digit or plain text count as outdated; an empty expected value counts as
// not outdated.
const OutdatedCase kOutdated[] = {
    {"", false},
    {"900150983cd24fb0d6963f7d28e17f72", false},
    {"900150983CD24FB0D6963F7D28E17F72", false},
    {"900150983cd24fb0d6963f7d28e17f73", true},
    {"900150983cd24fb0d6963f7d28e17f7", true},
    {"not a digest", true},
};

class Outdated : public testing::TestWithParam<OutdatedCase> {};

TEST_P(Outdated, ComparesWithoutLetterCaseAndAlwaysDigests)
{
    TempEnv env;
    const QString file = env.path("rover");
    TempEnv::WriteFile(file, "abc");
    EXPECT_EQ(IsOutdated(QString::fromLatin1(GetParam().expected), file), GetParam().outdated);
    // A missing file throws CFileException for every row, the empty one included, so the file is
    // always digested before any comparison.
    EXPECT_THROW(IsOutdated(QString::fromLatin1(GetParam().expected), env.path("missing")), CFileException);
}

INSTANTIATE_TEST_SUITE_P(Texts, Outdated, testing::ValuesIn(kOutdated));

} // namespace
