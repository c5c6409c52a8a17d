// The operator kernel table: which kernel a card type and data type run,
// the tensor shapes of each family and the kernels' argument block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OpsRunner/ops_kernel_table.h"

using namespace OpsRunner;

namespace {

// One lookup with its expected answer: the first three fields go into SelectKernel, the last two
// are compared with the choice it fills in.
struct SelectionCase {
    int cardType;
    uint32_t dataType;
    bool vectorMode;
    uint32_t kernelIndex;
    int32_t kDim;
};

} // namespace

TEST(OpsKernelTable, RowsFollowTheirOperatorType)
{
    const auto& table = OpsKernelTable();
    EXPECT_STREQ(table[0].opType, "infer_mmad_model");
    EXPECT_STREQ(table[15].opType, "train_matmul_model_int8");
    for (const OpsKernelRow& row : table) {
        EXPECT_EQ(std::string(row.fileName), std::string(row.opType) + ".o");
        EXPECT_EQ(std::string(row.kernelName), std::string(row.opType) + "__kernel0");
    }
    // Forty entries without a key 40 fit card types numbered 0 to 39; the family lists in the next
    // test name each of these numbers once.
    EXPECT_EQ(CardTypeKernelIndex().size(), 40u);
    EXPECT_EQ(CardTypeKernelIndex().count(40), 0u);
    // Type 10 belongs to the other training family than its neighbours.
    EXPECT_EQ(CardTypeKernelIndex().at(10), 4u);
    EXPECT_EQ(CardTypeKernelIndex().at(11), 3u);
}

TEST(OpsKernelTable, EveryCardTypeTakesItsFamilysKernel)
{
    // The lists hold 6, 5, 3, 9, 4 and 13 types, 40 in sum, so a card type added to the map needs
    // a place here too. `base` is the row before data type or vector mode shifts the choice.
    const struct {
        std::vector<int> cardTypes;
        uint32_t base;
    } families[] = {
        {{0, 1, 3, 4, 35, 36}, 0}, {{30, 31, 32, 33, 39}, 1},
        {{2, 37, 38}, 2},          {{8, 9, 11, 12, 25, 26, 27, 28, 29}, 3},
        {{5, 6, 7, 10}, 4},        {{13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 34}, 10},
    };
    for (const auto& family : families) {
        for (const int cardType : family.cardTypes) {
            // Checked before at(), so that a missing type ends the test with its number in the
            // message instead of failing inside the lookup.
            ASSERT_EQ(CardTypeKernelIndex().count(cardType), 1u) << cardType;
            EXPECT_EQ(CardTypeKernelIndex().at(cardType), family.base) << cardType;
        }
    }
}

TEST(OpsKernelTable, SelectionByCardTypeDataTypeAndVectorMode)
{
    // Data type 2 lands five rows past the family's base: card type 3 goes from 0 to 5, 33 from 1
    // to 6, 34 from 10 to 15. Its kDim is 64 for card types 5, 25 and 34 but 32 for 2, 3 and 33.
    // For card type 34, vector mode moves data types 0 and 1 from row 10 to 11, and both 3 and 4
    // to 13, while 2 stays at 15.
    const SelectionCase cases[] = {
        {34, 0, false, 10, 32}, {34, 1, false, 10, 32}, {34, 2, false, 15, 64}, {34, 3, false, 12, 32},
        {34, 4, false, 14, 32}, {34, 0, true, 11, 32},  {34, 1, true, 11, 32},  {34, 3, true, 13, 32},
        {34, 4, true, 13, 32},  {34, 2, true, 15, 64},  {2, 2, false, 7, 32},   {5, 2, false, 9, 64},
        {25, 2, false, 8, 64},  {33, 0, false, 1, 32},  {33, 2, false, 6, 32},  {3, 2, false, 5, 32},
        {13, 0, false, 10, 32}, {24, 3, false, 12, 32},
    };
    for (const SelectionCase& c : cases) {
        KernelChoice choice;
        ASSERT_TRUE(SelectKernel(c.cardType, c.dataType, c.vectorMode, choice)) << c.cardType;
        EXPECT_EQ(choice.kernelIndex, c.kernelIndex) << c.cardType << "/" << c.dataType << "/" << c.vectorMode;
        EXPECT_EQ(choice.kDim, c.kDim) << c.cardType << "/" << c.dataType;
    }
    KernelChoice none;
    EXPECT_FALSE(SelectKernel(40, 0, false, none));
    EXPECT_EQ(none.kernelIndex, NO_KERNEL_INDEX);
}

