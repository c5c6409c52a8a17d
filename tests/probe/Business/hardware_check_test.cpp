// The hardware-check business functions on simulated machines, one machine
// per test process.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "Business/HardwareCheck/tpb_hardware_check.h"
#include "HardwareManager/Application/HardwareInfo/hardware_info.h"
#include "probe_test_support.hpp"
#include "sim_machine.h"

using HardwareManager::HardwareInfo;
using HardwareManager::HardwareInfoInstance;
using Json = nlohmann::json;

namespace {

// The list functions give this same code for a missing inventory and for one without devices, so a
// caller can't tell the two apart by it.
constexpr int NO_DEVICE = 0x10000000;

// The machine with its sysfs tree, and an inventory made and filled as the
// command-line framework does before a command's output.
void Use(const char* name, const std::function<void(Json&)>& patch = nullptr)
{
    probe_test::ClearLogDirectory();
    // The order matters: the simulated machine and its sysfs tree must be in place before the
    // inventory is made, because Init reads its devices from them. The ASSERT guards the instance
    // pointer used right after it, but a failure leaves only this helper and the calling test goes
    // on.
    sim_test::UseCatalogueMachine(name, patch);
    sim_test::MountFixtureTree();
    ASSERT_EQ(HardwareInfo::GetInstance(), 0);
    HardwareInfoInstance->Init();
}

// The id 77 belongs to none of the simulated devices, so a record still holding it was not
// written, and one that lost it was.
TpbDeviceBaseInfo Marked()
{
    TpbDeviceBaseInfo record{};
    record.deviceId = 77;
    return record;
}

} // namespace

TEST(DeviceList, WithoutInventoryOrDevicesLeavesTheCallersListAlone)
{
    // This call must come before anything in the process makes an inventory. The marked record and
    // the count of 5 act as sentinels for all the failing calls below.
    std::vector<TpbDeviceBaseInfo> list(1, Marked());
    int count = 5;
    EXPECT_EQ(TpbGetDeviceBaseInfoList(list, count), NO_DEVICE); // no inventory made yet

    sim_test::UseMachine(Json::object()); // a machine without cards
    ASSERT_EQ(HardwareInfo::GetInstance(), 0);
    // Init fails on a machine without cards, yet the instance remains. The list functions
    // therefore have to check for devices as well as for an inventory, and both must leave their
    // outputs alone.
    EXPECT_NE(HardwareInfoInstance->Init(), 0);
    EXPECT_EQ(TpbGetDeviceBaseInfoList(list, count), NO_DEVICE);
    std::vector<TpbDeviceDetailInfo> details;
    EXPECT_EQ(TpbGetDeviceDetailInfoList(details, count), NO_DEVICE);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].deviceId, 77);
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(details.empty());
}

TEST(DeviceList, OneRecordPerDeviceCardByCard)
{
    Use("duo-2card");
    // Starting with more records than devices shows that the list is resized to fit and the old
    // entries are overwritten, not appended to.
    std::vector<TpbDeviceBaseInfo> list(7, Marked()); // shrinks to the devices
    int count = 0;
    ASSERT_EQ(TpbGetDeviceBaseInfoList(list, count), 0);
    ASSERT_EQ(count, 4);
    ASSERT_EQ(list.size(), 4u);
    // Device ids run through the chips of one card before the next: with two chips on each card,
    // device 3 is card 1, index 1.
    const int cards[] = {0, 0, 1, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].deviceId, i);
        EXPECT_EQ(list[i].cardId, cards[i]);
        EXPECT_EQ(list[i].indexInCard, i % 2);
        EXPECT_EQ(list[i].memorySize, 24576u);
        EXPECT_STRNE(list[i].chipName, "");
    }
    EXPECT_STREQ(list[3].busId, "0000:84:00.0");

    // The detail list repeats the base record inside each entry. Devices 0 and 2 are on different
    // cards and have different CPU ranges, so a mixed-up device would show.
    std::vector<TpbDeviceDetailInfo> details;
    ASSERT_EQ(TpbGetDeviceDetailInfoList(details, count), 0);
    ASSERT_EQ(details.size(), 4u);
    EXPECT_EQ(details[2].baseInfo.deviceId, 2);
    EXPECT_STREQ(details[0].cpuAffinity, "0-3");
    EXPECT_STREQ(details[2].cpuAffinity, "4-7");
    EXPECT_FALSE(details[1].eccInfo.empty());
}

// Card 1, chip 0 is device 2. The count and the list size are set before the devices are read, so
// both say 4 although the call fails with 2. A caller must not take the count as the number of
// filled records: here devices 0 and 1 are complete, device 2 is partly filled and device 3 is
// still zeroed.
TEST(DeviceList, StopsAtTheFirstUnreadableDevice)
{
    Use("duo-2card", [](Json& m) {
        m["faults"] = {{{"function", "zvcl_get_device_temperature"}, {"card", 1}, {"chip", 0}, {"result", -8005}}};
    });
    std::vector<TpbDeviceBaseInfo> list;
    int count = 0;
    EXPECT_EQ(TpbGetDeviceBaseInfoList(list, count), 2);
    EXPECT_EQ(count, 4);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[1].deviceId, 1);
    EXPECT_STRNE(list[1].chipName, "");
    EXPECT_EQ(list[2].deviceId, 2); // written before the failing step
    EXPECT_EQ(list[2].temperature, 0.0f);
    EXPECT_EQ(list[3].deviceId, 0); // never read
    EXPECT_STREQ(list[3].chipName, "");
    EXPECT_EQ(list[3].memorySize, 0u);
}

