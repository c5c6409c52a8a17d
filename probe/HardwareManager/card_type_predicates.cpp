#include "card_type_predicates.h"

#include <cstdlib>
#include <map>
#include <set>

namespace {

using CardTypeSet = std::set<int>;

bool Contains(const CardTypeSet& set, int cardType)
{
    return set.count(cardType) != 0;
}

}  // namespace

bool IsA2ServerCardType(int cardType)
{
    static const CardTypeSet set = {13, 14, 15, 16, 17, 18, 19, 20};
    return Contains(set, cardType);
}

bool IsAxA1CardType(int cardType)
{
    static const CardTypeSet set = {17, 18, 19, 20};
    return Contains(set, cardType);
}

bool IsA2TrainingCardType(int cardType)
{
    static const CardTypeSet set = {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    return Contains(set, cardType);
}

bool IsBf16CapableCardType(int cardType)
{
    return IsA2TrainingCardType(cardType) || cardType == 34;
}

bool IsTrainingCardType(int cardType)
{
    static const CardTypeSet set = {5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,
                                    18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    return Contains(set, cardType);
}

bool Is740ServerCardType(int cardType)
{
    static const CardTypeSet set = {8, 9, 10, 11, 12, 25, 26, 27, 28, 29};
    return Contains(set, cardType);
}

bool Is520BCardType(int cardType)
{
    static const CardTypeSet set = {2, 37, 38};
    return Contains(set, cardType);
}

bool Is520BCardTypeMain(int cardType)
{
    return Is520BCardType(cardType);
}

bool Is520PCardType(int cardType)
{
    static const CardTypeSet set = {30, 31, 32, 33, 39};
    return Contains(set, cardType);
}

bool IsSocCardType(int cardType)
{
    static const CardTypeSet set = {36, 37, 38, 39};
    return Contains(set, cardType);
}

bool IsTopoUnsupportedCardType(int cardType)
{
    static const CardTypeSet set = {2, 5, 6, 7, 21, 22, 23, 24, 34, 36, 37, 38, 39};
    return Contains(set, cardType);
}

bool IsMirrorDevicePair(int deviceA, int deviceB, int cardType)
{
    // Widened so that extreme ids cannot overflow the difference.
    const long long difference = static_cast<long long>(deviceA) - deviceB;
    return IsAxA1CardType(cardType) && std::llabs(difference) == 8;
}

int GetD2DBandwidthThreshold(const int& cardType)
{
    static const std::map<int, int> thresholds = {
        {13, 1474}, {14, 1474}, {15, 1474}, {17, 1474}, {18, 1474}, {19, 1474},
        {16, 737},  {20, 737},  {21, 737},  {22, 737},  {23, 737},  {24, 737}, {34, 737},
        {2, 47},    {37, 25},   {38, 25},
    };
    const auto it = thresholds.find(cardType);
    return it != thresholds.end() ? it->second : 0;
}
