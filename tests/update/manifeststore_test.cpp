// The accepted manifest's record: one file, written whole or not at all, on a full disk and
// under a writer killed at any point.
#include "update/install/buildtrial.h"
#include "update/install/updatelock.h"
#include "update/install/updatestate.h"
#include "update/manifest/manifeststore.h"
#include "update/manifest/signature.h"

#include "support/tempenv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestro;

namespace {

QByteArray SignedText(quint64 serial, const char *loginweb = "http://h/login")
{
    return QByteArray("[update]\r\nloginweb=") + loginweb + "\r\nserial=" + QByteArray::number(serial) + "\r\n";
}

struct Keys {
    Signature::KeyPair pair = Signature::GenerateKeyPair();
    QString publicKey = QString::fromStdString(Signature::EncodeBase64(pair.publicKey));

    Keys() = default;
    explicit Keys(const Signature::KeyPair &given) : pair(given) {}

    QByteArray sign(const QByteArray &text) const
    {
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.constData());
        return QByteArray::fromStdString(Signature::EncodeBase64(
                   Signature::Sign({bytes, static_cast<size_t>(text.size())}, pair.secretKey))) +
               "\n";
    }
    ManifestVerdict accept(const ManifestFiles &files, quint64 serial, quint64 buildSerial = 0) const
    {
        const QByteArray text = SignedText(serial);
        return AcceptManifest(files, text, sign(text), publicKey, buildSerial);
    }
};

quint64 StoredSerial(const ManifestFiles &files, const QString &key)
{
    const LoadedManifest loaded = LoadManifest(files, key);
    return loaded.verified ? loaded.manifest.serial.toULongLong() : 0;
}

// ---- A full disk ----------------------------------------------------------------------

