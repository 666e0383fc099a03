#pragma once
// OS seam of the system report: the raw hardware facts, in neutral types (UTF-8
// std::string, no Qt). One implementation per OS (sysinfo_linux.cpp here). The roots let
// tests point the probes at a prepared tree instead of the machine's own /proc and /sys.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestro::os {

struct SysinfoRoots {
    std::string proc = "/proc";
    std::string sys = "/sys";
    std::string dev = "/dev";
    // pci.ids files, first readable one wins.
    std::vector<std::string> pciIds = {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"};
};

struct DisplayAdapterProbe {
    std::string description;                  // empty when no name is known
    std::optional<std::string> driverVersion; // nullopt when the driver cannot be asked
    std::optional<std::string> driverDate;
};

enum class PowerSupply {
    SystemBattery, // a supply of type Battery that powers the machine
    NoBattery,     // the supplies could be listed and none is a system battery
    Unknown,       // the power supply information cannot be read
};

// "model name" of the first processor in cpuinfo, blanks around it removed; empty when
// it cannot be read.
std::string ProbeCpuName(const SysinfoRoots &roots = {});
// Total RAM in bytes from sysinfo(2); 0 when the call fails.
std::uint64_t ProbeTotalMemoryBytes();
PowerSupply ProbePowerSupply(const SysinfoRoots &roots = {});
// PCI devices of the display class, in the order of their bus addresses.
std::vector<DisplayAdapterProbe> ProbeDisplayAdapters(const SysinfoRoots &roots = {});

} // namespace kestro::os
