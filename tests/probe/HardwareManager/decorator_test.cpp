// The adapter decorator: which operations it guards with the library checks,
// which it only logs, which it passes straight through, and that no
// exception of an adapter reaches its caller.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "HardwareManager/driver_adapter_decorator.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "sim_machine.h"
#include "scripted_adapter.h"

using namespace HardwareManager;

namespace {

// The value decides what the tests expect when the library cannot be used: GUARDED is refused
// before the adapter is reached, LOGGED reaches it and records a failure, and DIRECT reaches it
// without a record.
enum class Forwarding { GUARDED, LOGGED, DIRECT };

// Wrapping each call in one common signature lets a single loop drive operations with quite
// different parameters against any implementation of the interface.
struct Operation {
    const char* name;
    Forwarding forwarding;
    std::function<int(DriverAdapterInterface&)> call;
};

// Builds the table of calls that both forwarding tests walk. An operation added to the interface
// needs a row here and a change to the counts in the test that adds them up, or its forwarding
// goes unchecked.
std::vector<Operation> AllOperations()
{
    // The output targets are static because the lambdas are called after this function has
    // returned, when ordinary locals would be gone. All rows share them and nothing reads the
    // results, so they serve as scratch space.
    static double d;
    static int i[2];
    static unsigned int u;
    static std::string s;
    static std::vector<int> v;
    static zvcl_rdfx_detect_result network;
    static CardElabelInfo label;
    static AICoreInfo cores;
    static ChipMemoryInfo memory;
    static ChipSocDie die;
    static ChipPcieCfgInfo cfg;
    static ChipPcieId pcie;
    static std::vector<ChipErrorInfo> errors;
    static std::vector<TpbEccDetailInfo> ecc;
    static char text[48];
    // A named int cannot turn into a null pointer as a literal 0 can, so the overloads taking
    // device ids are picked by integer arguments. The lambdas capture it by value and stay valid
    // after the return.
    const int zero = 0;
    using F = Forwarding;
    using A = DriverAdapterInterface&;
    return {
        {"CheckCardId", F::GUARDED, [](A a) { return a.CheckCardId(0); }},
        {"GetCardRealtimePower", F::GUARDED, [](A a) { return a.GetCardRealtimePower(0, &d); }},
        {"GetCardType", F::GUARDED, [](A a) { return a.GetCardType(0, i); }},
        {"GetCardName", F::LOGGED, [](A a) { return a.GetCardName(0, &s); }},
        {"GetCardShortName", F::LOGGED, [](A a) { return a.GetCardShortName(0, &s); }},
        {"GetCardElabelInfo", F::GUARDED, [](A a) { return a.GetCardElabelInfo(0, &label); }},
        {"CheckChipId", F::GUARDED, [](A a) { return a.CheckChipId(0); }},
        {"GetChipCPUInfo by type", F::LOGGED, [](A a) { return GetChipCPUInfoByChipType(a, 0, i); }},
        {"GetChipCPUInfo of device", F::DIRECT, [zero](A a) { return GetChipCPUInfoOfDevice(a, zero, i); }},
        {"GetChipName by type", F::LOGGED, [](A a) { return a.GetChipName(0, &s); }},
        {"GetChipName of device", F::LOGGED, [zero](A a) { return a.GetChipName(zero, zero, &s); }},
        {"GetChipShortName", F::LOGGED, [](A a) { return a.GetChipShortName(0, &s); }},
        {"GetChipType", F::GUARDED, [](A a) { return a.GetChipType(0, i); }},
        {"GetCardIdByChipId", F::GUARDED, [](A a) { return a.GetCardIdByChipId(0, i); }},
        {"GetCardChipIdByChipId", F::GUARDED, [](A a) { return a.GetCardChipIdByChipId(0, i); }},
        {"GetChipNoInCard", F::GUARDED, [](A a) { return a.GetChipNoInCard(0, i); }},
        {"GetChipVoltage", F::GUARDED, [](A a) { return a.GetChipVoltage(0, &d); }},
        {"GetChipTemperature", F::GUARDED, [](A a) { return a.GetChipTemperature(0, &d); }},
        {"GetChipHealth", F::GUARDED, [](A a) { return a.GetChipHealth(0, &u); }},
        {"GetChipNetworkHealth", F::GUARDED, [](A a) { return a.GetChipNetworkHealth(0, &network); }},
        {"GetDeviceHealth", F::GUARDED, [](A a) { return a.GetDeviceHealth(0, 0, &u); }},
        {"GetDeviceErrorCode", F::GUARDED, [](A a) { return a.GetDeviceErrorCode(0, i, &u); }},
        {"GetDeviceErrorInfo", F::GUARDED, [](A a) { return a.GetDeviceErrorInfo(0, 0, i, text); }},
        {"GetChipAICoreInfo", F::LOGGED, [zero](A a) { return a.GetChipAICoreInfo(zero, zero, &cores); }},
        {"GetChipFreq", F::GUARDED, [](A a) { return a.GetChipFreq(0, 2, &u); }},
        {"GetChipUsage", F::GUARDED, [](A a) { return a.GetChipUsage(0, 2, i); }},
        {"GetChipMemoryInfo", F::GUARDED, [](A a) { return a.GetChipMemoryInfo(0, &memory); }},
        {"GetChipRatedPower by id", F::GUARDED, [](A a) { return a.GetChipRatedPower(0, &d); }},
        {"GetChipRatedPower by name", F::GUARDED, [](A a) { return a.GetChipRatedPower(std::string("x"), &d); }},
        {"GetChipRealtimePower", F::GUARDED, [](A a) { return a.GetChipRealtimePower(0, &d); }},
        {"GetChipSocDie", F::GUARDED, [](A a) { return a.GetChipSocDie(0, &die); }},
        {"GetChipPcieCfgInfo", F::GUARDED, [](A a) { return a.GetChipPcieCfgInfo(0, &cfg); }},
        {"GetPCIeId", F::GUARDED, [](A a) { return a.GetPCIeId(0, &pcie); }},
        {"ListCardIds", F::GUARDED, [](A a) { return a.ListCardIds(&v); }},
        {"ListChipIds", F::GUARDED, [](A a) { return a.ListChipIds(&v); }},
        {"ListChips", F::GUARDED, [](A a) { return a.ListChips(0, &v); }},
        {"ListChipErrors", F::GUARDED, [](A a) { return a.ListChipErrors(0, &errors); }},
        {"ListChipEccInfo", F::GUARDED, [](A a) { return a.ListChipEccInfo(0, &ecc); }},
        {"GetChipInfoOnCardByDeviceId", F::GUARDED, [zero](A a) { return a.GetChipInfoOnCardByDeviceId(zero, i, &u); }},
        {"GetDevicesOnCardByDeviceId", F::GUARDED, [zero](A a) { return a.GetDevicesOnCardByDeviceId(zero, &v); }},
    };
}

// No libzvcl.so anywhere the loader looks.
void HideTheLibrary(const sandbox::TempDir& empty)
{
    // An ASSERT in a helper leaves just the helper, so the calling test would carry on after a
    // failed mount. Neither the mount nor the environment change is undone here, so a test that
    // needs the library cannot follow in the same process.
    ASSERT_TRUE(sandbox::MountTmpfs("/usr/lib64"));
    ASSERT_EQ(setenv("LD_LIBRARY_PATH", empty.Path().c_str(), 1), 0);
}

} // namespace

