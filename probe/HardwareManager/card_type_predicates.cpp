/*
 * Answers which product family a card type belongs to, and derives two device-to-device facts from
 * it: whether two devices are mirror partners and which bandwidth threshold applies. Most
 * predicates look the type up in their own constant set, built on the first call and unchanged
 * afterwards; a few reuse another predicate. The families overlap, so one card type can satisfy
 * several predicates. An unlisted type yields false, or 0 for the threshold.
 */
#include "card_type_predicates.h"

#include <cstdlib>
#include <map>
#include <set>

#include "HardwareManager/card_types.h"

using namespace HardwareManager;

namespace {

using CardTypeSet = std::set<int>;

// Works for any int, since a value that names no card type is simply not found.
bool Contains(const CardTypeSet& set, int cardType)
{
    return set.count(cardType) != 0;
}

} // namespace

// Joins the four 960_POD_A2 types and the four 720_AX_A1 types; the latter alone make up
// IsAxA1CardType(), so a new AX_A1 type has to be entered in both sets.
bool IsA2ServerCardType(int cardType)
{
    static const CardTypeSet set = {CARD_TYPE_960_POD_A2_740B1, CARD_TYPE_960_POD_A2_740B2, CARD_TYPE_960_POD_A2_740B3,
                                    CARD_TYPE_960_POD_A2_740B4, CARD_TYPE_720_AX_A1_740B1,  CARD_TYPE_720_AX_A1_740B2C,
                                    CARD_TYPE_720_AX_A1_740B3,  CARD_TYPE_720_AX_A1_740B4};
    return Contains(set, cardType);
}

bool IsAxA1CardType(int cardType)
{
    static const CardTypeSet set = {CARD_TYPE_720_AX_A1_740B1, CARD_TYPE_720_AX_A1_740B2C, CARD_TYPE_720_AX_A1_740B3,
                                    CARD_TYPE_720_AX_A1_740B4};
    return Contains(set, cardType);
}

// Repeats the eight types of IsA2ServerCardType() and adds the four 260T_A2 cards.
bool IsA2TrainingCardType(int cardType)
{
    static const CardTypeSet set = {CARD_TYPE_960_POD_A2_740B1, CARD_TYPE_960_POD_A2_740B2, CARD_TYPE_960_POD_A2_740B3,
                                    CARD_TYPE_960_POD_A2_740B4, CARD_TYPE_720_AX_A1_740B1,  CARD_TYPE_720_AX_A1_740B2C,
                                    CARD_TYPE_720_AX_A1_740B3,  CARD_TYPE_720_AX_A1_740B4,  CARD_TYPE_260T_A2_740B1,
                                    CARD_TYPE_260T_A2_740B2,    CARD_TYPE_260T_A2_740B3,    CARD_TYPE_260T_A2_740B4};
    return Contains(set, cardType);
}

// CARD_TYPE_260I_A2 is the one type accepted here that IsTrainingCardType() rejects.
bool IsBf16CapableCardType(int cardType)
{
    return IsA2TrainingCardType(cardType) || cardType == CARD_TYPE_260I_A2;
}

// Contains all of IsA2TrainingCardType() and Is740ServerCardType(), plus the three 260T 7400 cards
// that neither of them lists. The types are spelled out, so a change to a smaller family does not
// carry over by itself.
bool IsTrainingCardType(int cardType)
{
    static const CardTypeSet set = {
        CARD_TYPE_260T_7400_740A,       CARD_TYPE_260T_7400_740B,        CARD_TYPE_260T_PRO_7400,
        CARD_TYPE_720_7400_740A,        CARD_TYPE_720_7400_740B,         CARD_TYPE_720_7400_740PRO_A,
        CARD_TYPE_720_7400_740PRO_B,    CARD_TYPE_720_7400_740PREMIUM_A, CARD_TYPE_960_POD_A2_740B1,
        CARD_TYPE_960_POD_A2_740B2,     CARD_TYPE_960_POD_A2_740B3,      CARD_TYPE_960_POD_A2_740B4,
        CARD_TYPE_720_AX_A1_740B1,      CARD_TYPE_720_AX_A1_740B2C,      CARD_TYPE_720_AX_A1_740B3,
        CARD_TYPE_720_AX_A1_740B4,      CARD_TYPE_260T_A2_740B1,         CARD_TYPE_260T_A2_740B2,
        CARD_TYPE_260T_A2_740B3,        CARD_TYPE_260T_A2_740B4,         CARD_TYPE_720_7410_740A,
        CARD_TYPE_720_7410_740B,        CARD_TYPE_720_7410_740PRO_A,     CARD_TYPE_720_7410_740PRO_B,
        CARD_TYPE_720_7410_740PREMIUM_A};
    return Contains(set, cardType);
}

