/*
 * Checks the argument text of a GetUserData request. Each case builds a probe through
 * RecordAdapters and compares ComposeUserDataReport's output byte for byte with the fixed XML
 * head, the pipe-separated fields and the fixed tail. Separate tests pin the rules that feed the
 * probe: the CPU-name length limit, the memory text, the notebook decision and the adapter cap.
 */
#include "sysinfo/userdatareport.h"

#include <gtest/gtest.h>

using namespace kestro;

namespace {

const QString kHead = R"(<invoke name="GetUserData" returntype="xml"><arguments><string>)";
const QString kTail = "</string></arguments></invoke>";

// Memory is always the text 4096 here. The adapters go through RecordAdapters, so the count and
// the three per-adapter fields are filled exactly as that function fills them.
UserDataProbe Probe(std::vector<kestro::os::DisplayAdapterProbe> adapters, bool notebook = false,
                    const QString &cpu = "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz")
{
    UserDataProbe p;
    p.memory = "4096";
    p.cpuName = cpu;
    p.notebook = notebook;
    RecordAdapters(adapters, p.adapterCount, p.descriptions, p.driverVersions, p.driverDates);
    return p;
}

kestro::os::DisplayAdapterProbe Adapter(const std::string &name, std::optional<std::string> version,
                                        std::optional<std::string> date)
{
    return {name, std::move(version), std::move(date)};
}

struct ReportCase {
    const char *name;
    QString userData;
    UserDataProbe probe;
    QString expectedArgument;
};

class ReportText : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportText, ComposesTheExactRequest)
{
    const ReportCase &c = GetParam();
    // The expected value holds the argument alone and the head and tail are added here, so any
    // change to the wrapper fails every case.
    EXPECT_EQ(ComposeUserDataReport(c.userData, c.probe), kHead + c.expectedArgument + kTail);
}

const auto kGpu = Adapter("NVIDIA Corporation GP106 [GeForce GTX 1060 6GB]", "535.54.3", "6-21-2023");

// Read together, the cases fix the field order. Stage3D and the user data come first, but only
// when the user data is not empty. Then come NoteBook yes or no, Memory and CPU. Each reported
// adapter adds Display_n, GPUVersion_n and GPUDate_n, with null for a missing driver version or
// date. With three adapters only indices 0 and 1 appear, and user data holding | and < goes in
// unescaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportText,
    testing::Values(
        ReportCase{
            "NoUserDataOneAdapter", "", Probe({kGpu}),
            "NoteBook|no|Memory|4096|CPU|Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz"
            "|Display_0|NVIDIA Corporation GP106 [GeForce GTX 1060 6GB]|GPUVersion_0|535.54.3|GPUDate_0|6-21-2023"},
        ReportCase{"UserDataComesFirst", "abc", Probe({}, true),
                   "Stage3D|abc|NoteBook|yes|Memory|4096|CPU|Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz"},
        ReportCase{"ThreeAdaptersReportTwo", "",
                   Probe({Adapter("first", "1.0.0", "1-1-2020"), Adapter("second", "2.0.0", "2-2-2020"),
                          Adapter("third", "3.0.0", "3-3-2020")}),
                   "NoteBook|no|Memory|4096|CPU|Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz"
                   "|Display_0|first|GPUVersion_0|1.0.0|GPUDate_0|1-1-2020"
                   "|Display_1|second|GPUVersion_1|2.0.0|GPUDate_1|2-2-2020"},
        ReportCase{"MissingDriverDateIsNull", "", Probe({Adapter("", "1.6.0", std::nullopt)}, false, ""),
                   "NoteBook|no|Memory|4096|CPU||Display_0||GPUVersion_0|1.6.0|GPUDate_0|null"},
        ReportCase{"NoDriverAtAll", "x|<y>", Probe({Adapter("vga", std::nullopt, std::nullopt)}, true, ""),
                   "Stage3D|x|<y>|NoteBook|yes|Memory|4096|CPU||Display_0|vga|GPUVersion_0|null|GPUDate_0|null"}),
    [](const testing::TestParamInfo<ReportCase> &info) { return std::string(info.param.name); });

TEST(ReportRules, CpuNameUpTo49Characters)
{
    const struct {
        int length;
        bool kept;
    } cases[] = {{0, true}, {48, true}, {49, true}, {50, false}, {80, false}};
    for (const auto &c : cases) {
        const QString name(c.length, QChar('x'));
        EXPECT_EQ(CpuNameForReport(name), c.kept ? name : QString()) << c.length;
    }
}

// Bytes are shifted down by 20 and the remainder dropped, so 4096 MiB plus 1048575 bytes is still
// 4096. A count of 0x80000000 MiB prints as -2147483648 because the value is formatted as a signed
// 32-bit number.
TEST(ReportRules, MemoryInMiBAsSigned32Bits)
{
    const struct {
        std::uint64_t bytes;
        const char *text;
    } cases[] = {
        {4096ull << 20, "4096"},
        {(4096ull << 20) + 1048575, "4096"}, // truncated, not rounded
        {0, "0"},
        {0x7fffffffull << 20, "2147483647"},
        {0x80000000ull << 20, "-2147483648"}, // "%ld" of a 32-bit long
    };
    for (const auto &c : cases)
        EXPECT_EQ(MemoryText(c.bytes), c.text) << c.bytes;
}

TEST(ReportRules, NotebookRule)
{
    using kestro::os::PowerSupply;
    EXPECT_TRUE(IsNotebook(PowerSupply::SystemBattery));
    EXPECT_FALSE(IsNotebook(PowerSupply::NoBattery));
    // An unknown power state counts as a notebook, so the report says no only when the system is
    // known to have no battery.
    EXPECT_TRUE(IsNotebook(PowerSupply::Unknown));
}

// Ten adapters give adapterCount 10, and slot 7 holds the eighth name. The composed report still
// names only two displays, the same cap as in the three-adapter case.
TEST(ReportRules, OnlyEightAdaptersAreRecordedButAllCounted)
{
    std::vector<kestro::os::DisplayAdapterProbe> many;
    for (int i = 0; i < 10; ++i)
        many.push_back(Adapter("gpu" + std::to_string(i), "1", "2"));
    const UserDataProbe p = Probe(many);
    EXPECT_EQ(p.adapterCount, 10);
    EXPECT_EQ(p.descriptions[7], "gpu7");
    EXPECT_EQ(ComposeUserDataReport("", p).count("|Display_"), 2);
}

} // namespace
