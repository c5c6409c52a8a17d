// The driver and device-health items on simulated machines, one machine per
// test process: the cases the end-to-end runs do not reach.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Component/Diagnosis/device_health_diagnosis.h"
#include "Component/Diagnosis/driver_diagnosis.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "sim_machine.h"

using Json = nlohmann::json;

namespace {

// Calls patch without testing it, so a test that changes nothing still has to pass an empty
// lambda.
void UsePatchedTwoCard(const std::function<void(Json&)>& patch)
{
    probe_test::ClearLogDirectory();
    Json machine = sim_test::LoadMachine("duo-2card");
    patch(machine);
    sim_test::UseMachine(machine);
}

// Puts "0x" in front of decimal digits, so the codes are distinct hex texts: "0x1000" for the
// first and "0x1129" for the last of 130.
Json Codes(size_t count)
{
    Json codes = Json::array();
    for (size_t i = 0; i < count; ++i) {
        codes.push_back("0x" + std::to_string(1000 + i));
    }
    return codes;
}

TEST(DeviceHealthItem, AHealthCodeOutsideTheTableFailsTheDevice)
{
    // The second chip of card 0 is device 1. Health 7 lies outside the named levels, and the error
    // code gives the device an entry that must follow the text about its health.
    UsePatchedTwoCard([](Json& m) {
        Json& chip = m["cards"][0]["chips"][1];
        chip["health"] = 7;
        chip["error_codes"] = {{{"code", "0x80E01801"}}};
    });
    Component::Diagnosis::DeviceHealthDiagnosis item;
    Json result = {{"item_name", "device"}};
    // The return value says that the item could run; what it found is in "item_result".
    EXPECT_EQ(item.Execute(Json(), result), 0);
    EXPECT_EQ(result["item_result"], "FAIL");
    // The text comes ahead of the device's error codes, which it introduces.
    ASSERT_EQ(result["item_info"].size(), 2u);
    EXPECT_EQ(result["item_info"][0], "The health code 7 of device 1 is unknown");
    EXPECT_EQ(result["item_info"][1]["health"], "Unknown");
    EXPECT_EQ(result["item_info"][1]["device_id"], 1);
}

TEST(DeviceHealthItem, AtMost128ErrorCodesAreExplained)
{
    UsePatchedTwoCard([](Json& m) {
        Json codes = Json::array();
        // Turns each code into the object form that a chip's "error_codes" uses. The driver takes
        // the plain texts of Codes directly.
        for (const Json& code : Codes(130)) {
            codes.push_back({{"code", code}});
        }
        m["cards"][0]["chips"][1]["error_codes"] = codes;
        m["cards"][0]["chips"][1]["health"] = 3;
    });
    Component::Diagnosis::DeviceHealthDiagnosis item;
    Json result;
    // Asking for device 1 alone keeps the other devices out of the count: the 128 entries below
    // are its own, and two of its 130 codes are dropped.
    EXPECT_EQ(item.Execute(Json{{"device_ids", {"1"}}}, result), 0);
    EXPECT_EQ(result["item_result"], "EMERGENCY_WARN");
    EXPECT_EQ(result["item_info"].size(), 128u);
}

TEST(DeviceHealthItem, UnreadableErrorCodesFailTheItem)
{
    // Device 1 gets a warning level so that its error codes are wanted, and the query for them
    // then fails with -8005.
    UsePatchedTwoCard([](Json& m) {
        m["cards"][0]["chips"][1]["health"] = 2;
        m["faults"] = {{{"function", "zvcl_get_device_errorcode_v2"}, {"result", -8005}}};
    });
    Component::Diagnosis::DeviceHealthDiagnosis item;
    Json result;
    EXPECT_EQ(item.Execute(Json(), result), 2);
    EXPECT_EQ(result["item_result"], "FAIL");
    EXPECT_EQ(result["item_info"], Json({"Device diagnosis failed!"}));
    EXPECT_TRUE(probe_test::RunLogHas("] Check device health failed!"));
}

TEST(DriverItem, AHealthyDriverWithChips)
{
    UsePatchedTwoCard([](Json&) {});
    Component::Diagnosis::DriverDiagnosis item;
    Json result = {{"item_name", "driver"}};
    EXPECT_EQ(item.Execute(Json(), result), 0);
    // Comparing the whole document also shows that a healthy driver writes no "item_info".
    EXPECT_EQ(result, Json({{"item_name", "driver"}, {"item_result", "HEALTH"}}));
}

TEST(DriverItem, ADriverWithoutChipsOnAPhysicalMachineAndInAVirtualOne)
{
    UsePatchedTwoCard([](Json& m) { m["card_list"] = {-1}; }); // one abnormal card: no chip listed
    Component::Diagnosis::DriverDiagnosis physical;
    Json result;
    // On a physical machine a driver that lists no chip is a failure: the item returns 17 and puts
    // the blame on the firmware, not on the driver.
    EXPECT_EQ(physical.Execute(Json(), result), 17);
    EXPECT_EQ(result["item_result"], "FAIL");
    EXPECT_EQ(result["item_info"], Json({"driver status is OK", "firmware status is abnormal"}));

    // Must come after the physical case, since the mount lasts and covers the machine's own DMI
    // data. The folder has to be created again in the new tmpfs before the vendor "QEMU" can mark
    // the machine as virtual. The same empty chip list then no longer fails the item.
    ASSERT_TRUE(sandbox::MountTmpfs("/sys/devices/virtual"));
    std::filesystem::create_directories("/sys/devices/virtual/dmi/id");
    sandbox::WriteFile("/sys/devices/virtual/dmi/id/sys_vendor", "QEMU\n", 0444);
    Component::Diagnosis::DriverDiagnosis virtualMachine;
    Json vm;
    EXPECT_EQ(virtualMachine.Execute(Json(), vm), 0);
    // Health 0 with no chip listed reaches the error codes: never HEALTH.
    EXPECT_EQ(vm["item_result"], "EMERGENCY_WARN");
    EXPECT_FALSE(vm.contains("item_info"));
}

TEST(DriverItem, DriverErrorCodesAreClampedTo128)
{
    // Two codes more than the item takes. The first entry checked below is "0x1000", so the codes
    // are kept from the start of the list and the surplus is cut at its end.
    UsePatchedTwoCard([](Json& m) {
        m["driver"]["health"] = 2;
        m["driver"]["error_codes"] = Codes(130);
    });
    Component::Diagnosis::DriverDiagnosis item;
    Json result;
    EXPECT_EQ(item.Execute(Json(), result), 0);
    EXPECT_EQ(result["item_result"], "IMPORTANT_WARN");
    EXPECT_EQ(result["item_info"].size(), 128u);
    EXPECT_EQ(result["item_info"][0]["error_code"], "0x1000");
    EXPECT_EQ(result["item_info"][0]["health"], "IMPORTANT_WARN");
}

// One machine per test process: each failing query is a case of its own.
class FailedDriverQuery : public ::testing::TestWithParam<const char*> {};

TEST_P(FailedDriverQuery, FailsTheItem)
{
    const char* function = GetParam();
    // Health 1 makes the item go on to the error codes, so that the second function of the list is
    // reached as well. The name is captured by value and serves both the fault and the expected
    // log line.
    UsePatchedTwoCard([function](Json& m) {
        m["driver"]["health"] = 1;
        m["faults"] = {{{"function", function}, {"result", -8005}}};
    });
    Component::Diagnosis::DriverDiagnosis item;
    Json result;
    EXPECT_EQ(item.Execute(Json(), result), 2);
    EXPECT_EQ(result["item_result"], "FAIL");
    // Only the last entry is compared, because the failure text is added behind whatever the item
    // wrote before it.
    EXPECT_EQ(result["item_info"].back(), "Driver diagnosis failed!");
    EXPECT_TRUE(probe_test::RunLogHas(std::string("] Call ") + function + " failed, ret = -8005."));
}

// Each name becomes a test of its own and can therefore run in a process with a fresh machine.
INSTANTIATE_TEST_SUITE_P(DriverItem, FailedDriverQuery,
                         ::testing::Values("zvcl_get_driver_health", "zvcl_get_driver_errorcode"));

} // namespace
