// The runtime and operator binding with the runtime manager, the holder of a
// kernel launch's handles, and the runtime-library middleware, against the
// simulated libraries.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Common/error_info.h"
#include "Middleware/DeviceManageAdapt/mid_rt_manage_adapt.h"
#include "Middleware/DynamicLib/launch_handles.h"
#include "Middleware/DynamicLib/runtime_wait.h"
#include "Middleware/DynamicLib/tmc_class.h"
#include "Middleware/DynamicLib/tmc_manager.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "sim_machine.h"

namespace {

// Checks how the runtime libraries are bound, initialised once and finalised, how launch handles
// are released, and how failures turn into result codes, log records and the last error. Tests
// load a simulated machine first, with faults or left-out functions where needed, then call the
// managers and compare the results with the simulator's call counts and trace. This helper
// replaces the machine's fault list: a fault names a function and its result, and may be narrowed
// to a number of calls, to calls after the first few, or to one device.
nlohmann::json MachineWithFaults(const nlohmann::json& faults)
{
    auto machine = sim_test::LoadMachine("duo-2card");
    machine["faults"] = faults;
    return machine;
}

class RuntimeBinding : public ::testing::Test {
protected:
    // Clearing the log first lets tests demand an empty log or an exact number of records.
    void SetUp() override { probe_test::ClearLogDirectory(); }
};

} // namespace

TEST_F(RuntimeBinding, InitializesTheRuntimeOncePerProcess)
{
    // The machine is put in place before the first GetInstance, so that the binding finds the
    // simulated library.
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"));
    TMCClass& tmc = TMCClass::GetInstance();
    ASSERT_TRUE(tmc.allSymbolsLoaded);
// The function list calls this macro once per function. Only the name is used: the bound member
// must test true, and the name is printed when it does not.
#define EXPECT_BOUND(ret, name, params) EXPECT_TRUE(tmc.name) << #name;
    TAMRIX_TMC_FUNCTIONS(EXPECT_BOUND)
#undef EXPECT_BOUND

    bool& initialized = TmcManager::InitializedFlag();
    EXPECT_EQ(TmcManager::Initialize(initialized), 0);
    // The flag is already set, so this call returns 0 without reaching tmcInit, as the count of 1
    // shows. The second DeInitialize below is held back in the same way.
    EXPECT_EQ(TmcManager::Initialize(initialized), 0);
    EXPECT_TRUE(initialized);
    EXPECT_EQ(sim_test::CallCount("tmcInit"), 1u);

    TmcManager::DeInitialize();
    TmcManager::DeInitialize();
    EXPECT_FALSE(initialized);
    EXPECT_EQ(sim_test::CallCount("tmcFinalize"), 1u);
    EXPECT_TRUE(probe_test::RunLogLines().empty());
}

TEST_F(RuntimeBinding, FailedInitialisationIsRetried)
{
    // With a count of 1 only the first tmcInit fails, which leaves the retry below free to
    // succeed.
    sim_test::UseMachine(MachineWithFaults({{{"function", "tmcInit"}, {"result", 7}, {"count", 1}}}));
    bool& initialized = TmcManager::InitializedFlag();
    // The caller gets the manager's own code 18; the library's 7 survives only in the log record
    // and the error text.
    EXPECT_EQ(TmcManager::Initialize(initialized), 18);
    EXPECT_FALSE(initialized);
    const auto lines = probe_test::RunLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[FATAL]"), std::string::npos);
    EXPECT_NE(lines[0].find("Initialize:"), std::string::npos);
    EXPECT_NE(lines[0].find("Init tmc module failed: 7"), std::string::npos);
    // The call and its code, for the callers that name them.
    EXPECT_EQ(GetLastErrorInfo().code, 18);
    EXPECT_EQ(GetLastErrorInfo().text, "tmcInit returned 7");

    EXPECT_EQ(TmcManager::Initialize(initialized), 0);
    EXPECT_EQ(sim_test::CallCount("tmcInit"), 2u);
}

