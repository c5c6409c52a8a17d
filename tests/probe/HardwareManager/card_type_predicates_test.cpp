// The product-family predicates as tables of members and non-members.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "HardwareManager/card_type_predicates.h"

namespace {

// A row pairs a predicate with the full set of ids it must accept, and the loops below treat every
// id in the scanned range outside that set as one it must refuse. Leaving an id out of `members`
// is therefore a claim too, not a gap in coverage.
struct PredicateCase {
    const char* name;
    std::function<bool(int)> predicate;
    // A set holds an id once at most, so `count(id) == 1` turns membership into the bool that is
    // compared with the predicate's answer.
    std::set<int> members;
};

} // namespace

TEST(CardTypePredicates, EachSetHoldsExactlyItsMembers)
{
    // The families overlap and build on each other, so a new card type usually touches several
    // rows. The A2 training set is the A2 server ids 13 to 20 plus the 260T A2 ids 21 to 24, and
    // the Bf16 set adds 34 to that.
    const PredicateCase cases[] = {
        {"IsA2ServerCardType", IsA2ServerCardType, {13, 14, 15, 16, 17, 18, 19, 20}},
        {"IsAxA1CardType", IsAxA1CardType, {17, 18, 19, 20}},
        {"IsA2TrainingCardType", IsA2TrainingCardType, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
        {"IsBf16CapableCardType", IsBf16CapableCardType, {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 34}},
        {"IsTrainingCardType", IsTrainingCardType, {5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                                    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29}},
        {"Is740ServerCardType", Is740ServerCardType, {8, 9, 10, 11, 12, 25, 26, 27, 28, 29}},
        {"Is520BCardType", Is520BCardType, {2, 37, 38}},
        {"Is520BCardTypeMain", Is520BCardTypeMain, {2, 37, 38}},
        {"Is520PCardType", Is520PCardType, {30, 31, 32, 33, 39}},
        {"IsSocCardType", IsSocCardType, {36, 37, 38, 39}},
        {"IsTopoUnsupportedCardType", IsTopoUnsupportedCardType, {2, 5, 6, 7, 21, 22, 23, 24, 34, 36, 37, 38, 39}},
        {"Is480CardType", Is480CardType, {0, 1, 2}},
        {"Is520CardType", Is520CardType, {0, 1, 3, 4, 35, 36}},
        {"Is260T7400CardType", Is260T7400CardType, {5, 6, 7}},
        {"Is7400ServerCardType", Is7400ServerCardType, {8, 9, 10, 11, 12}},
        {"Is7410ServerCardType", Is7410ServerCardType, {25, 26, 27, 28, 29}},
        {"Is960PodA2CardType", Is960PodA2CardType, {13, 14, 15, 16}},
        {"Is740B1ServerCardType", Is740B1ServerCardType, {13, 17}},
        {"Is260TA2CardType", Is260TA2CardType, {21, 22, 23, 24}},
        {"Is140SeriesCardType", Is140SeriesCardType, {35, 36, 37, 38}},
        {"Is140SeriesSocCardType", Is140SeriesSocCardType, {36, 37, 38}},
        {"Is520BSocCardType", Is520BSocCardType, {37, 38}},
        {"IsNon520BSocCardType", IsNon520BSocCardType, {36, 39}},
        {"IsNoPcieDataCardType", IsNoPcieDataCardType, {2, 36, 37, 38, 39}},
        {"IsD2DKernelCardType", IsD2DKernelCardType, {2, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 34, 37, 38}},
        {"IsDurationAveragedCardType", IsDurationAveragedCardType, {3, 4, 33}},
    };
    for (const auto& c : cases) {
        // The scan runs past both ends of the ids in the table, so an open-ended comparison is
        // caught. A check written as `cardType >= 36` would accept all of 36 to 39 correctly, but
        // fail here at 40 and 41.
        for (int cardType = -2; cardType <= 41; ++cardType) {
            EXPECT_EQ(c.predicate(cardType), c.members.count(cardType) == 1) << c.name << "(" << cardType << ")";
        }
    }
}

TEST(CardTypePredicates, ChipFamiliesHoldExactlyTheirMembers)
{
    // Chip types are numbered apart from card types: 12 here is a 520P chip, while card type 12
    // above is a 7400 server. Passing one kind of id to the other's predicate compiles and gives a
    // wrong answer.
    const PredicateCase cases[] = {
        {"Is520Or520PChipType", Is520Or520PChipType, {0, 12}},
        {"IsInferenceChipType", IsInferenceChipType, {0, 1, 12}},
    };
    for (const auto& c : cases) {
        for (int chipType = -2; chipType <= 14; ++chipType) {
            EXPECT_EQ(c.predicate(chipType), c.members.count(chipType) == 1) << c.name << "(" << chipType << ")";
        }
    }
}

// The families are constant expressions, so the layers below the hardware
// access (the log rotation) and compile-time tables can ask them.
static_assert(Is480CardType(HardwareManager::CARD_TYPE_480_A2) && !Is480CardType(HardwareManager::CARD_TYPE_UNKNOWN),
              "the 480 family");
static_assert(IsTrainingCardType(5) && IsTrainingCardType(29) && !IsTrainingCardType(30), "the training family");
static_assert(IsMirrorDevicePair(9, 1, 20) && !IsMirrorDevicePair(0, 8, 16), "mirror pairs");
static_assert(GetD2DBandwidthThreshold(13) == 1474 && GetD2DBandwidthThreshold(40) == 0, "D2D thresholds");
static_assert(IsInferenceChipType(HardwareManager::CHIP_TYPE_520B) &&
                  !IsInferenceChipType(HardwareManager::CHIP_TYPE_UNKNOWN),
              "the inference chips");

TEST(CardTypePredicates, MirrorDevicePairs)
{
    // A pair mirrors when its ids lie exactly 8 apart, in either order, on card types 17 to 20.
    // Distances 7 and 16 fail, and so does distance 8 on card type 16. The last row takes the two
    // extremes of int, whose difference of 4294967295 does not fit an int, so the distance must
    // not be computed by plain int subtraction.
    const struct {
        int a, b, cardType;
        bool mirror;
    } cases[] = {
        {0, 8, 17, true},  {9, 1, 20, true},   {0, 8, 16, false},
        {0, 7, 17, false}, {0, 16, 17, false}, {8, 8, 18, false},
        {0, 8, 40, false}, {-8, 0, 19, true},  {2147483647, -2147483647 - 1, 17, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsMirrorDevicePair(c.a, c.b, c.cardType), c.mirror) << c.a << " " << c.b << " " << c.cardType;
    }
}

TEST(CardTypePredicates, D2DBandwidthThresholds)
{
    // The value does not follow the families: 16 and 20 get 737, half of the 1474 of their
    // neighbours 13 to 15 and 17 to 19. Zero is the answer for a type without a threshold, be it a
    // known one such as 25 or an id outside the table such as -1, so a caller has to test for zero
    // before using it as a limit.
    const struct {
        int cardType;
        int threshold;
    } cases[] = {
        {13, 1474}, {14, 1474}, {15, 1474}, {17, 1474}, {18, 1474}, {19, 1474}, {16, 737}, {20, 737}, {21, 737},
        {24, 737},  {34, 737},  {2, 47},    {37, 25},   {38, 25},   {25, 0},    {40, 0},   {-1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetD2DBandwidthThreshold(c.cardType), c.threshold) << c.cardType;
    }
}