// Covers the 720_7400 and 720_7410 types alike; the B1 to B4 servers belong to
// IsA2ServerCardType() instead.
bool Is740ServerCardType(int cardType)
{
    static const CardTypeSet set = {CARD_TYPE_720_7400_740A,         CARD_TYPE_720_7400_740B,
                                    CARD_TYPE_720_7400_740PRO_A,     CARD_TYPE_720_7400_740PRO_B,
                                    CARD_TYPE_720_7400_740PREMIUM_A, CARD_TYPE_720_7410_740A,
                                    CARD_TYPE_720_7410_740B,         CARD_TYPE_720_7410_740PRO_A,
                                    CARD_TYPE_720_7410_740PRO_B,     CARD_TYPE_720_7410_740PREMIUM_A};
    return Contains(set, cardType);
}

bool Is520BCardType(int cardType)
{
    static const CardTypeSet set = {CARD_TYPE_480_A2, CARD_TYPE_140I_DK_A2, CARD_TYPE_140I_A2};
    return Contains(set, cardType);
}

bool Is520BCardTypeMain(int cardType)
{
    return Is520BCardType(cardType);
}

// CARD_TYPE_140I_SOC_A1 counts here and in IsSocCardType(), but not in Is140SeriesCardType().
bool Is520PCardType(int cardType)
{
    static const CardTypeSet set = {CARD_TYPE_260I_PRO, CARD_TYPE_260V_PRO, CARD_TYPE_260V, CARD_TYPE_260I_DUO,
                                    CARD_TYPE_140I_SOC_A1};
    return Contains(set, cardType);
}

bool Is140SeriesCardType(int cardType)
{
    static const CardTypeSet set = {CARD_TYPE_140_5200_EP, CARD_TYPE_140_5200_RC, CARD_TYPE_140I_DK_A2,
                                    CARD_TYPE_140I_A2};
    return Contains(set, cardType);
}

// Differs from the 140 series at two points: CARD_TYPE_140_5200_EP is left out and
// CARD_TYPE_140I_SOC_A1 is added.
bool IsSocCardType(int cardType)
{
    static const CardTypeSet set = {CARD_TYPE_140_5200_RC, CARD_TYPE_140I_DK_A2, CARD_TYPE_140I_A2,
                                    CARD_TYPE_140I_SOC_A1};
    return Contains(set, cardType);
}

// Includes all four types of IsSocCardType(), while CARD_TYPE_140_5200_EP is not refused.
bool IsTopoUnsupportedCardType(int cardType)
{
    static const CardTypeSet set = {CARD_TYPE_480_A2,        CARD_TYPE_260T_7400_740A, CARD_TYPE_260T_7400_740B,
                                    CARD_TYPE_260T_PRO_7400, CARD_TYPE_260T_A2_740B1,  CARD_TYPE_260T_A2_740B2,
                                    CARD_TYPE_260T_A2_740B3, CARD_TYPE_260T_A2_740B4,  CARD_TYPE_260I_A2,
                                    CARD_TYPE_140_5200_RC,   CARD_TYPE_140I_DK_A2,     CARD_TYPE_140I_A2,
                                    CARD_TYPE_140I_SOC_A1};
    return Contains(set, cardType);
}

// The order of the devices does not matter: 3 and 11 give -8, 11 and 3 give 8, and both match on
// an AX_A1 card, whereas 3 and 10 do not. Just the distance is tested, not whether the ids exist.
bool IsMirrorDevicePair(int deviceA, int deviceB, int cardType)
{
    // Widened so that extreme ids cannot overflow the difference.
    const long long difference = static_cast<long long>(deviceA) - deviceB;
    return IsAxA1CardType(cardType) && std::llabs(difference) == 8;
}

// The B4 servers get 737, half of the 1474 of the other A2 servers, and so share the value of the
// 260T_A2 cards and the 260I_A2.
int GetD2DBandwidthThreshold(const int& cardType)
{
    static const std::map<int, int> thresholds = {
        {CARD_TYPE_960_POD_A2_740B1, 1474}, {CARD_TYPE_960_POD_A2_740B2, 1474},
        {CARD_TYPE_960_POD_A2_740B3, 1474}, {CARD_TYPE_720_AX_A1_740B1, 1474},
        {CARD_TYPE_720_AX_A1_740B2C, 1474}, {CARD_TYPE_720_AX_A1_740B3, 1474},
        {CARD_TYPE_960_POD_A2_740B4, 737},  {CARD_TYPE_720_AX_A1_740B4, 737},
        {CARD_TYPE_260T_A2_740B1, 737},     {CARD_TYPE_260T_A2_740B2, 737},
        {CARD_TYPE_260T_A2_740B3, 737},     {CARD_TYPE_260T_A2_740B4, 737},
        {CARD_TYPE_260I_A2, 737},           {CARD_TYPE_480_A2, 47},
        {CARD_TYPE_140I_DK_A2, 25},         {CARD_TYPE_140I_A2, 25},
    };
    const auto it = thresholds.find(cardType);
    // A result of 0 means that no threshold is defined, so callers must not take it for a measured
    // limit.
    return it != thresholds.end() ? it->second : 0;
}
