// The device-management binding against the complete simulated library and
// against copies that lack one function.
#include <gtest/gtest.h>

#include "Common/error_info.h"
#include "HardwareManager/chip.h"
#include "Middleware/DynamicLib/zvcl_class.h"
#include "probe_test_support.hpp"
#include "sandbox.hpp"
#include "sim_machine.h"

using namespace HardwareManager;

namespace {

// Checks that the device-management library is bound completely, and what its users get when the
// library or one of its functions is missing. Each test arranges the library first and only then
// asks for the instance, whose flag says whether all required functions were found. A missing
// required function blocks the adapter calls, while a missing optional one leads to a fallback.
// The log is cleared before each test, so records can be counted exactly.
class ZvclBinding : public ::testing::Test {
protected:
    void SetUp() override { probe_test::ClearLogDirectory(); }
};

} // namespace

TEST_F(ZvclBinding, BindsEveryFunctionOfTheCompleteLibrary)
{
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"));
    ZVCLClass& zvcl = ZVCLClass::GetInstance();
    EXPECT_TRUE(zvcl.allSymbolsLoaded);
// Both function lists are expanded with this check, so with nothing left out even the optional
// functions must be bound.
#define EXPECT_BOUND(ret, name, params) EXPECT_TRUE(zvcl.name) << #name;
    TAMRIX_ZVCL_REQUIRED_FUNCTIONS(EXPECT_BOUND)
    TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(EXPECT_BOUND)
#undef EXPECT_BOUND
    EXPECT_EQ(zvcl.zvcl_init(), 0);
    EXPECT_EQ(sim_test::CallCount("zvcl_init"), 1u);
    EXPECT_EQ(&zvcl, &ZVCLClass::GetInstance());
}

// A required function that nothing calls still makes the library unusable.
TEST_F(ZvclBinding, MissingRequiredFunctionRefusesEveryAdapterOperation)
{
    sim_test::UseMachine(sim_test::LoadMachine("duo-2card"), {"zvcl_get_device_info"});
    EXPECT_FALSE(ZVCLClass::GetInstance().allSymbolsLoaded);
    // The other functions are still bound; the adapter refuses because of the flag, not because of
    // a null pointer.
    EXPECT_TRUE(ZVCLClass::GetInstance().zvcl_init);

    // The constructor reports the refusal through the status, which has to be read before the card
    // is used.
    const Card card(0);
    EXPECT_EQ(card.status, 0x10000007);
    std::vector<int> chips;
    EXPECT_EQ(ListAllChips(&chips), 0x10000007);
    int type = 40;
    // This call answers 11 rather than the adapter's code, and leaves the output at 40.
    EXPECT_EQ(GetFirstCardType(&type), 11);
    EXPECT_EQ(type, 40);
    // Table answers pass the decorator without the library check.
    std::string name;
    EXPECT_EQ(GetCardName(33, &name), 0);
    EXPECT_EQ(name, "Corvane 260I Duo");
    // The refusal comes before any call into the library, even its initialisation.
    EXPECT_EQ(sim_test::CallCount("zvcl_init"), 0u);
    EXPECT_EQ(sim_test::RunLogCount("Adapter call failed"), 0u);
    EXPECT_EQ(GetLastErrorInfo().code, 28);
}

// An optional function may be missing: the label query falls back to the
// first version of the label.
TEST_F(ZvclBinding, MissingOptionalFunctionKeepsTheLibraryUsable)
{
    auto machine = sim_test::LoadMachine("duo-2card");
    // The first version of the label gets values of its own, so the fields read below prove which
    // version was used.
    machine["cards"][0]["elabel_v1"] = {
        {"product_name", "P"}, {"model", "M"}, {"manufacturer", "Old Corvane"}, {"serial_number", "SN-V1"}};
    sim_test::UseMachine(machine, {"zvcl_get_card_elabel_v2"});
    EXPECT_TRUE(ZVCLClass::GetInstance().allSymbolsLoaded);
    EXPECT_FALSE(ZVCLClass::GetInstance().zvcl_get_card_elabel_v2);

    const Card card(0);
    ASSERT_EQ(card.status, 0);
    CardElabelInfo label;
    EXPECT_EQ(card.GetCardElabelInfo(&label), 0);
    EXPECT_EQ(label.manufacturer, "Old Corvane");
    EXPECT_EQ(label.serialNumber, "SN-V1");
    EXPECT_EQ(sim_test::CallCount("zvcl_get_card_elabel"), 1u);
}

TEST_F(ZvclBinding, MissingLibraryIsNamedInTheLastError)
{
    // The empty mount hides the library file, so there is nothing to load.
    ASSERT_TRUE(sandbox::MountTmpfs("/usr/lib64"));
    setenv("TAMRIX_SIM_MACHINE", "/nonexistent", 1);
    EXPECT_FALSE(ZVCLClass::GetInstance().allSymbolsLoaded);
    EXPECT_EQ(sim_test::RunLogCount("Load libzvcl.so failed!"), 37u);
    EXPECT_EQ(GetLastErrorInfo().code, 19);
    EXPECT_EQ(GetLastErrorInfo().text, "libzvcl.so");
}
