/*
 * Windows probes for the system report. The registry gives the CPU name, GlobalMemoryStatusEx the
 * memory, GetSystemPowerStatus the power state, and SetupAPI's display class the adapters, with
 * driver facts from each device's driver key. The roots are ignored. Wide strings from the APIs
 * reach the neutral types as UTF-8 through Utf8.
 */
#include "sysinfo/sysinfo.h"

#include "base/widetext_windows.h"
#include "sysinfo/powerstatus_windows.h"

#include <devguid.h>
#include <setupapi.h>

namespace kestro::os {
namespace {

// Strips spaces, tabs, CR and LF at both ends; an all-blank string gives "".
std::string Trim(const std::string &s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// A string value (REG_SZ or REG_EXPAND_SZ, not expanded) that ends within the data;
// nullopt otherwise.
std::optional<std::string> RegString(HKEY key, const wchar_t *name)
{
    // The first query asks only for the type and byte size; other types and odd byte counts are
    // refused before any buffer is made.
    DWORD type = 0, size = 0;
    if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size % sizeof(wchar_t) != 0)
        return std::nullopt;
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The second call may report a different size than the first, so the buffer is cut to what was
    // actually written.
    buf.resize(size / sizeof(wchar_t));
    if (buf.empty() || buf.back() != L'\0')
        return std::nullopt;
    // Converting through c_str() stops at the first null, so text after an embedded null is
    // dropped.
    return Utf8(std::wstring(buf.c_str()));
}

} // namespace

std::string ProbeCpuName(const SysinfoRoots &)
{
    HKEY key = nullptr;
    // Only processor 0 is read; a missing key gives an empty name.
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return {};
    const auto name = RegString(key, L"ProcessorNameString");
    ::RegCloseKey(key);
    return name ? Trim(*name) : std::string();
}

std::uint64_t ProbeTotalMemoryBytes()
{
    MEMORYSTATUSEX status{};
    // The structure's length must be set before the call.
    status.dwLength = sizeof status;
    return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

PowerSupply ProbePowerSupply(const SysinfoRoots &)
{
    SYSTEM_POWER_STATUS status{};
    if (!::GetSystemPowerStatus(&status))
        return PowerSupply::Unknown;
    return PowerSupplyFromStatus(status.BatteryFlag, status.BatteryLifePercent);
}

// Flag 128 with percentage 255 gives NoBattery. Flag 128 with percentage 50 falls through to
// SystemBattery. Flag 255 gives Unknown, and any other flag gives SystemBattery.
PowerSupply PowerSupplyFromStatus(unsigned batteryFlag, unsigned batteryLifePercent)
{
    // 128 is "no system battery"; a percentage above 100 (255) means none is known.
    if (batteryFlag == 128 && batteryLifePercent > 100)
        return PowerSupply::NoBattery;
    if (batteryFlag == 255)
        return PowerSupply::Unknown;
    return PowerSupply::SystemBattery;
}

std::vector<DisplayAdapterProbe> ProbeDisplayAdapters(const SysinfoRoots &)
{
    std::vector<DisplayAdapterProbe> adapters;
    // Only devices of the display setup class that are present now.
    const HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_DISPLAY, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return adapters;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // Enumeration ends at the first index the call rejects.
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        DisplayAdapterProbe adapter;
        // Wide text, so a name outside the ANSI code page arrives whole.
        wchar_t desc[256] = {};
        DWORD type = 0;
        // The size passed is one character short of the zeroed buffer, so its last element always
        // stays a terminator, even for a description that fills it. A value of another type leaves
        // the description empty.
        if (::SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_DEVICEDESC, &type, reinterpret_cast<BYTE *>(desc),
                                                sizeof desc - sizeof(wchar_t), nullptr) &&
            type == REG_SZ)
            adapter.description = Utf8(desc);
        // When the driver key cannot be opened, both driver fields stay nullopt. An adapter is
        // still recorded, even with an empty description.
        const HKEY driver = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
        if (driver != INVALID_HANDLE_VALUE) {
            adapter.driverVersion = RegString(driver, L"DriverVersion");
            adapter.driverDate = RegString(driver, L"DriverDate");
            ::RegCloseKey(driver);
        }
        adapters.push_back(std::move(adapter));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return adapters;
}

} // namespace kestro::os
