#pragma once
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <map>

// A temporary HOME with its own XDG folders for the lifetime of the object; the previous
// environment comes back on destruction.
class TempEnv {
public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv &) = delete;
    TempEnv &operator=(const TempEnv &) = delete;

    QString home() const { return m_dir.path(); }
    QString path(const QString &relative) const { return m_dir.path() + "/" + relative; }
    // Sets a variable for the lifetime of this object.
    void set(const char *name, const QByteArray &value);
    void unset(const char *name);

    static void WriteFile(const QString &path, const QByteArray &bytes);
    static QByteArray ReadFile(const QString &path);

private:
    void remember(const char *name);
    QTemporaryDir m_dir;
    std::map<std::string, std::pair<bool, QByteArray>> m_saved;
};

// Limits of waits inside the tests, scaled by KESTRO_TEST_TIME_FACTOR (the asan preset
// raises it, as it raises ctest's limits).
int ScaledMs(int ms);

// Path of the argv_recorder helper program.
QString ArgvRecorderPath();
// Waits (up to timeoutMs, scaled) until file exists and holds at least one complete line
// set, i.e. the recorder's end marker; returns the recorded argv.
QStringList WaitForArgvLog(const QString &file, int timeoutMs = 10000);
