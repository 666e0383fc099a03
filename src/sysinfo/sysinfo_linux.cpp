/*
 * Linux probes for the system report, reading text files under the roots in SysinfoRoots instead
 * of fixed paths, so a prepared tree can stand in for the machine. ReadSmallFile and ListNames are
 * the building blocks. The CPU name comes from cpuinfo. The power probe walks the power_supply
 * entries. The display probe walks PCI device folders in sorted order, keeps class 03 devices,
 * names them from pci.ids through PciName, and asks drm through the device nodes for the driver
 * version and date. Memory alone comes from sysinfo(2) and ignores the roots. A missing file or
 * folder yields an empty or nullopt value, never an exception.
 */
#include "sysinfo/sysinfo.h"

#include "base/trim.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <xf86drm.h>

namespace kestro::os {
namespace {

// Returns the whole file passed through Trim; nullopt only when the file cannot be opened, so an
// existing empty file gives an empty string.
std::optional<std::string> ReadSmallFile(const std::string &path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return Trim(out.str());
}

// Entry names without "." and "..". When ok is given it records whether the folder could be
// opened, so a caller can tell an empty folder from a missing one; ProbePowerSupply relies on
// this.
std::vector<std::string> ListNames(const std::string &folder, bool *ok = nullptr)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder.c_str());
    if (ok)
        *ok = dir != nullptr;
    if (!dir)
        return names;
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir order is unspecified; sorting gives stable results, and PCI folder names such as bus
    // addresses sort into address order.
    std::sort(names.begin(), names.end());
    return names;
}

// "0x8086" -> "8086"
std::string HexId(const std::optional<std::string> &text)
{
    // No text gives an empty id, which PciName then never matches.
    if (!text)
        return {};
    std::string s = *text;
    // The prefix is stripped only at the start, and the digits are lower-cased: "0x10DE" becomes
    // "10de", the case pci.ids uses.
    if (s.rfind("0x", 0) == 0)
        s = s.substr(2);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// "<vendor> <device>" as lspci names them; "<vendor> Device <id>" when only the vendor
// is listed; empty when the vendor is unknown or no list is readable.
std::string PciName(const std::vector<std::string> &idFiles, const std::string &vendor, const std::string &device)
{
    // Only the first readable file is consulted: the return at the end of the loop body means a
    // later file is never tried, even when the first one lacks the vendor.
    for (const auto &file : idFiles) {
        std::ifstream in(file);
        if (!in)
            continue;
        std::string line, vendorName;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            // Lines without a leading tab are vendor or class headers; device lines start with one
            // tab, subsystem lines with two.
            if (line[0] != '\t') {
                // Once our vendor is found, the next header ends its device block.
                if (!vendorName.empty())
                    break; // past our vendor's devices
                if (line.rfind("C ", 0) == 0)
                    break; // class section: no more vendors
                // size() > 6 ensures there is a name after the four-digit id and its separator;
                // "10de  NVIDIA Corporation" with vendor "10de" gives vendorName "NVIDIA
                // Corporation".
                if (line.size() > 6 && line.compare(0, 4, vendor) == 0 && line[4] == ' ')
                    vendorName = Trim(line.substr(4));
                continue;
            }
            // Skips device lines of other vendors and two-tab subsystem lines.
            if (vendorName.empty() || (line.size() > 1 && line[1] == '\t'))
                continue;
            // "\t1c82  GP107" with device "1c82" returns "NVIDIA Corporation GP107".
            if (line.size() > 7 && line.compare(1, 4, device) == 0 && line[5] == ' ')
                return vendorName + " " + Trim(line.substr(5));
        }
        // Vendor found but device absent gives "NVIDIA Corporation Device 1c82"; vendor absent
        // gives an empty name.
        return vendorName.empty() ? std::string() : vendorName + " Device " + device;
    }
    return {};
}

// drm reports dates as YYYYMMDD; the report's form is M-D-YYYY.
std::string DriverDateText(const std::string &drmDate)
{
    // Anything that is not exactly eight digits is returned unchanged. std::stoi drops leading
    // zeros, so month "07" becomes "7".
    if (drmDate.size() != 8 || !std::all_of(drmDate.begin(), drmDate.end(), ::isdigit))
        return drmDate;
    const int month = std::stoi(drmDate.substr(4, 2));
    const int day = std::stoi(drmDate.substr(6, 2));
    return std::to_string(month) + "-" + std::to_string(day) + "-" + drmDate.substr(0, 4);
}