TEST_F(RuntimeBinding, FailedFinalisationKeepsTheFlag)
{
    // Without a count the fault is not limited to the first call.
    sim_test::UseMachine(MachineWithFaults({{{"function", "tmcFinalize"}, {"result", 5}}}));
    bool& initialized = TmcManager::InitializedFlag();
    ASSERT_EQ(TmcManager::Initialize(initialized), 0);
    TmcManager::DeInitialize();
    // The flag stays set because the runtime was not finalised.
    EXPECT_TRUE(initialized);
    EXPECT_TRUE(probe_test::RunLogHas("Finalize tmc module failed: 5"));
}

// A missing required function refuses the initialisation before tmcInit: the
// last error names the library (code 19) and the run log has one record, that
// the library failed to load.
TEST_F(RuntimeBinding, MissingRequiredFunctionRefusesInitialisation)
{
    // The second argument names functions that the simulated library is to lack.
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"), {"tmcrtRecordEvent"});
    EXPECT_FALSE(TMCClass::GetInstance().allSymbolsLoaded);
    EXPECT_EQ(TmcManager::Initialize(TmcManager::InitializedFlag()), 19);
    EXPECT_EQ(sim_test::CallCount("tmcInit"), 0u);
    // Recorded with the library's name, which the error message shows.
    EXPECT_EQ(GetLastErrorInfo().code, 19);
    EXPECT_EQ(GetLastErrorInfo().text, "libtamrixcl.so");
    const std::vector<std::string> lines = probe_test::RunLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Load libtamrixcl.so failed!"), std::string::npos) << lines[0];
}

TEST_F(RuntimeBinding, MissingOptionalFunctionKeepsTheRuntimeUsable)
{
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"), {"tmcrtMemsetAsync"});
    EXPECT_TRUE(TMCClass::GetInstance().allSymbolsLoaded);
    // An unbound function tests false, so a caller can check for it before calling.
    EXPECT_FALSE(TMCClass::GetInstance().tmcrtMemsetAsync);
    EXPECT_EQ(TmcManager::Initialize(TmcManager::InitializedFlag()), 0);
    EXPECT_EQ(sim_test::CallCount("tmcInit"), 1u);
}

TEST_F(RuntimeBinding, DeInitializeWithoutInitializeDoesNothing)
{
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"));
    // The flag was never set, so there is nothing to finalise and nothing to log.
    TmcManager::DeInitialize();
    EXPECT_EQ(sim_test::CallCount("tmcFinalize"), 0u);
    EXPECT_TRUE(probe_test::RunLogLines().empty());
}

