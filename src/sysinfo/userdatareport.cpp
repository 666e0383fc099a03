/*
 * Turns raw probe results into the GetUserData request text. The pure helpers apply the report's
 * length limits and number format. GatherUserDataProbe calls the OS probes and fills a
 * UserDataProbe. UserDataReportArgument joins the key|value pairs, and ComposeUserDataReport wraps
 * them in the invoke XML. SendUserDataReport gathers with the default roots, composes, and returns
 * the text.
 */
#include "sysinfo/userdatareport.h"

namespace kestro {

namespace {
constexpr char kHead[] = "<invoke name=\"GetUserData\" returntype=\"xml\"><arguments><string>";
constexpr char kTail[] = "</string></arguments></invoke>";
constexpr char kNull[] = "null";
} // namespace

QString CpuNameForReport(const QString &rawName)
{
    // A name that is too long is dropped, not truncated: a 50-character name gives "".
    return rawName.size() > kMaxCpuNameLength ? QString() : rawName;
}

QString MemoryText(std::uint64_t totalBytes)
{
    // "%ld" of a 32-bit long: the low 32 bits, signed.
    return QString::number(static_cast<std::int32_t>(static_cast<std::uint32_t>(totalBytes >> 20)));
}

bool IsNotebook(kestro::os::PowerSupply supply)
{
    return supply != kestro::os::PowerSupply::NoBattery;
}

void RecordAdapters(const std::vector<kestro::os::DisplayAdapterProbe> &found, int &count,
                    std::array<QString, kMaxAdapterRecords> &descriptions,
                    std::array<QString, kMaxAdapterRecords> &versions, std::array<QString, kMaxAdapterRecords> &dates)
{
    // count is added to, not reset, and goes on past eight so it holds every adapter; only the
    // first eight get records. GatherUserDataProbe starts it at 0.
    for (const auto &adapter : found) {
        if (count < kMaxAdapterRecords) {
            // The driver texts came from 128-byte buffers.
            descriptions[count] = QString::fromStdString(adapter.description).left(127);
            // A missing driver text is recorded as the literal "null".
            versions[count] = adapter.driverVersion ? QString::fromStdString(*adapter.driverVersion).left(127) : kNull;
            dates[count] = adapter.driverDate ? QString::fromStdString(*adapter.driverDate).left(127) : kNull;
        }
        ++count;
    }
}

void GetCpuInfo(QString &cpu, const kestro::os::SysinfoRoots &roots)
{
    cpu = CpuNameForReport(QString::fromStdString(kestro::os::ProbeCpuName(roots)));
}

void GetMemoryInfo(QString &memory)
{
    memory = MemoryText(kestro::os::ProbeTotalMemoryBytes());
}

void GetDisplayAdapters(int &count, std::array<QString, kMaxAdapterRecords> &descriptions,
                        std::array<QString, kMaxAdapterRecords> &versions,
                        std::array<QString, kMaxAdapterRecords> &dates, const kestro::os::SysinfoRoots &roots)
{
    RecordAdapters(kestro::os::ProbeDisplayAdapters(roots), count, descriptions, versions, dates);
}

UserDataProbe GatherUserDataProbe(const kestro::os::SysinfoRoots &roots)
{
    UserDataProbe probe;
    GetMemoryInfo(probe.memory);
    GetCpuInfo(probe.cpuName, roots);
    GetDisplayAdapters(probe.adapterCount, probe.descriptions, probe.driverVersions, probe.driverDates, roots);
    probe.notebook = IsNotebook(kestro::os::ProbePowerSupply(roots));
    return probe;
}

QString UserDataReportArgument(const QString &userData, const UserDataProbe &probe)
{
    QString text;
    // Without user data the text starts directly with "NoteBook|".
    if (!userData.isEmpty())
        text += "Stage3D|" + userData + "|";
    text += QStringLiteral("NoteBook|") + (probe.notebook ? "yes" : "no");
    text += "|Memory|" + probe.memory;
    text += "|CPU|" + probe.cpuName;
    // At most two adapters, and never more than were recorded: with count 3 only Display_0 and
    // Display_1 appear, and with 0 none.
    const int shown = std::min({probe.adapterCount, kReportedAdapters, kMaxAdapterRecords});
    for (int i = 0; i < shown; ++i) {
        const QString n = QString::number(i);
        text += "|Display_" + n + "|" + probe.descriptions[i] + "|GPUVersion_" + n + "|" + probe.driverVersions[i] +
                "|GPUDate_" + n + "|" + probe.driverDates[i];
    }
    return text;
}

QString ComposeUserDataReport(const QString &userData, const UserDataProbe &probe)
{
    return QLatin1String(kHead) + UserDataReportArgument(userData, probe) + QLatin1String(kTail);
}

QString SendUserDataReport(const QString &userData)
{
    return ComposeUserDataReport(userData, GatherUserDataProbe());
}

} // namespace kestro