// Fills version and date from the first node of this PCI device whose drmGetVersion succeeds. When
// no node answers, both fields stay nullopt.
void ReadDriver(const SysinfoRoots &roots, const std::string &pciFolder, DisplayAdapterProbe &out)
{
    // The card node first, then the render node, which users outside the video group may
    // open too. Asking for the version needs no write access and no master rights.
    std::vector<std::string> nodes;
    for (const auto &name : ListNames(pciFolder + "/drm"))
        if (name.rfind("card", 0) == 0)
            nodes.push_back(name);
    for (const auto &name : ListNames(pciFolder + "/drm"))
        if (name.rfind("renderD", 0) == 0)
            nodes.push_back(name);
    for (const auto &name : nodes) {
        const int fd = ::open((roots.dev + "/dri/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        drmVersionPtr v = drmGetVersion(fd);
        ::close(fd);
        if (!v)
            continue;
        // Joined as major.minor.patchlevel, e.g. 1, 3, 0 gives "1.3.0".
        out.driverVersion = std::to_string(v->version_major) + "." + std::to_string(v->version_minor) + "." +
                            std::to_string(v->version_patchlevel);
        // The text is built from the pointer and its length, with a negative length clamped to 0.
        const std::string date =
            v->date ? Trim(std::string(v->date, static_cast<size_t>(std::max(v->date_len, 0)))) : std::string();
        // An empty date or "0" counts as no date and leaves driverDate nullopt.
        if (!date.empty() && date != "0")
            out.driverDate = DriverDateText(date);
        drmFreeVersion(v);
        return;
    }
}

} // namespace

// Matches the first line whose trimmed key before the colon is "model name", so the first
// processor wins. An unreadable file leaves the loop empty and returns "".
std::string ProbeCpuName(const SysinfoRoots &roots)
{
    std::ifstream in(roots.proc + "/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon != std::string::npos && Trim(line.substr(0, colon)) == "model name")
            return Trim(line.substr(colon + 1));
    }
    return {};
}

std::uint64_t ProbeTotalMemoryBytes()
{
    struct sysinfo info {};
    if (::sysinfo(&info) != 0)
        return 0;
    // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes give 17179869184 bytes.
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

PowerSupply ProbePowerSupply(const SysinfoRoots &roots)
{
    const std::string folder = roots.sys + "/class/power_supply";
    bool listed = false;
    const auto names = ListNames(folder, &listed);
    // An unlistable folder means nothing can be said about the supplies.
    if (!listed)
        return PowerSupply::Unknown;
    bool unreadable = false;
    // Any system battery answers at once; later entries are not read.
    for (const auto &name : names) {
        const auto type = ReadSmallFile(folder + "/" + name + "/type");
        if (!type) {
            unreadable = true;
            continue;
        }
        // A mouse or headset battery has scope "Device"; it says nothing about the machine.
        if (*type == "Battery" && ReadSmallFile(folder + "/" + name + "/scope").value_or("") != "Device")
            return PowerSupply::SystemBattery;
    }
    // No system battery was seen. If some type file was unreadable, that entry might have been
    // one, so the answer is Unknown. An empty folder gives NoBattery.
    return unreadable ? PowerSupply::Unknown : PowerSupply::NoBattery;
}

std::vector<DisplayAdapterProbe> ProbeDisplayAdapters(const SysinfoRoots &roots)
{
    std::vector<DisplayAdapterProbe> adapters;
    const std::string devices = roots.sys + "/bus/pci/devices";
    for (const auto &address : ListNames(devices)) {
        const std::string folder = devices + "/" + address;
        // The class file holds a value such as "0x030000"; after HexId it must be six digits with
        // base class 03.
        const std::string pciClass = HexId(ReadSmallFile(folder + "/class"));
        if (pciClass.size() != 6 || pciClass.compare(0, 2, "03") != 0)
            continue;
        DisplayAdapterProbe adapter;
        adapter.description =
            PciName(roots.pciIds, HexId(ReadSmallFile(folder + "/vendor")), HexId(ReadSmallFile(folder + "/device")));
        ReadDriver(roots, folder, adapter);
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

} // namespace kestro::os
