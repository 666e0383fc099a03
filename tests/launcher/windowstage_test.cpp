// The built rover, started in a temporary HOME as a player starts it, opens the window stage
// it carries from a sealed memory file, never from the stage's own file in the build folder.
// The start stops (test stop "stage-loaded") once the stage has its application object; the
// offscreen platform makes that without a display.
#include "support/tempenv.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A loopback port held by this test and never listened on: every connection to it is
// refused, as by an update server that cannot be reached.
class RefusingPort {
public:
    RefusingPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

struct Mapping {
    QString permissions;
    QString path; // empty for anonymous memory
};

QList<Mapping> ReadMaps(qint64 pid)
{
    static const QRegularExpression line(R"(^\S+\s+(\S+)\s+\S+\s+\S+\s+\S+\s*(.*)$)");
    QList<Mapping> maps;
    const QByteArray text = TempEnv::ReadFile(QStringLiteral("/proc/%1/maps").arg(pid));
    for (const QByteArray &entry : text.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(entry));
        if (m.hasMatch())
            maps << Mapping{m.captured(1), m.captured(2)};
    }
    return maps;
}

TEST(WindowStageTest, OpensFromTheMemoryFileNotFromAFileBesideTheExecutable)
{
    // Such a kernel leaves the private file as the only way in (tests/e2e covers that start).
    if (TempEnv::ReadFile("/proc/sys/vm/memfd_noexec").trimmed() == "2")
        GTEST_SKIP() << "this kernel refuses executable memory files (vm.memfd_noexec=2)";
    const QString buildFolder = QFileInfo(qEnvironmentVariable("KESTRO_TEST_BINARY_DIR")).canonicalFilePath();
    ASSERT_FALSE(buildFolder.isEmpty()) << "KESTRO_TEST_BINARY_DIR names no build folder";
    const QString rover = buildFolder + "/rover";
    ASSERT_TRUE(QFileInfo(rover).isExecutable()) << rover.toStdString();

    TempEnv env;
    RefusingPort updateServer;
    ASSERT_NE(updateServer.port(), 0);
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert("KESTRO_UPDATE_BASE_URL",
                     QStringLiteral("http://127.0.0.1:%1/updates/mirelo/").arg(updateServer.port()));
    variables.insert("KESTRO_TEST_STOP_AT", "stage-loaded");
    variables.insert("QT_QPA_PLATFORM", "offscreen");
    variables.remove("DISPLAY");
    variables.remove("WAYLAND_DISPLAY");

    // Its destructor kills it when an assertion below ends the test early.
    QProcess process;
    process.setProgram(rover);
    process.setProcessEnvironment(variables);
    process.setWorkingDirectory(env.home());
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.setReadChannel(QProcess::StandardError);
    process.start();
    ASSERT_TRUE(process.waitForStarted(ScaledMs(30000))) << process.errorString().toStdString();

    // The limit only guards a broken start.
    const QByteArray stopLine = "kestro: stopped at stage-loaded\n";
    QByteArray errors;
    QDeadlineTimer deadline(ScaledMs(60000));
    while (!errors.contains(stopLine) && process.state() == QProcess::Running && !deadline.hasExpired()) {
        process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        errors += process.readAllStandardError();
    }
    errors += process.readAllStandardError();
    ASSERT_TRUE(errors.contains(stopLine)) << "rover did not reach the window stage; its stderr:\n"
                                           << errors.toStdString();
    const QList<Mapping> maps = ReadMaps(process.processId());
    process.kill();
    EXPECT_TRUE(process.waitForFinished(ScaledMs(30000)));
    ASSERT_FALSE(maps.isEmpty());

    // The stage's code runs from the memory file main wrote it into.
    bool stageRuns = false;
    QStringList besideRover;
    for (const Mapping &m : maps) {
        if (m.path.startsWith("/memfd:rover-ui") && m.permissions.contains('x'))
            stageRuns = true;
        // Nothing from the build folder but rover itself, above all not stage/rover_ui.so.
        if ((m.path.startsWith(buildFolder + "/") && m.path != rover) || m.path.contains("rover_ui.so"))
            besideRover << m.path;
    }
    EXPECT_TRUE(stageRuns) << "no executable mapping of /memfd:rover-ui; rover's stderr:\n" << errors.toStdString();
    besideRover.removeDuplicates();
    EXPECT_TRUE(besideRover.isEmpty()) << "mapped from the build folder: " << besideRover.join(", ").toStdString();
    EXPECT_FALSE(errors.contains("opens from a private file")) << errors.toStdString();
}

} // namespace
