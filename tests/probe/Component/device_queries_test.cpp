// Device health and error-code queries on simulated machines, one machine
// per test process.
#include <gtest/gtest.h>

#include "Component/Diagnosis/diagnosis.h"
#include "probe_test_support.hpp"
#include "sim_machine.h"

using Json = nlohmann::json;

namespace {

// Call this before the first query of a test. With the default null faults the machine keeps
// whatever its description holds; a given list replaces its faults as a whole.
void UseWithFaults(const char* name, const Json& faults = Json())
{
    // The log is emptied first so that the exact message counts below see only this test's
    // entries.
    probe_test::ClearLogDirectory();
    Json machine = sim_test::LoadMachine(name);
    if (!faults.is_null()) {
        machine["faults"] = faults;
    }
    sim_test::UseMachine(machine);
}

} // namespace

TEST(DeviceHealth, ReportsTheDevicesHealth)
{
    UseWithFaults("duo-2card");
    uint32_t health = 77;
    EXPECT_EQ(TpbGetDeviceHealth(1, &health), 0);
    EXPECT_EQ(health, 1u);
    // Two devices per card: ids 0 and 1 are on card 0, ids 2 and 3 on card 1.
    EXPECT_EQ(TpbGetDeviceHealth(2, &health), 0);
    EXPECT_EQ(health, 0u);
    EXPECT_EQ(TpbGetDeviceHealth(0, nullptr), 5);
}

TEST(DeviceHealth, IdThatIsNotADevice)
{
    UseWithFaults("duo-2card");
    uint32_t health = 0;
    EXPECT_EQ(TpbGetDeviceHealth(4, &health), 10);
    // An id past the last device, here 4 on a machine with 0 to 3, overwrites the output with all
    // bits set.
    EXPECT_EQ(health, 0xFFFFFFFFu);
}

TEST(DeviceHealth, FailedQueryIsLoggedWithTheDeviceId)
{
    // The fault is limited to card 1, whose second device is id 3 (1 * 2 + 1); the log must show
    // that id, not the card's.
    UseWithFaults("duo-2card", {{{"function", "zvcl_get_device_health"}, {"card", 1}, {"result", -8005}}});
    uint32_t health = 77;
    EXPECT_EQ(TpbGetDeviceHealth(3, &health), 2);
    // Unlike an unknown id, a failed query leaves the caller's value as it was.
    EXPECT_EQ(health, 77u);
    EXPECT_EQ(sim_test::RunLogCount("Call GetDeviceHealth(deviceId = 3) failed , ret = "), 1u);
}

TEST(DeviceHealth, SocBoardsAreAskedByCard)
{
    UseWithFaults("soc-140i-dk-a2");
    uint32_t health = 77;
    EXPECT_EQ(TpbGetDeviceHealth(0, &health), 0);
    EXPECT_EQ(health, 0u);
}

TEST(DeviceErrorCodes, ListsTheCurrentCodes)
{
    UseWithFaults("duo-2card");
    int count = 0;
    uint32_t codes[TPB_MAX_DEVICE_ERROR_CODES] = {};
    ASSERT_EQ(TpbGetDeviceErrorCode(1, &count, codes), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(codes[0], 0x80E01801u);
    EXPECT_EQ(codes[1], 0x81318003u);
    // The count still holds 2 from device 1, so a device without codes has to reset it to 0.
    ASSERT_EQ(TpbGetDeviceErrorCode(0, &count, codes), 0);
    EXPECT_EQ(count, 0);

    EXPECT_EQ(TpbGetDeviceErrorCode(0, nullptr, codes), 5);
    EXPECT_EQ(TpbGetDeviceErrorCode(0, &count, nullptr), 5);
    // A marker value: the unknown id must be refused without touching the count.
    count = 9;
    EXPECT_EQ(TpbGetDeviceErrorCode(4, &count, codes), 10);
    EXPECT_EQ(count, 9);
}

TEST(DeviceErrorCodes, SocBoardsAreNotAsked)
{
    UseWithFaults("soc-140i-dk-a2"); // card type 37
    int count = 0;
    uint32_t codes[TPB_MAX_DEVICE_ERROR_CODES] = {};
    EXPECT_EQ(TpbGetDeviceErrorCode(0, &count, codes), 0);
    EXPECT_EQ(count, 0);
    // Zero calls of either query show that the empty list is not an answer from the driver.
    EXPECT_EQ(sim_test::CallCount("zvcl_get_device_errorcode_v2"), 0u);
    EXPECT_EQ(sim_test::CallCount("zvcl_get_device_errorcode"), 0u);
}

TEST(DeviceErrorCodes, FailedQueryIsLoggedWithTheDeviceId)
{
    UseWithFaults("duo-2card", {{{"function", "zvcl_get_device_errorcode_v2"}, {"result", -8005}}});
    int count = 0;
    uint32_t codes[TPB_MAX_DEVICE_ERROR_CODES] = {};
    EXPECT_EQ(TpbGetDeviceErrorCode(1, &count, codes), 2);
    EXPECT_EQ(count, 0);
    // The log carries the inner code 268435459 (0x10000003), while the caller gets 2.
    EXPECT_EQ(sim_test::RunLogCount("Call GetDeviceErrorCode(deviceId = 1) failed , ret = 268435459"), 1u);
}
