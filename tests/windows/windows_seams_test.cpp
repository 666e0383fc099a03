// The Windows-only answers of the OS seams, checked against the platform's own calls.
#include "base/platform.h"
#include "base/widetext_windows.h"
#include "game/globalhotkey.h"
#include "seamfixture.h"
#include "sysinfo/powerstatus_windows.h"
#include "update/install/shortcut.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cpuid.h>
#include <cstring>
#include <fstream>

using namespace kestro::test;
namespace os = kestro::os;
using os::NativePath;
using os::Utf8;

namespace {

// ---- Installed path: HKCU\Software\zavex, value MRClient, read only ------------------

struct RegCase {
    // Also the test's name suffix through the instantiation lambda, so each entry needs a distinct
    // name made only of letters, digits and underscores.
    const char *name;
    DWORD type; // 0: no value at all
    // Written to the registry byte for byte, with the byte count taken from the vector's size.
    std::vector<BYTE> data;
    // The reader's answer; "" in each case it must reject.
    std::string expected;
};

// Turns wide text into raw registry bytes, optionally with the terminating NUL: L"C:\\rover.exe"
// has 12 characters, so it gives 26 bytes terminated and 24 without, with 2-byte wchar_t.
std::vector<BYTE> Bytes(const std::wstring &text, bool terminated = true)
{
    const BYTE *p = reinterpret_cast<const BYTE *>(text.c_str());
    return std::vector<BYTE>(p, p + (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
}

// Pins the reader's rules: REG_SZ and REG_EXPAND_SZ text comes back with '\' turned into '/' and
// %VARIABLES% left unexpanded, while a missing value, a DWORD, a string without its NUL, three
// bytes of REG_BINARY and a 300-character string all give "".
const RegCase kRegCases[] = {
    {"NoValue", 0, {}, ""},
    {"String", REG_SZ, Bytes(L"C:\\Games\\qanto 星弦\\rover.exe"), "C:/Games/qanto 星弦/rover.exe"},
    {"ExpandStringIsNotExpanded", REG_EXPAND_SZ, Bytes(L"%APPDATA%\\rover.exe"), "%APPDATA%/rover.exe"},
    {"Dword", REG_DWORD, {1, 0, 0, 0}, ""},
    {"NotTerminated", REG_SZ, Bytes(L"C:\\rover.exe", false), ""},
    {"OddLength", REG_BINARY, {'C', 0, ':'}, ""},
    {"LongerThanAPath", REG_SZ, Bytes(std::wstring(300, L'x')), ""},
};

class InstalledPath : public testing::TestWithParam<RegCase> {};

TEST_P(InstalledPath, ReadsOnlyAWellFormedString)
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\zavex");
    EXPECT_EQ(os::InstalledPath(), "") << "no key";
    HKEY key = nullptr;
    // Write access is enough, since the test only sets a value and the reader opens its own
    // handle.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\zavex", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const RegCase &c = GetParam();
    // Type 0 creates the key but no value, telling a missing value apart from the missing key
    // checked above.
    if (c.type) {
        ASSERT_EQ(::RegSetValueExW(key, L"MRClient", 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
    }
    ::RegCloseKey(key);
    EXPECT_EQ(os::InstalledPath(), c.expected);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\zavex");
}

// Names each instance after its entry, e.g.
// Values/InstalledPath.ReadsOnlyAWellFormedString/NoValue.
INSTANTIATE_TEST_SUITE_P(Values, InstalledPath, testing::ValuesIn(kRegCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RecordInstalledPath, WritesAStringTheRegistryAndTheReaderAgreeOn)
{
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\zavex");
    // A non-ASCII path in '/' form: the registry must hold its NativePath form, and the reader
    // must give back this exact text.
    const std::string path = "C:/Users/玩家/AppData/Roaming/rover/rover.exe";
    std::string error;
    ASSERT_TRUE(os::RecordInstalledPath(path, &error)) << error;
    wchar_t buf[MAX_PATH] = {};
    // RegGetValueW counts in bytes, so size is MAX_PATH wide characters' worth; RRF_RT_ANY lets
    // the value's real type be checked rather than filtered.
    DWORD type = 0, size = sizeof buf;
    ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\zavex", L"MRClient", RRF_RT_ANY, &type, buf, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::wstring(buf), NativePath(path));
    EXPECT_EQ(os::InstalledPath(), path);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\zavex");
}

// ---- Folders from the shell ------------------------------------------------------------

TEST(ShellFolders, AppDataAndDesktopAreTheShellsOwn)
{
    wchar_t appData[MAX_PATH] = {}, desktop[MAX_PATH] = {};
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData), S_OK);
    ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop), S_OK);
    // DataHome and DesktopFolder must equal the shell's own per-user answers for CSIDL_APPDATA and
    // CSIDL_DESKTOPDIRECTORY, as passed through SeamPath.
    EXPECT_EQ(os::DataHome(), os::SeamPath(appData));
    EXPECT_EQ(os::DesktopFolder(), os::SeamPath(desktop));
}

// ---- Shortcut: written, then read back through IShellLinkW -----------------------------

struct LinkCase {
    const char *name;
    const char *target; // relative to the temporary folder
    const char *description;
    // When set, the target file itself is the shortcut's icon.
    bool icon;
    // Lets a case put a file that is not a shortcut where the .lnk goes, which saving must
    // replace.
    const char *before; // what the shortcut's file holds before; nullptr: nothing
};

// Covers a plain target, a folder with spaces and Chinese characters plus an icon, and replacing a
// file already at the shortcut's path.
const LinkCase kLinkCases[] = {
    {"Plain", "game/rover.exe", "游戏客户端", false, nullptr},
    {"SpacesAndIcon", "My Games/qanto 岚歌/rover.exe", "游戏客户端", true, nullptr},
    {"ReplacesAnOldShortcutFile", "new place/rover.exe", "游戏客户端", false, "not a shortcut at all"},
};

class ShortcutReadBack : public testing::TestWithParam<LinkCase> {};

TEST_P(ShortcutReadBack, PathFolderDescriptionAndIcon)
{
    const LinkCase &c = GetParam();
    SeamTempDir dir;
    const std::string target = dir.path(c.target);
    // The target file must exist, since the test reads its path back through the shell's item
    // list.
    WriteText(target, "MZ");
    // Creates the desk folder; the listing after saving must then hold only .keep and the .lnk, so
    // SaveShortcut may leave no other file behind.
    WriteText(dir.path("desk/.keep"), "");
    os::Shortcut s;
    s.folder = dir.path("desk");
    s.name = "qanto星弦";
    s.target = target;
    // The target's folder with its trailing '/': ".../game/rover.exe" gives ".../game/".
    s.workingFolder = target.substr(0, target.rfind('/') + 1);
    s.description = c.description;
    if (c.icon)
        s.icon = target;
    const std::string file = os::ShortcutPath(s);
    // The shortcut file is the folder, then the name, then ".lnk".
    EXPECT_EQ(file, dir.path("desk/qanto星弦.lnk"));
    if (c.before)
        WriteText(file, c.before);
    std::string error;
    ASSERT_TRUE(os::SaveShortcut(s, &error)) << error;
    EXPECT_EQ(ListFolder(dir.path("desk")), (std::vector<std::string>{".keep", "qanto星弦.lnk"}));

    // Needed before creating the shell link object; CoUninitialize at the end balances it.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IShellLinkW *link = nullptr;
    ASSERT_EQ(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void **>(&link)),
              S_OK);
    IPersistFile *persist = nullptr;
    ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&persist)), S_OK);
    ASSERT_EQ(persist->Load(NativePath(file).c_str(), STGM_READ), S_OK);
    wchar_t buf[MAX_PATH] = {};
    // The target as the shell resolves it, from the link's item list. (Wine's GetPath gives
    // the link's ANSI copy of the path, '?' for what the code page lacks.)
    PIDLIST_ABSOLUTE items = nullptr;
    ASSERT_EQ(link->GetIDList(&items), S_OK);
    EXPECT_TRUE(::SHGetPathFromIDListW(items, buf));
    ::CoTaskMemFree(items);
    EXPECT_EQ(Utf8(buf), Utf8(NativePath(target)));
    EXPECT_EQ(link->GetWorkingDirectory(buf, MAX_PATH), S_OK);
    EXPECT_EQ(Utf8(buf), Utf8(NativePath(s.workingFolder)));
    EXPECT_EQ(link->GetDescription(buf, MAX_PATH), S_OK);
    EXPECT_EQ(Utf8(buf), c.description);
    // Preset to -1 and "" so a call that fills nothing reads as no icon; its result is not
    // checked, only the path is compared.
    int index = -1;
    buf[0] = 0;
    link->GetIconLocation(buf, MAX_PATH, &index);
    EXPECT_EQ(Utf8(buf), c.icon ? Utf8(NativePath(target)) : "");
    persist->Release();
    link->Release();
    ::CoUninitialize();
}

