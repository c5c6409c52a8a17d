// The platform ABI header seen from C++ and C: function lists in binding
// order, pointer types matching the prototypes, record layouts.
#include "tamrix_platform_abi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// Function pointer types are checked while compiling, list order and record offsets when the tests
// run. The lists are macros that apply a given macro to each function, so one header expands here
// into assertions and name vectors, and in a C source into the array declared below. Comparing the
// C++ names with that array shows whether both languages see one binding order. The array is
// declared without a bound, so its length has to come from the separate count.
extern "C" const char *const tamrix_abi_c_names[];
extern "C" const unsigned tamrix_abi_c_name_count;

namespace {

#define TAMRIX_NAME_OF(ret, name, params) #name,
// The operand of decltype is not evaluated, so these checks need only the prototypes and no
// definition to link against. The semicolon is part of the macro because the lists put no
// separator between entries.
#define TAMRIX_POINTER_MATCHES(ret, name, params) static_assert(std::is_same<decltype(&name), name##_fn>::value, #name);

TAMRIX_ZVCL_REQUIRED_FUNCTIONS(TAMRIX_POINTER_MATCHES)
TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(TAMRIX_POINTER_MATCHES)
TAMRIX_TMC_FUNCTIONS(TAMRIX_POINTER_MATCHES)
TAMRIX_RT_FUNCTIONS(TAMRIX_POINTER_MATCHES)
#undef TAMRIX_POINTER_MATCHES

static_assert(
    std::is_same<decltype(&tmcopCreateKernel), int (*)(const char *, const char *, const char *, void *, int,
                                                       tmcEngineType, void (*)(void *, unsigned long))>::value,
    "kernel creation takes the deallocator of (pointer, length)");
static_assert(std::is_same<decltype(&rtEnableP2P), tagRtError (*)(unsigned int, unsigned int)>::value, "rtEnableP2P");

TEST(PlatformAbi, BindingOrderAndOptionalSplit)
{
    const std::vector<std::string> zvclRequired = {TAMRIX_ZVCL_REQUIRED_FUNCTIONS(TAMRIX_NAME_OF)};
    const std::vector<std::string> zvclOptional = {TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(TAMRIX_NAME_OF)};
    const std::vector<std::string> tmc = {TAMRIX_TMC_FUNCTIONS(TAMRIX_NAME_OF)};
    const std::vector<std::string> tmcOptional = {TAMRIX_TMC_OPTIONAL_FUNCTIONS(TAMRIX_NAME_OF)};

    EXPECT_EQ(zvclRequired.front(), "zvcl_init");
    EXPECT_EQ(zvclRequired.back(), "zvcl_get_device_component_static_version");
    EXPECT_EQ(zvclOptional.front(), "zvcl_get_device_compatibility");
    EXPECT_EQ(zvclOptional.back(), "zvcl_get_device_ecc_info");
    // Later checks index up to 38, so a wrong size must end the test here. The optional functions
    // sit inside the list, at 30 to 33, with 34 to 38 after them.
    ASSERT_EQ(tmc.size(), 39u);
    EXPECT_EQ(tmc[0], "tmcInit");
    EXPECT_EQ(tmc[29], "tmcrtMemset");
    EXPECT_EQ(tmc[30], "tmcrtSetDeviceWithoutTsdVXX");
    EXPECT_EQ(tmc[33], "tmcrtMemsetAsync");
    EXPECT_EQ(tmc[38], "tmcopUnregisterCompileFunc");
    EXPECT_EQ(tmcOptional, (std::vector<std::string>{tmc[30], tmc[31], tmc[32], tmc[33]}));
}

TEST(PlatformAbi, CSeesTheSameFunctions)
{
    std::vector<std::string> cxx = {TAMRIX_ZVCL_REQUIRED_FUNCTIONS(TAMRIX_NAME_OF) TAMRIX_ZVCL_OPTIONAL_FUNCTIONS(
        TAMRIX_NAME_OF) TAMRIX_TMC_FUNCTIONS(TAMRIX_NAME_OF) TAMRIX_RT_FUNCTIONS(TAMRIX_NAME_OF)};
    // Equal sizes keep the loop inside both arrays.
    ASSERT_EQ(cxx.size(), tamrix_abi_c_name_count);
    for (unsigned i = 0; i < tamrix_abi_c_name_count; ++i) {
        EXPECT_EQ(cxx[i], tamrix_abi_c_names[i]);
    }
}

TEST(PlatformAbi, PackedEccRecordReadsAtTheDocumentedOffsets)
{
    unsigned char bytes[sizeof(zvcl_ecc_common_data)] = {};
    bytes[8] = 3;     // HBMC 3
    // The low byte comes first: 0x34 at 13 and 0x12 at 14 read as 0x1234 on a little-endian host.
    bytes[13] = 0x34; // row 0x1234, unaligned
    bytes[14] = 0x12;
    bytes[16] = 0x15; // bank 5, SID 1
    zvcl_ecc_common_data record;
    static_assert(sizeof(record) == sizeof(bytes), "record size");
    std::memcpy(&record, bytes, sizeof(bytes));
    // Copies first: gtest takes its arguments by reference, and references to
    // packed members may be misaligned.
    const uint32_t hbmc = record.hbmc, bankSid = record.bank_sid;
    const uint16_t row = record.row;
    EXPECT_EQ(hbmc, 3u);
    EXPECT_EQ(row, 0x1234u);
    // 0x15 is binary 1 0101: the low bits give bank 5 and bit 4 gives SID 1.
    EXPECT_EQ(bankSid & ZVCL_ECC_BANK_MASK, 5u);
    EXPECT_EQ(bankSid >> ZVCL_ECC_SID_SHIFT & 1u, 1u);
}

#undef TAMRIX_NAME_OF

} // namespace
