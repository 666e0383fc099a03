/*
 * Gives a test its own environment: each variable set or unset is saved once, before its first
 * change, and the destructor puts back the value or the absence found then. HOME points at the
 * temporary folder, and the XDG variables are unset so their defaults derive from it.
 */
#include "support/tempenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdlib>

TempEnv::TempEnv()
{
    set("HOME", m_dir.path().toUtf8());
    // With these unset, XDG locations fall back to folders under the new HOME.
    for (const char *sub : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        unset(sub);
    unset("KESTRO_UPDATE_BASE_URL");
}

TempEnv::~TempEnv()
{
    for (const auto &[name, saved] : m_saved) {
        if (saved.first)
            qputenv(name.c_str(), saved.second);
        else
            qunsetenv(name.c_str());
    }
}

void TempEnv::remember(const char *name)
{
    // Only the first saved state counts, so changing a variable twice still restores what was
    // there before the object.
    if (m_saved.count(name))
        return;
    m_saved[name] = {qEnvironmentVariableIsSet(name), qgetenv(name)};
}

void TempEnv::set(const char *name, const QByteArray &value)
{
    remember(name);
    qputenv(name, value);
}

void TempEnv::unset(const char *name)
{
    remember(name);
    qunsetenv(name);
}

void TempEnv::WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

QByteArray TempEnv::ReadFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

int ScaledMs(int ms)
{
    // Read once per process; unset, zero or negative gives 1, while a factor of 3 turns 10000 into
    // 30000.
    static const int factor = std::max(1, qEnvironmentVariableIntValue("KESTRO_TEST_TIME_FACTOR"));
    return ms * factor;
}

QString ArgvRecorderPath() { return QStringLiteral(KESTRO_ARGV_RECORDER); }

QStringList WaitForArgvLog(const QString &file, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ScaledMs(timeoutMs)) {
        const QByteArray bytes = TempEnv::ReadFile(file);
        if (bytes.endsWith("--end--\n")) {
            QStringList lines = QString::fromUtf8(bytes).split('\n');
            // split leaves an empty last piece after the marker's newline; the two removals drop
            // it and then the "--end--" line.
            lines.removeLast();
            lines.removeLast();
            return lines;
        }
        QThread::msleep(20);
    }
    return {};
}
