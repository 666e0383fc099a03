#pragma once
// The "GetUserData" report: notebook or not, memory, processor and up to two display
// adapters, wrapped as a call of the movie function GetUserData. Gathering reads the
// system afresh every time; composing is a pure function of what was gathered.

#include "sysinfo/sysinfo.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace kestro {

inline constexpr int kMaxAdapterRecords = 8;
inline constexpr int kReportedAdapters = 2;
inline constexpr int kMaxCpuNameLength = 49;

struct UserDataProbe {
    QString memory;       // MiB as a decimal number
    QString cpuName;      // empty when unreadable or longer than kMaxCpuNameLength
    int adapterCount = 0; // every adapter found, recorded or not
    std::array<QString, kMaxAdapterRecords> descriptions;
    std::array<QString, kMaxAdapterRecords> driverVersions; // "null" when unreadable
    std::array<QString, kMaxAdapterRecords> driverDates;    // "null" when unreadable
    bool notebook = true;
};

// Fills cpu with the processor name: empty when it cannot be read or is longer than 49
// characters (a 50-character buffer with its terminator).
void GetCpuInfo(QString &cpu, const kestro::os::SysinfoRoots &roots = {});
// Fills memory with the total RAM in MiB, as the low 32 bits taken signed.
void GetMemoryInfo(QString &memory);
// Counts every display adapter into count and records the first eight.
void GetDisplayAdapters(int &count, std::array<QString, kMaxAdapterRecords> &descriptions,
                        std::array<QString, kMaxAdapterRecords> &versions,
                        std::array<QString, kMaxAdapterRecords> &dates, const kestro::os::SysinfoRoots &roots = {});

// The pure rules behind the probes.
QString CpuNameForReport(const QString &rawName);
QString MemoryText(std::uint64_t totalBytes);
// A system battery means notebook; so does power information that cannot be read.
bool IsNotebook(kestro::os::PowerSupply supply);
void RecordAdapters(const std::vector<kestro::os::DisplayAdapterProbe> &found, int &count,
                    std::array<QString, kMaxAdapterRecords> &descriptions,
                    std::array<QString, kMaxAdapterRecords> &versions, std::array<QString, kMaxAdapterRecords> &dates);

// Memory, CPU, adapters, then the power state, in that order.
UserDataProbe GatherUserDataProbe(const kestro::os::SysinfoRoots &roots = {});

// The request text. Values go in as they are, unescaped: the receiver reads the form
// "Stage3D|..|NoteBook|..|Memory|.." by its separators.
QString ComposeUserDataReport(const QString &userData, const UserDataProbe &probe);
// The argument of the GetUserData call alone (what ComposeUserDataReport wraps).
QString UserDataReportArgument(const QString &userData, const UserDataProbe &probe);

// Gathers and composes a fresh report for the given user data text.
QString SendUserDataReport(const QString &userData);

} // namespace kestro
