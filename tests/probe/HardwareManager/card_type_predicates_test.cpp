// The product-family predicates as tables of members and non-members.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "HardwareManager/card_type_predicates.h"

namespace {

struct PredicateCase {
    const char* name;
    std::function<bool(int)> predicate;
    std::set<int> members;
};

} // namespace

TEST(CardTypePredicates, EachSetHoldsExactlyItsMembers)
{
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
    };
    for (const auto& c : cases) {
        for (int cardType = -2; cardType <= 41; ++cardType) {
            EXPECT_EQ(c.predicate(cardType), c.members.count(cardType) == 1) << c.name << "(" << cardType << ")";
        }
    }
}

TEST(CardTypePredicates, MirrorDevicePairs)
{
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