INSTANTIATE_TEST_SUITE_P(Links, ShortcutReadBack, testing::ValuesIn(kLinkCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Shortcut, AMissingFolderFailsAndSaysWhy)
{
    SeamTempDir dir;
    // The folder was never created, so saving must fail and say why in error.
    os::Shortcut s{dir.path("no such folder"), "x", "C:/x.exe", "C:/", "d", ""};
    std::string error;
    EXPECT_FALSE(os::SaveShortcut(s, &error));
    EXPECT_FALSE(error.empty());
}

// ---- Hardware probes -------------------------------------------------------------------

struct PowerCase {
    // Passed to PowerSupplyFromStatus in the places of SYSTEM_POWER_STATUS's BatteryFlag and
    // BatteryLifePercent, as the probe test below does.
    unsigned flag, percent;
    os::PowerSupply expected;
};

// Flag 128 gives NoBattery only with a percentage above 100 (255, 101), and SystemBattery with 100
// or 0; flags 1, 2, 4 and 8 give SystemBattery whatever the percentage, and 255 with 255 gives
// Unknown.
const PowerCase kPowerCases[] = {
    {128, 255, os::PowerSupply::NoBattery},     {128, 101, os::PowerSupply::NoBattery},
    {128, 100, os::PowerSupply::SystemBattery}, {128, 0, os::PowerSupply::SystemBattery},
    {1, 80, os::PowerSupply::SystemBattery},    {2, 20, os::PowerSupply::SystemBattery},
    {4, 3, os::PowerSupply::SystemBattery},     {8, 255, os::PowerSupply::SystemBattery},
    {255, 255, os::PowerSupply::Unknown},
};

class PowerStatus : public testing::TestWithParam<PowerCase> {};

TEST_P(PowerStatus, FlagAndPercentage)
{
    EXPECT_EQ(os::PowerSupplyFromStatus(GetParam().flag, GetParam().percent), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Flags, PowerStatus, testing::ValuesIn(kPowerCases));

TEST(Probes, ThisMachineAnswersThePlatformsCalls)
{
    SYSTEM_POWER_STATUS power{};
    ASSERT_TRUE(::GetSystemPowerStatus(&power));
    EXPECT_EQ(os::ProbePowerSupply(), os::PowerSupplyFromStatus(power.BatteryFlag, power.BatteryLifePercent));
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    ASSERT_TRUE(::GlobalMemoryStatusEx(&memory));
    EXPECT_EQ(os::ProbeTotalMemoryBytes(), memory.ullTotalPhys);
    // A floor of 64 MiB (64 << 20 = 67108864 bytes) against a probe that returns zero or a unit
    // other than bytes.
    EXPECT_GT(os::ProbeTotalMemoryBytes(), 64u << 20);
    // Any number of adapters passes, none included; each must have a description, and a driver
    // version that is present must not be empty.
    for (const auto &adapter : os::ProbeDisplayAdapters()) {
        EXPECT_FALSE(adapter.description.empty());
        if (adapter.driverVersion) {
            EXPECT_FALSE(adapter.driverVersion->empty());
        }
    }
}

// The processor's own brand string (CPUID leaves 0x80000002-4), the source Wine fills the
// registry value from; a virtual machine's cpuinfo may name the host's model instead.
std::string CpuidBrandString()
{
    unsigned int top = 0, ebx = 0, ecx = 0, edx = 0;
    // Leaf 0x80000000 reports the highest extended leaf; below 0x80000004 the three brand leaves
    // are missing, and "" makes the test skip.
    if (!__get_cpuid(0x80000000, &top, &ebx, &ecx, &edx) || top < 0x80000004)
        return {};
    // Three leaves of 16 bytes each, plus a NUL that ends the text when all 48 bytes are used.
    char brand[49] = {};
    for (unsigned int leaf = 0; leaf < 3; ++leaf) {
        unsigned int regs[4] = {};
        __get_cpuid(0x80000002 + leaf, &regs[0], &regs[1], &regs[2], &regs[3]);
        // Each leaf's registers are copied in the order eax, ebx, ecx, edx, 16 bytes per leaf.
        std::memcpy(brand + leaf * 16, regs, sizeof regs);
    }
    std::string text(brand);
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    // Trims spaces at both ends: "  Foo CPU  " gives "Foo CPU", and text made only of spaces gives
    // "".
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

TEST(Probes, CpuNameIsTheProcessorsBrandString)
{
    const std::string brand = CpuidBrandString();
    if (brand.empty())
        GTEST_SKIP() << "this processor has no brand string";
    EXPECT_EQ(os::ProbeCpuName(), brand);
}

// ---- Hot key: F9 through a message-only window -------------------------------------------

// Pumps this thread's messages until pressed or 10 s have passed.
bool PumpUntil(const int &count, int wanted)
{
    // The callback raises count while DispatchMessageW runs, so it is read by reference each pass;
    // each wait lasts at most 100 ms, so the deadline is checked at that rate.
    const ULONGLONG deadline = ::GetTickCount64() + 10000;
    while (count < wanted && ::GetTickCount64() < deadline) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    return count >= wanted;
}

void PressF9()
{
    // A key press followed by its release, both sent in one SendInput call.
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki.wVk = in[1].ki.wVk = VK_F9;
    in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ::SendInput(2, in, sizeof(INPUT));
}

TEST(HotKey, F9ReachesTheCallbackAndIsHeldByOneOwner)
{
    int presses = 0;
    {
        // presses is declared outside the block, so the callback's reference outlives both hot key
        // objects.
        kestro::GlobalHotKey key([&] { ++presses; });
        ASSERT_TRUE(key.isActive());
        kestro::GlobalHotKey second([] {});
        // While the first object holds F9, a second owner must fail to register it.
        EXPECT_FALSE(second.isActive()) << "F9 is taken";
        PressF9();
        // The hot key arrives as a message, so this thread must pump its queue for the callback to
        // run.
        EXPECT_TRUE(PumpUntil(presses, 1));
    }
    // Given back: the next owner gets it.
    kestro::GlobalHotKey again([] {});
    // Leaving the block destroyed both objects, and with them the registration, so a new owner
    // gets F9 again.
    EXPECT_TRUE(again.isActive());
}

} // namespace