TEST(AdapterDecorator, ForwardsEachOperationTheWayItIsDeclared)
{
    const auto operations = AllOperations();
    // The total equals 32 guarded, 7 logged and 1 direct operation. The direct one is not counted
    // below but follows from the other two sums.
    ASSERT_EQ(operations.size(), 40u);
    size_t guarded = 0;
    size_t logged = 0;
    for (const auto& op : operations) {
        guarded += op.forwarding == Forwarding::GUARDED ? 1 : 0;
        logged += op.forwarding == Forwarding::LOGGED ? 1 : 0;
    }
    EXPECT_EQ(guarded, 32u);
    EXPECT_EQ(logged, 7u);
}

// With the library missing, guarded operations answer 0x10000007 without
// reaching the adapter or writing a record; the others reach it, and only
// the logged ones record a failure.
TEST(AdapterDecorator, WithoutTheLibraryOnlyUnguardedOperationsRun)
{
    sandbox::TempDir empty;
    HideTheLibrary(empty);
    probe_test::ClearLogDirectory();
    ScriptedAdapter adapter;
    // The scripted answer differs from the guard's 0x10000007, so the returned code alone tells
    // whether the adapter or the guard replied.
    adapter.answer = 0x10000005;
    DriverAdapterDecorator decorator(&adapter);

    for (const auto& op : AllOperations()) {
        SCOPED_TRACE(op.name);
        // Both counters keep growing over the whole loop, so each operation is judged by the
        // difference it makes. The log count on the next line is taken before the call for the
        // same reason.
        const int callsBefore = adapter.calls;
        const size_t recordsBefore = sim_test::RunLogCount("Adapter call failed with ret = 10000005.");
        const int ret = op.call(decorator);
        if (op.forwarding == Forwarding::GUARDED) {
            EXPECT_EQ(ret, 0x10000007);
            EXPECT_EQ(adapter.calls, callsBefore);
        } else {
            EXPECT_EQ(ret, 0x10000005);
            EXPECT_EQ(adapter.calls, callsBefore + 1);
        }
        // The direct operation fails with the same code as the logged ones but must leave the
        // count unchanged. This check is what tells the two kinds apart.
        const size_t expectedRecords = op.forwarding == Forwarding::LOGGED ? 1 : 0;
        EXPECT_EQ(sim_test::RunLogCount("Adapter call failed with ret = 10000005."), recordsBefore + expectedRecords);
    }
    EXPECT_EQ(sim_test::RunLogCount("Load libzvcl.so failed!"), 37u);
}