TEST(OpsKernelTable, MmadAndMatmulLayouts)
{
    // a is 256 x k, b is k x 128 and c is 256 x 128; the second argument is the shared k, here 64.
    const MatrixLayout int8 = MmadLayout(2, 64);
    EXPECT_EQ(int8.a, (std::vector<int64_t>{256, 64}));
    EXPECT_EQ(int8.b, (std::vector<int64_t>{64, 128}));
    EXPECT_EQ(int8.c, (std::vector<int64_t>{256, 128}));
    EXPECT_EQ(int8.typeA, ELEMENT_INT8);
    EXPECT_EQ(int8.typeB, ELEMENT_INT8);
    EXPECT_EQ(int8.typeC, ELEMENT_INT32);
    const MatrixLayout fp16 = MmadLayout(0, 32);
    EXPECT_EQ(fp16.a, (std::vector<int64_t>{256, 32}));
    EXPECT_EQ(fp16.typeA, ELEMENT_FLOAT16);
    EXPECT_EQ(fp16.typeC, ELEMENT_FLOAT32);

    const MatrixLayout fp32 = MatmulLayout(3, false);
    EXPECT_EQ(fp32.a, (std::vector<int64_t>{128, 32}));
    EXPECT_EQ(fp32.b, (std::vector<int64_t>{32, 64}));
    EXPECT_EQ(fp32.c, (std::vector<int64_t>{128, 64}));
    EXPECT_EQ(fp32.typeA, ELEMENT_FLOAT32);
    EXPECT_EQ(fp32.typeC, ELEMENT_FLOAT32);
    const MatrixLayout fp32Vector = MatmulLayout(3, true);
    // Vector mode has one flat length in place of a matrix. 16380 four-byte floats and 32760
    // two-byte ones both come to 65520 bytes.
    EXPECT_EQ(fp32Vector.a, (std::vector<int64_t>{16380}));
    EXPECT_EQ(fp32Vector.c, (std::vector<int64_t>{16380}));
    const MatrixLayout fp16Vector = MatmulLayout(0, true);
    EXPECT_EQ(fp16Vector.a, (std::vector<int64_t>{32760}));
    EXPECT_EQ(fp16Vector.typeC, ELEMENT_FLOAT16);
    // bf16 and int8 keep the first row with the vector kernels.
    const MatrixLayout bf16Vector = MatmulLayout(1, true);
    EXPECT_EQ(bf16Vector.a, (std::vector<int64_t>{256, 32}));
    EXPECT_EQ(bf16Vector.typeC, ELEMENT_FLOAT32);
    EXPECT_EQ(MatmulLayout(2, false).a, (std::vector<int64_t>{256, 64}));
    EXPECT_EQ(MatmulLayout(2, true).a, (std::vector<int64_t>{256, 32}));
    EXPECT_EQ(MatmulLayout(4, false).b, (std::vector<int64_t>{32, 128}));
    EXPECT_EQ(ScalarInputDims(), (std::vector<int64_t>{1, 8}));
}

TEST(OpsKernelTable, ArgumentBlockDependsOnKDimAndVectorModeOnly)
{
    const auto normal = KernelArgs(64, false);
    EXPECT_EQ(normal, (std::array<uint32_t, 5>{256, 64, 128, 0, 0}));
    // In vector mode the length fills the first three words and kDim does not show; otherwise they
    // are the 256, k and 128 of the matrix shapes.
    EXPECT_EQ(KernelArgs(32, true), (std::array<uint32_t, 5>{32760, 32760, 32760, 0, 0}));
    EXPECT_EQ(sizeof(normal), 20u);
    unsigned char bytes[20];
    std::memcpy(bytes, normal.data(), sizeof(bytes));
    // Word 1 starts at byte 4, and its value 64 fits in the low byte, which leaves byte 5 zero.
    EXPECT_EQ(bytes[4], 64); // little-endian words
    EXPECT_EQ(bytes[5], 0);
}