TEST(ErrorString, FirstEntryOfTheCodeOrNothing)
{
    // The code is added again to chip 1 of card 0, which is device 1, behind the entry already
    // there. The expected text is the earlier one, so the search must stop at its first hit.
    Use("duo-2card", [](Json& m) {
        Json& codes = m["cards"][0]["chips"][1]["error_codes"];
        codes.push_back({{"code", "0x81318003"}, {"text", "Second text of the same code."}});
    });
    std::string text = "keep";
    // The codes are above the largest int and the parameter is an int, so the cast makes them
    // negative while keeping their bits. The lookup has to compare them as the same 32-bit value.
    EXPECT_EQ(TpbGetErrorString(1, static_cast<int>(0x81318003u), text), 0);
    EXPECT_EQ(text, "Board over-temperature.");
    EXPECT_EQ(TpbGetErrorString(1, static_cast<int>(0x80E01801u), text), 0);
    EXPECT_EQ(text, "HBM single-bit ECC error corrected."); // the machine's text of the code

    // The sentinel is set again because the successful calls replaced it. An unknown code, an
    // empty list and an unknown device all give 2 without touching the text.
    text = "keep";
    EXPECT_EQ(TpbGetErrorString(1, 0x1234, text), 2);                        // not in the list
    EXPECT_EQ(TpbGetErrorString(0, static_cast<int>(0x81318003u), text), 2); // empty list
    EXPECT_EQ(TpbGetErrorString(9, static_cast<int>(0x81318003u), text), 2); // not a device
    EXPECT_EQ(text, "keep");
}

// The expected result also selects the checks on output: 3 requires the message and its log
// record, any other value requires silence.
struct DataTypeCase {
    const char* machine;
    uint32_t dataType;
    int expected;
};

void PrintTo(const DataTypeCase& c, std::ostream* os)
{
    *os << c.machine << " type " << c.dataType;
}

class DataTypeGuard : public ::testing::TestWithParam<DataTypeCase> {};

TEST_P(DataTypeGuard, WideTypesOnlyOnBf16CapableCards)
{
    const DataTypeCase& c = GetParam();
    // The machine is prepared before the capture starts, so whatever the setup prints is not
    // compared with the message.
    Use(c.machine);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Tpb6350BDataType(&c.dataType), c.expected);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.expected == 3) {
        EXPECT_EQ(out,
                  "The bf16, fp32 and hf32 type is only supported on Corvane A2 training series device and Corvane "
                  "260I A2 device, please change the type to int8 or fp16.\n\n");
        // The log text ends this phrase with a full stop where the console text has a comma, so
        // the filter picks the log's own wording. Exactly one record may match, and rfind from
        // position 0 tests that it begins with the level.
        std::vector<std::string> records;
        for (const std::string& line : probe_test::RunLogLines()) {
            if (line.find("Corvane 260I A2 device.") != std::string::npos) {
                records.push_back(line);
            }
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].rfind("[WARN]", 0), 0u) << records[0];
    } else {
        EXPECT_EQ(out, "");
    }
}

// Type 33 accepts int8 and fp16 and refuses the three wide types. Type 13 accepts bf16 and hf32 as
// well as int8, so the guard depends on card and data type together.
INSTANTIATE_TEST_SUITE_P(Machines, DataTypeGuard,
                         testing::Values(DataTypeCase{"duo-2card", TPB_DATA_TYPE_FP16, 0}, // card type 33
                                         DataTypeCase{"duo-2card", TPB_DATA_TYPE_INT8, 0},
                                         DataTypeCase{"duo-2card", TPB_DATA_TYPE_BF16, 3},
                                         DataTypeCase{"duo-2card", TPB_DATA_TYPE_FP32, 3},
                                         DataTypeCase{"duo-2card", TPB_DATA_TYPE_HF32, 3},
                                         DataTypeCase{"a2-server", TPB_DATA_TYPE_BF16, 0}, // card type 13
                                         DataTypeCase{"a2-server", TPB_DATA_TYPE_HF32, 0},
                                         DataTypeCase{"a2-server", TPB_DATA_TYPE_INT8, 0}));

// With no card there is no type to judge by, and the query's own code 11 comes back instead of 0
// or 3. Null is answered with 5 on the same machine, so the pointer is checked before the card
// type is asked for.
TEST(DataTypeGuardWithoutCards, PassesOnTheCardTypeQueryCode)
{
    sim_test::UseMachine(Json::object());
    const uint32_t fp16 = TPB_DATA_TYPE_FP16;
    EXPECT_EQ(Tpb6350BDataType(&fp16), 11);
    EXPECT_EQ(Tpb6350BDataType(nullptr), 5);
}