// A tmpfs of a few pages as the data folder, filled up.
class FullDisk : public testing::Test {
protected:
    void SetUp() override
    {
        QDir().mkpath(folder);
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a small tmpfs needs root; this test runs as uid " << ::geteuid();
        if (::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, "size=64k,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs on " << folder.toStdString() << ": " << std::strerror(errno);
        mounted = true;
    }
    void TearDown() override
    {
        if (mounted)
            ::umount2(folder.toLocal8Bit().constData(), MNT_DETACH);
    }

    // Writes filler until the disk refuses a byte more.
    void Fill()
    {
        const int fd = ::open((folder + "/filler").toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::string page(4096, 'x');
        while (::write(fd, page.data(), page.size()) > 0) {
        }
        while (::write(fd, page.data(), 1) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }

    TempEnv env;
    QString folder = env.path("data");
    ManifestFiles files = ManifestFiles::At(folder + "/version.txt");
    bool mounted = false;
};

TEST_F(FullDisk, TheAcceptedRecordSurvivesAndTheNextOneIsRefusedWhole)
{
    const Keys keys;
    ASSERT_EQ(keys.accept(files, 5), ManifestVerdict::Accepted);
    const QByteArray before = TempEnv::ReadFile(files.record);
    // One page kept back and freed after the fill: the lock's file fits, the record does
    // not. Then with no page free at all.
    TempEnv::WriteFile(folder + "/spare", "x");
    Fill();
    for (const bool sparePage : {true, false}) {
        SCOPED_TRACE(sparePage ? "one page free" : "nothing free");
        if (sparePage) {
            ASSERT_TRUE(QFile::remove(folder + "/spare"));
        }
        EXPECT_EQ(keys.accept(files, 6), ManifestVerdict::NotStored);
        EXPECT_EQ(TempEnv::ReadFile(files.record), before);
        EXPECT_EQ(StoredSerial(files, keys.publicKey), 5u);
        EXPECT_EQ(HighestAcceptedSerial(files, keys.publicKey), 5u);
        // No half-written file or stray lock is left to take the space.
        QStringList expected{"filler", "version.txt.rec"};
        if (QFileInfo::exists(folder + "/spare"))
            expected << "spare";
        expected.sort();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
        if (sparePage)
            TempEnv::WriteFile(folder + "/spare", "x"); // takes that page again, if it is free
    }
    // With room again, the next serial is taken.
    ASSERT_TRUE(QFile::remove(folder + "/filler"));
    EXPECT_EQ(keys.accept(files, 6), ManifestVerdict::Accepted);
    EXPECT_EQ(StoredSerial(files, keys.publicKey), 6u);
}

// ---- A writer killed at any point -----------------------------------------------------

// Runs body in a child process that ends with _exit.
template <typename Body> pid_t Child(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    return pid;
}

// Killed while it holds the store's lock, between the check and the write: the record
// stays, and the next launcher is not shut out by the dead holder's lock.
TEST(ManifestStoreKill, AWriterKilledInsideTheLockLeavesTheRecordAndTheLockFree)
{
    TempEnv env;
    QDir().mkpath(env.path("data"));
    const ManifestFiles files = ManifestFiles::At(env.path("data/version.txt"));
    const Keys keys;
    ASSERT_EQ(keys.accept(files, 5), ManifestVerdict::Accepted);

    env.set("KESTRO_TEST_STOP_AT", "store-checked");
    const pid_t pid = Child([&] { keys.accept(files, 9); });
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the writer did not reach its lock";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    env.unset("KESTRO_TEST_STOP_AT");

    EXPECT_EQ(StoredSerial(files, keys.publicKey), 5u);
    EXPECT_EQ(keys.accept(files, 4), ManifestVerdict::OlderSerial);
    EXPECT_EQ(keys.accept(files, 7), ManifestVerdict::Accepted);
    EXPECT_EQ(StoredSerial(files, keys.publicKey), 7u);
}

// A writer killed between creating the lock file and naming itself in it leaves an empty
// file: once it has aged past any live holder's moment, the next writer takes the lock.
TEST(ManifestStoreKill, ANamelessLockLeftByAKilledWriterIsTakenOnceOld)
{
    TempEnv env;
    QDir().mkpath(env.path("data"));
    const ManifestFiles files = ManifestFiles::At(env.path("data/version.txt"));
    const Keys keys;
    ASSERT_EQ(keys.accept(files, 5), ManifestVerdict::Accepted);

    TempEnv::WriteFile(files.lock, "");
    QFile lock(files.lock);
    ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
    ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    lock.close();
    EXPECT_EQ(keys.accept(files, 6), ManifestVerdict::Accepted);
    EXPECT_EQ(StoredSerial(files, keys.publicKey), 6u);
}

// Two launchers at once: one has checked serial 6 against the floor and not yet written it
// when the other brings serial 9. The second waits for the first instead of writing 9 in
// between, so the first cannot then lower the stored serial to 6.
TEST(ManifestStoreLock, TheCheckAndTheWriteAreOneStep)
{
    TempEnv env;
    QDir().mkpath(env.path("data"));
    const ManifestFiles files = ManifestFiles::At(env.path("data/version.txt"));
    const Keys keys;
    ASSERT_EQ(keys.accept(files, 5), ManifestVerdict::Accepted);

    env.set("KESTRO_TEST_STOP_AT", "store-checked");
    const pid_t first = Child([&] { ::_exit(keys.accept(files, 6) == ManifestVerdict::Accepted ? 0 : 1); });
    ASSERT_GT(first, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, WUNTRACED), first);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the first writer did not pass its check";
    env.unset("KESTRO_TEST_STOP_AT");

    // The lock is held for the first writer's whole step: the second is not let in.
    EXPECT_EQ(keys.accept(files, 9), ManifestVerdict::NotStored);
    EXPECT_EQ(StoredSerial(files, keys.publicKey), 5u);
    ::kill(first, SIGCONT);
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(StoredSerial(files, keys.publicKey), 6u);
    EXPECT_EQ(keys.accept(files, 9), ManifestVerdict::Accepted);
    EXPECT_EQ(keys.accept(files, 6), ManifestVerdict::OlderSerial);
    EXPECT_EQ(StoredSerial(files, keys.publicKey), 9u);
}

// The kill test's writer: stores serial after serial from KESTRO_KILL_WRITER_FROM on.
// It runs as a fresh process (this program again), not as a fork of the test, whose copied
// locks of other threads could stall it for good.
TEST(ManifestStoreKill, DISABLED_Writer)
{
    const QByteArray folder = qgetenv("KESTRO_KILL_WRITER_FOLDER");
    const auto secret = Signature::DecodeBase64(qgetenv("KESTRO_KILL_WRITER_KEY").toStdString());
    const auto publicKey = Signature::DecodeBase64(qgetenv("KESTRO_KILL_WRITER_PUBLIC").toStdString());
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_TRUE(secret && publicKey);
    const Keys keys(Signature::KeyPair{*publicKey, *secret});
    const ManifestFiles files = ManifestFiles::At(QString::fromLocal8Bit(folder) + "/version.txt");
    for (quint64 serial = qgetenv("KESTRO_KILL_WRITER_FROM").toULongLong();; ++serial)
        keys.accept(files, serial);
}

pid_t StartWriter(const Keys &keys, const QString &folder, quint64 from)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("KESTRO_KILL_WRITER_FOLDER", folder.toLocal8Bit().constData(), 1);
        ::setenv("KESTRO_KILL_WRITER_KEY", Signature::EncodeBase64(keys.pair.secretKey).c_str(), 1);
        ::setenv("KESTRO_KILL_WRITER_PUBLIC", Signature::EncodeBase64(keys.pair.publicKey).c_str(), 1);
        ::setenv("KESTRO_KILL_WRITER_FROM", std::to_string(from).c_str(), 1);
        ::execl("/proc/self/exe", "writer", "--gtest_also_run_disabled_tests",
                "--gtest_filter=ManifestStoreKill.DISABLED_Writer", "--gtest_brief=1", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// A writer storing serial after serial is killed at whatever point it has reached: the
// record always verifies, and its serial is one the writer had stored or was storing.
TEST(ManifestStoreKill, AWriterKilledAnywhereLeavesAWholeRecord)
{
    TempEnv env;
    QDir().mkpath(env.path("data"));
    const ManifestFiles files = ManifestFiles::At(env.path("data/version.txt"));
    const Keys keys;
    ASSERT_EQ(keys.accept(files, 1), ManifestVerdict::Accepted);
    // Each round kills the writer once the record has passed a higher serial.
    quint64 reached = 1;
    for (int round = 0; round < 5; ++round) {
        const quint64 from = reached + 1;
        const pid_t pid = StartWriter(keys, env.path("data"), from);
        ASSERT_GT(pid, 0);
        int status = 0;
        bool ended = false;
        while (StoredSerial(files, keys.publicKey) < from + 3) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                ended = true;
                break;
            }
            ::usleep(1000);
        }
        ASSERT_FALSE(ended) << "the writer ended on its own, status " << status;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        const LoadedManifest loaded = LoadManifest(files, keys.publicKey);
        ASSERT_TRUE(loaded.verified) << "round " << round;
        const quint64 now = loaded.manifest.serial.toULongLong();
        EXPECT_GE(now, from + 3);
        reached = now;
    }
    // A kill between the lock file's creation and its naming leaves it nameless: that one is
    // taken once old (see ANamelessLock...), so it is aged here.
    QLockFile leftLock(files.lock);
    qint64 pid = 0;
    QString host, app;
    if (QFileInfo::exists(files.lock) && !leftLock.getLockInfo(&pid, &host, &app)) {
        QFile lock(files.lock);
        ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
        ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
    }
    // Leftover temporary files are no record, and the next writer takes the lock at once.
    EXPECT_EQ(keys.accept(files, reached), ManifestVerdict::Accepted);
    EXPECT_EQ(keys.accept(files, reached - 1), ManifestVerdict::OlderSerial);
}

// ---- The floor --------------------------------------------------------------------------

// Files of the old layout keep their serial in force; a record that does not verify
// loses nothing the build's serial or those files hold.
TEST(ManifestStoreFloor, TheOldLayoutAndTheBuildSerialStayFloors)
{
    TempEnv env;
    QDir().mkpath(env.path("data"));
    const ManifestFiles files = ManifestFiles::At(env.path("data/version.txt"));
    const Keys keys;

    // The old layout: text, signature and serial file apart.
    TempEnv::WriteFile(files.text, SignedText(6));
    TempEnv::WriteFile(files.signature, keys.sign(SignedText(6)));
    TempEnv::WriteFile(files.serial, "9\n");
    EXPECT_EQ(StoredSerial(files, keys.publicKey), 6u); // read while no record exists
    EXPECT_EQ(HighestAcceptedSerial(files, keys.publicKey), 9u);
    EXPECT_EQ(keys.accept(files, 8), ManifestVerdict::OlderSerial);
    EXPECT_EQ(keys.accept(files, 9), ManifestVerdict::Accepted);
    EXPECT_EQ(StoredSerial(files, keys.publicKey), 9u);

    // A record changed on disk is not used, and the old pair is not brought back over it.
    QByteArray record = TempEnv::ReadFile(files.record);
    record.replace("http://h/login", "http://e/login");
    TempEnv::WriteFile(files.record, record);
    EXPECT_FALSE(LoadManifest(files, keys.publicKey).verified);
    EXPECT_EQ(LoadManifest(files, keys.publicKey).verdict, ManifestVerdict::BadSignature);

    // Everything wiped: the build's own serial still refuses a replay.
    for (const QString &name : UpdateStateFileNames())
        QFile::remove(env.path("data/") + name);
    EXPECT_EQ(keys.accept(files, 3, 5), ManifestVerdict::OlderSerial);
    EXPECT_FALSE(QFileInfo::exists(files.record));
    EXPECT_EQ(keys.accept(files, 5, 5), ManifestVerdict::Accepted);
}

TEST(ManifestStoreFloor, TheUpdateStateListNamesEveryStoreFile)
{
    const ManifestFiles files = ManifestFiles::At("version.txt");
    const QStringList names = UpdateStateFileNames();
    for (const QString &name : {files.record, files.lock, files.text, files.signature, files.serial,
                                QString::fromLatin1(UpdateLock::kFileName), QString::fromLatin1(kTrialFileName)})
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
}

} // namespace
