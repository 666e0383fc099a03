#include "base/utils.h"

#include "base/agent.h"
#include "base/platform.h"
#include "base/relaunchcommand.h"

#include <QStringDecoder>

#include <cstdlib>
#include <ctime>

namespace kestro {

namespace {
std::string Std(const QString &s) { return s.toStdString(); }
QString Q(const std::string &s) { return QString::fromStdString(s); }
} // namespace

QString GetDataFolder()
{
    const QString path = Q(kestro::os::DataHome()) + "/zavex/" + CAgent::GetLauncherTitle() + "/" +
                         CAgent::GetChannelName() + "/";
    EnsureDirectoryPath(path);
    return path;
}

int EnsureDirectoryPath(const QString &path)
{
    for (qsizetype k = path.indexOf('/'); k >= 0; k = path.indexOf('/', k + 1)) {
        if (k == 0)
            continue;
        const std::string folder = Std(path.left(k));
        if (!kestro::os::PathExists(folder) && !kestro::os::CreateOneDirectory(folder))
            return -1;
    }
    return 0;
}

QString AppendRandQuery(const QString &prefix)
{
    // Seeded anew from whole seconds on every call, so two calls in one second agree.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    return prefix + "rand=" + QString::number(std::rand() % 10000);
}

QString Utf8ThroughAnsi(const QString &text)
{
    QStringDecoder decode(QStringDecoder::System);
    return decode(text.toUtf8());
}

QString GetModulePath() { return Q(kestro::os::ModulePath()); }

QString GetDesktopFolder() { return Q(kestro::os::DesktopFolder()); }

qint64 StartProcess(const QString &commandLine, const QString &appPath)
{
    std::vector<std::string> argv;
    for (const QString &token : SplitCommandLine(commandLine))
        argv.push_back(Std(token));
    return kestro::os::SpawnDetached(Std(appPath), argv);
}

QString ReadInstalledPath() { return Q(kestro::os::ReadInstalledPath()); }

QString FolderOf(const QString &path) { return path.left(path.lastIndexOf('/') + 1); }

} // namespace kestro