// The holder of a kernel launch's handles releases what it holds, once, in
// one order; handles left to the runtime are never released, not even by
// its destructor.
TEST_F(RuntimeBinding, LaunchHandlesGoInOneOrderUnlessLeftToTheRuntime)
{
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"));
    ASSERT_EQ(TmcManager::Initialize(TmcManager::InitializedFlag()), 0);
    TMCClass& tmc = TMCClass::GetInstance();
    ASSERT_EQ(tmc.tmcrtSetDevice(0), 0);
    // Makes one object for each of the ten handles. The sizes agree: 16 INT32 elements of 4 bytes
    // are the 64 bytes allocated. ASSERT needs a function returning void, and a failure leaves
    // only this lambda, not the test.
    const auto fill = [&tmc](LaunchHandles& handles) {
        const long dims[] = {16};
        ASSERT_EQ(tmc.tmcrtCreateStream(&handles.stream), 0);
        ASSERT_EQ(tmc.tmcrtCreateEvent(&handles.startEvent), 0);
        ASSERT_EQ(tmc.tmcrtCreateEvent(&handles.stopEvent), 0);
        ASSERT_EQ(tmc.tmcrtMalloc(&handles.inputDevice, 64, TMCRT_MEM_MALLOC_HUGE_FIRST), 0);
        ASSERT_EQ(tmc.tmcrtMalloc(&handles.outputDevice, 64, TMCRT_MEM_MALLOC_HUGE_FIRST), 0);
        // The data buffers are built on the device memory, so both allocations come first.
        handles.inputData = tmc.tmcCreateDataBuffer(handles.inputDevice, 64);
        handles.outputData = tmc.tmcCreateDataBuffer(handles.outputDevice, 64);
        handles.inputDesc = tmc.tmcCreateTensorDesc(TMC_DT_INT32, 1, dims, TMC_FORMAT_ND);
        handles.outputDesc = tmc.tmcCreateTensorDesc(TMC_DT_INT32, 1, dims, TMC_FORMAT_ND);
        ASSERT_EQ(CreateKernelAttr(&handles.opAttr), 0);
    };
    const auto releases = [] {
        // A trace line has two fields before the function name, which is captured. The bracket
        // after the name keeps longer names apart: tmcrtFreeHost does not match tmcrtFree.
        const std::regex release(R"(^\S+ \S+ (tmcrtDestroy\w+|tmcrtFree|tmcDestroy\w+|tmcopDestroyAttr)\()");
        std::vector<std::string> calls;
        for (const std::string& line : sim_test::TraceLines()) {
            std::smatch match;
            if (std::regex_search(line, match, release)) {
                calls.push_back(match[1]);
            }
        }
        return calls;
    };
    // Names that appear twice stand for the start and stop events or the input and output side;
    // the trace pattern does not tell which of the two went first.
    const std::vector<std::string> order = {
        "tmcrtDestroyStream",
        "tmcrtDestroyEvent",
        "tmcrtDestroyEvent",
        "tmcrtFree",
        "tmcrtFree",
        "tmcDestroyDataBuffer",
        "tmcDestroyDataBuffer",
        "tmcDestroyTensorDesc",
        "tmcDestroyTensorDesc",
        "tmcopDestroyAttr",
    };
    {
        LaunchHandles handles;
        fill(handles);
        handles.Release();
        EXPECT_EQ(releases(), order);
        EXPECT_EQ(handles.stream, nullptr);
        EXPECT_EQ(handles.opAttr, nullptr);
        // The handles are null by now, so neither this call nor the destructor at the end of the
        // block may release anything again.
        handles.Release();
    }
    // The trace keeps growing over the test, so equality with the same ten calls proves that
    // nothing was added since.
    EXPECT_EQ(releases(), order);
    // Filling the handles has run once so far, hence a single "type" attribute, with the value 1.
    EXPECT_EQ(sim_test::MatchingCalls("tmcopSetAttrInt", R"(\S+, "?type"?, 1\))"), 1u);

    {
        LaunchHandles left;
        fill(left);
        // Leaving the handles clears the fields too, so the Release below has nothing to work on.
        left.LeaveToRuntime();
        EXPECT_TRUE(left.IsLeftToRuntime());
        EXPECT_EQ(left.stream, nullptr);
        left.Release();
    }
    EXPECT_EQ(releases(), order);
    // The second set of objects was never released, so the simulator still reports them as live at
    // finalisation.
    EXPECT_NE(sim_test::LiveObjectsAtFinalize(), "");
}

