// The Linux probes against prepared /proc and /sys trees.
#include "support/tempenv.h"
#include "sysinfo/sysinfo.h"
#include "sysinfo/userdatareport.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace kestro;

namespace {

using kestro::os::PowerSupply;

// A machine made of files: the proc, sys and dev trees and pci.ids under a fresh temporary HOME,
// handed to the probes as SysinfoRoots instead of the real roots.
struct FakeMachine {
    TempEnv env;
    kestro::os::SysinfoRoots roots{env.path("proc").toStdString(),
                                   env.path("sys").toStdString(),
                                   env.path("dev").toStdString(),
                                   {env.path("pci.ids").toStdString()}};

    void write(const QString &relative, const QByteArray &bytes) { TempEnv::WriteFile(env.path(relative), bytes); }
    // Writes the class, vendor and device files of one PCI device, each ending in a newline as
    // sysfs gives them.
    void pci(const QString &address, const char *cls, const char *vendor, const char *device)
    {
        const QString base = "sys/bus/pci/devices/" + address + "/";
        write(base + "class", QByteArray(cls) + "\n");
        write(base + "vendor", QByteArray(vendor) + "\n");
        write(base + "device", QByteArray(device) + "\n");
    }
    // nullptr writes no scope file at all, for a supply that has none.
    void supply(const QString &name, const char *type, const char *scope = nullptr)
    {
        write("sys/class/power_supply/" + name + "/type", QByteArray(type) + "\n");
        if (scope)
            write("sys/class/power_supply/" + name + "/scope", QByteArray(scope) + "\n");
    }
};

// Vendor lines, tab-indented device lines under them, a doubly indented subsystem line and a class
// section at the end.
const QByteArray kPciIds = "# comment\n"
                           "10de  NVIDIA Corporation\n"
                           "\t1c03  GP106 [GeForce GTX 1060 6GB]\n"
                           "\t\t1043 85ab  Some subsystem\n"
                           "1234  Technical Corp.\n"
                           "\t1111  QEMU Virtual Video Controller\n"
                           "8086  Intel Corporation\n"
                           "\t5916  HD Graphics 620\n"
                           "C 03  Display controller\n";

TEST(SysinfoLinux, CpuNameFromFirstModelName)
{
    FakeMachine m;
    // Only the first model name counts, and its trailing blanks are gone in the result.
    m.write("proc/cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\n"
                            "model name\t: Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz  \n\n"
                            "processor\t: 1\nmodel name\t: other\n");
    EXPECT_EQ(kestro::os::ProbeCpuName(m.roots), "Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz");

    FakeMachine empty; // no cpuinfo, or one without a model name (some ARM boards)
    EXPECT_EQ(kestro::os::ProbeCpuName(empty.roots), "");
    empty.write("proc/cpuinfo", "processor\t: 0\nHardware\t: BCM2835\n");
    EXPECT_EQ(kestro::os::ProbeCpuName(empty.roots), "");
}

TEST(SysinfoLinux, CpuLengthRuleAppliesToTheProbe)
{
    FakeMachine m;
    // 50 characters clear the earlier "stale" value, while 49 are kept, so the limit lies between
    // them.
    m.write("proc/cpuinfo", "model name\t: " + QByteArray(50, 'c') + "\n");
    QString cpu = "stale";
    GetCpuInfo(cpu, m.roots);
    EXPECT_EQ(cpu, "");
    m.write("proc/cpuinfo", "model name\t: " + QByteArray(49, 'c') + "\n");
    GetCpuInfo(cpu, m.roots);
    EXPECT_EQ(cpu, QString(49, 'c'));
}

TEST(SysinfoLinux, PowerSupplyCases)
{
    const struct {
        const char *name;
        std::vector<std::tuple<const char *, const char *, const char *>> supplies; // name, type, scope
        bool makeFolder;
        PowerSupply expected;
    } cases[] = {
        {"laptop", {{"AC", "Mains", nullptr}, {"BAT0", "Battery", "System"}}, true, PowerSupply::SystemBattery},
        {"batteryWithoutScope", {{"BAT1", "Battery", nullptr}}, true, PowerSupply::SystemBattery},
        {"desktop", {{"AC", "Mains", nullptr}}, true, PowerSupply::NoBattery},
        {"emptyFolder", {}, true, PowerSupply::NoBattery},
        {"mouseBatteryOnly", {{"hidpp_battery_0", "Battery", "Device"}}, true, PowerSupply::NoBattery},
        {"noFolder", {}, false, PowerSupply::Unknown},
    };
    for (const auto &c : cases) {
        // A fresh machine for each case, so one case's supplies never carry into the next.
        FakeMachine m;
        // Without the folder, the expected result is Unknown rather than NoBattery.
        if (c.makeFolder)
            QDir().mkpath(m.env.path("sys/class/power_supply"));
        for (const auto &[name, type, scope] : c.supplies)
            m.supply(name, type, scope);
        EXPECT_EQ(kestro::os::ProbePowerSupply(m.roots), c.expected) << c.name;
    }
}

TEST(SysinfoLinux, DisplayAdaptersInBusOrderWithPciNames)
{
    FakeMachine m;
    m.write("pci.ids", kPciIds);
    m.pci("0000:01:00.0", "0x030000", "0x10de", "0x1c03");
    m.pci("0000:00:02.0", "0x030000", "0x8086", "0x5916");
    m.pci("0000:00:1f.3", "0x040300", "0x8086", "0x9d71"); // audio: not a display device
    m.pci("0000:02:00.0", "0x038000", "0x8086", "0x9999"); // vendor known, device not
    m.pci("0000:03:00.0", "0x030200", "0xabcd", "0x0001"); // unknown vendor
    // A drm card node that is no device: the driver cannot be asked.
    m.write("sys/bus/pci/devices/0000:00:02.0/drm/card0/dev", "226:0\n");
    m.write("dev/dri/card0", "");

    const auto adapters = kestro::os::ProbeDisplayAdapters(m.roots);
    // Five devices but four adapters: the audio device is left out, and the order follows the bus
    // address, so 0000:00:02.0 comes first though added second.
    ASSERT_EQ(adapters.size(), 4u);
    EXPECT_EQ(adapters[0].description, "Intel Corporation HD Graphics 620");
    EXPECT_EQ(adapters[1].description, "NVIDIA Corporation GP106 [GeForce GTX 1060 6GB]");
    // A known vendor with an unknown device gives the vendor name, "Device" and the device id.
    EXPECT_EQ(adapters[2].description, "Intel Corporation Device 9999");
    // An unknown vendor gives no description at all.
    EXPECT_EQ(adapters[3].description, "");
    for (const auto &a : adapters) {
        // The fake card node yields neither a driver version nor a date for any adapter.
        EXPECT_FALSE(a.driverVersion.has_value());
        EXPECT_FALSE(a.driverDate.has_value());
    }

    int count = 0;
    std::array<QString, kMaxAdapterRecords> d, v, t;
    GetDisplayAdapters(count, d, v, t, m.roots);
    EXPECT_EQ(count, 4);
    // Missing driver data appears in these arrays as the text "null".
    EXPECT_EQ(v[0], "null");
    EXPECT_EQ(t[1], "null");
}

TEST(SysinfoLinux, NoPciNamesListGivesEmptyDescriptions)
{
    FakeMachine m; // no pci.ids at all
    m.pci("0000:00:02.0", "0x030000", "0x8086", "0x5916");
    const auto adapters = kestro::os::ProbeDisplayAdapters(m.roots);
    ASSERT_EQ(adapters.size(), 1u);
    // Without the list, not even the "Device" fallback with the id is produced.
    EXPECT_EQ(adapters[0].description, "");
}

TEST(SysinfoLinux, ThisMachineGivesAWellFormedReport)
{
    // Uses this machine's real probes, so only the report's frame and its memory field are
    // checked.
    const QString report = SendUserDataReport("");
    EXPECT_TRUE(report.startsWith(R"(<invoke name="GetUserData" returntype="xml"><arguments><string>NoteBook|)"))
        << report.toStdString();
    EXPECT_TRUE(report.endsWith("</string></arguments></invoke>"));
    QString memory;
    GetMemoryInfo(memory);
    EXPECT_GT(memory.toInt(), 0);
    // The report's memory value must equal what GetMemoryInfo gives, between the Memory and CPU
    // labels.
    EXPECT_TRUE(report.contains("|Memory|" + memory + "|CPU|"));
}

} // namespace