TEST(AdapterDecorator, SuccessWritesNoRecord)
{
    sandbox::TempDir empty;
    HideTheLibrary(empty);
    ScriptedAdapter adapter;
    DriverAdapterDecorator decorator(&adapter);
    std::string name;
    // The log is cleared after the setup, so the final check for an empty log covers nothing but
    // the one call. `GetCardName` is a logged operation and therefore runs without the library.
    probe_test::ClearLogDirectory();
    EXPECT_EQ(decorator.GetCardName(1, &name), 0);
    EXPECT_TRUE(probe_test::RunLogLines().empty());
}

TEST(AdapterDecorator, ExceptionsBecomeResultCodes)
{
    sandbox::TempDir empty;
    HideTheLibrary(empty);
    ScriptedAdapter adapter;
    DriverAdapterDecorator decorator(&adapter);
    std::string name;
    int cpus[2] = {0, 0};

    // A bad function call gets a code of its own, 0x10000003. Other exceptions, shown by the
    // runtime error below, give 0x10000000 and a record with the exception's text.
    adapter.throws = ScriptedAdapter::Throw::BAD_FUNCTION_CALL;
    EXPECT_EQ(decorator.GetChipName(0, &name), 0x10000003);
    // This is the direct operation: it skips the library checks and the failure record, yet an
    // exception is still turned into a code.
    EXPECT_EQ(GetChipCPUInfoOfDevice(decorator, cpus[0], cpus), 0x10000003);
    adapter.throws = ScriptedAdapter::Throw::RUNTIME_ERROR;
    EXPECT_EQ(decorator.GetCardShortName(0, &name), 0x10000000);
    EXPECT_TRUE(probe_test::RunLogHas("Adapter call raised an exception: scripted failure"));
}

// zvcl_init is asked once per process by the decorator; a failure is
// recorded once and refuses every guarded operation from then on, while
// logged operations still reach the adapter.
TEST(AdapterDecorator, FailingInitRefusesGuardedOperations)
{
    probe_test::ClearLogDirectory();
    auto machine = sim_test::LoadMachine("duo-2card");
    // The fault has no count, so it would hit repeated calls as well. Seeing one `zvcl_init` call
    // at the end thus shows that the decorator remembers the failure, not that the fault ran out.
    machine["faults"] = {{{"function", "zvcl_init"}, {"result", -1}}};
    // The machine has to be in place before the first guarded call, because the outcome of that
    // call's initialisation is kept for the rest of the process.
    sim_test::UseMachine(machine);
    ScriptedAdapter adapter;
    DriverAdapterDecorator decorator(&adapter);

    std::vector<int> ids;
    // Three rounds of two different operations make six refusals, which must still add up to one
    // init call and one record. The remembered result is therefore shared between operations.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(decorator.ListChipIds(&ids), 0x10000003);
        EXPECT_EQ(decorator.CheckCardId(0), 0x10000003);
    }
    EXPECT_EQ(adapter.calls, 0);
    EXPECT_EQ(sim_test::CallCount("zvcl_init"), 1u);
    EXPECT_EQ(sim_test::RunLogCount("Call zvcl_init() failed, ret = -1."), 1u);
    // A refusal by the guard is not an adapter failure, so it must not show up as one in the log.
    EXPECT_EQ(sim_test::RunLogCount("Adapter call failed"), 0u);

    std::string name;
    // The answer is set after the loop, since until then the adapter has not been called at all.
    // The logged operation then brings the call count from 0 to exactly 1.
    adapter.answer = 0x10000005;
    EXPECT_EQ(decorator.GetChipShortName(13, &name), 0x10000005);
    EXPECT_EQ(adapter.calls, 1);
    EXPECT_EQ(sim_test::RunLogCount("Adapter call failed with ret = 10000005."), 1u);
}