// A bounded call runs on a thread of its own, with the caller's current
// device made current there first: the device's faults (the runtime counts
// a call as the current device's) apply as if the caller had made it. A
// failed selection there is the call's result; a caller without a device
// selects none.
TEST_F(RuntimeBinding, BoundedCallsRunOnTheCallersDevice)
{
    // The copy fails only while device 1 is current, so the error shows which device the call ran
    // on. Selecting a device works three times and fails from the fourth call on.
    sim_test::UseMachine(MachineWithFaults({{{"function", "tmcrtMemcpy"}, {"device", 1}, {"result", 207001}},
                                            {{"function", "tmcrtSetDevice"}, {"result", 107001}, {"after", 3}}}));
    ASSERT_EQ(TmcManager::Initialize(TmcManager::InitializedFlag()), 0);
    TMCClass& tmc = TMCClass::GetInstance();
    EXPECT_EQ(TMCClass::ThreadDevice(), -1);
    ASSERT_EQ(MidSetDevice(1), 0);
    EXPECT_EQ(TMCClass::ThreadDevice(), 1);
    void* device = nullptr;
    ASSERT_EQ(tmc.tmcrtMalloc(&device, 64, TMCRT_MEM_MALLOC_HUGE_FIRST), 0);
    char host[64] = {};
    // A minute is far more than a simulated copy needs, so the results below come from the calls
    // themselves and not from the time limit.
    const RuntimeWait wait{"The copy", 1, std::chrono::seconds(60), nullptr};
    EXPECT_EQ(BoundedMemcpy(device, 64, host, 64, TMCRT_MEMCPY_HOST_TO_DEVICE, wait), 207001);
    // One selection was made by the caller and one by the thread of the bounded call.
    EXPECT_EQ(sim_test::MatchingCalls("tmcrtSetDevice", "1"), 2u);

    // Released on the caller's thread: the calls select no device.
    ASSERT_EQ(MidResetDevice(1), 0);
    EXPECT_EQ(TMCClass::ThreadDevice(), -1);
    // With no current device the fault tied to device 1 does not apply, and the same copy
    // succeeds.
    EXPECT_EQ(BoundedMemcpy(device, 64, host, 64, TMCRT_MEMCPY_HOST_TO_DEVICE, wait), 0);
    EXPECT_EQ(sim_test::CallCount("tmcrtSetDevice"), 2u);

    // The third selection succeeds on the caller's thread, the fourth fails
    // on the call's: the copy is not made.
    ASSERT_EQ(MidSetDevice(0), 0);
    const size_t copies = sim_test::CallCount("tmcrtMemcpy");
    EXPECT_EQ(BoundedMemcpy(device, 64, host, 64, TMCRT_MEMCPY_HOST_TO_DEVICE, wait), 107001);
    // An unchanged count proves that the failed selection stopped the call before the copy.
    EXPECT_EQ(sim_test::CallCount("tmcrtMemcpy"), copies);
    EXPECT_TRUE(probe_test::RunLogHas("tmcrtSetDevice 0 failed on the thread of a bounded call, error code: 107001"));
    EXPECT_EQ(tmc.tmcrtFree(device), 0);
}

// ---------------------------------------------------------------- libruntime.so

TEST_F(RuntimeBinding, PeerAccessAndPhysicalIds)
{
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"));
    // This binds libruntime.so, which is loaded apart from the library that the runtime manager
    // initialises.
    ASSERT_EQ(MidDmaRunTimeInit(), 0);
    ASSERT_EQ(TmcManager::Initialize(TmcManager::InitializedFlag()), 0);

    // 99 marks the output as not yet written, so a call that succeeds without filling it is
    // caught.
    unsigned int phyId = 99;
    EXPECT_EQ(MidDmartGetDevicePhyIdByIndex(1, &phyId), 0);
    EXPECT_NE(phyId, 99u);
    EXPECT_EQ(MidDmartGetDevicePhyIdByIndex(1, nullptr), 5);
    EXPECT_EQ(MidDmartMallocHbmP2p(nullptr, 64), 5);
    // The counts show that null outputs are refused with 5 before the library is reached: only the
    // one valid query got through.
    EXPECT_EQ(sim_test::CallCount("rtGetDevicePhyIdByIndex"), 1u);
    EXPECT_EQ(sim_test::CallCount("rtMalloc"), 0u);

    ASSERT_EQ(MidSetDevice(0), 0);
    void* memory = nullptr;
    EXPECT_EQ(MidDmartMallocHbmP2p(&memory, 4096), 0);
    EXPECT_NE(memory, nullptr);
    EXPECT_EQ(MidDmartEnableP2P(0, phyId), 0);
    EXPECT_EQ(MidResetDevice(0), 0);
}

TEST_F(RuntimeBinding, RuntimeFailuresAreDeviceAbnormal)
{
    sim_test::UseMachine(MachineWithFaults({{{"function", "rtEnableP2P"}, {"result", 107001}},
                                            {{"function", "rtGetDevicePhyIdByIndex"}, {"result", 107001}},
                                            {{"function", "rtMalloc"}, {"result", 200000}},
                                            {{"function", "tmcrtSetDevice"}, {"result", 107001}}}));
    ASSERT_EQ(MidDmaRunTimeInit(), 0);
    unsigned int phyId = 0;
    void* memory = nullptr;
    // Failures of the three rt functions all become 11, and the library's own code is kept in the
    // log record.
    EXPECT_EQ(MidDmartEnableP2P(0, 1), 11);
    EXPECT_TRUE(probe_test::RunLogHas("Enable P2P failed! device: 0 phy :1 Errno: 107001"));
    EXPECT_EQ(MidDmartGetDevicePhyIdByIndex(3, &phyId), 11);
    EXPECT_TRUE(probe_test::RunLogHas("Get device id failed! device: 3 phy :0 Errno: 107001"));
    EXPECT_EQ(MidDmartMallocHbmP2p(&memory, 64), 11);
    EXPECT_TRUE(probe_test::RunLogHas("Malloc failed, Error code: 200000 !"));
    // Selecting a device is different: the library's code is passed on unchanged.
    EXPECT_EQ(MidSetDevice(0), 107001);
    EXPECT_TRUE(probe_test::RunLogHas("tmcrtSetDevice deviceId failed!"));
}

TEST_F(RuntimeBinding, ResetPrefersTheReleaseWithoutTsd)
{
    // The two faults follow each other on the same function: its first call answers 200001, and
    // the calls after it answer 3.
    sim_test::UseMachine(
        MachineWithFaults({{{"function", "tmcrtResetDeviceWithoutTsdVXX"}, {"result", 200001}, {"count", 1}},
                           {{"function", "tmcrtResetDeviceWithoutTsdVXX"}, {"result", 3}, {"after", 1}}}));
    ASSERT_EQ(TmcManager::Initialize(TmcManager::InitializedFlag()), 0);
    ASSERT_EQ(MidSetDevice(0), 0);
    // 200001 sends the call on to the plain release.
    EXPECT_EQ(MidResetDevice(0), 0);
    EXPECT_EQ(sim_test::CallCount("tmcrtResetDevice"), 1u);
    // Any other answer of the preferred release is the result, without a record.
    EXPECT_EQ(MidResetDevice(0), 3);
    // The count is still 1, so the answer 3 did not lead to another plain release.
    EXPECT_EQ(sim_test::CallCount("tmcrtResetDevice"), 1u);
    EXPECT_TRUE(probe_test::RunLogLines().empty());
}

TEST_F(RuntimeBinding, ResetWithoutThePreferredReleaseUsesThePlainOne)
{
    // With the preferred function absent there is no answer to wait for, and the reset goes
    // straight to the plain release.
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"), {"tmcrtResetDeviceWithoutTsdVXX"});
    ASSERT_EQ(TmcManager::Initialize(TmcManager::InitializedFlag()), 0);
    ASSERT_EQ(MidSetDevice(0), 0);
    EXPECT_EQ(MidResetDevice(0), 0);
    EXPECT_EQ(sim_test::CallCount("tmcrtResetDevice"), 1u);
}

TEST_F(RuntimeBinding, IncompleteRuntimeLibraryIsNamed)
{
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"), {"rtEnableP2P"});
    EXPECT_EQ(MidDmaRunTimeInit(), 19);
    EXPECT_EQ(GetLastErrorInfo().code, 19);
    EXPECT_EQ(GetLastErrorInfo().text, "libruntime.so");
    EXPECT_EQ(sim_test::RunLogCount("Load libruntime.so failed!"), 1u);
}

TEST_F(RuntimeBinding, MissingRuntimeLibraryIsSearchedOnce)
{
    // An empty mount over the library directory hides the library file, so loading it fails.
    ASSERT_TRUE(sandbox::MountTmpfs("/usr/lib64"));
    EXPECT_EQ(MidDmaRunTimeInit(), 19);
    EXPECT_EQ(MidDmaRunTimeInit(), 19);
    // Three loader records while binding, then one of each call.
    EXPECT_EQ(sim_test::RunLogCount("Load libruntime.so failed!"), 5u);
}
