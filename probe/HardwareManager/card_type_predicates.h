// Product families as fixed sets of card types (card_types.h), and the
// families of chip types. Each family is written here once, and a larger
// family is built from the smaller ones it joins; every other file asks
// these predicates instead of comparing card or chip types itself. A card
// type outside 0..39 (including the placeholder 40) belongs to no set, a
// chip type outside 0..12 (including 13) to no chip family.
//
// Header-only and constexpr (target probe_card_types): every layer asks the
// same sets, the log rotation of Common included.
#ifndef TAMRIX_CARD_TYPE_PREDICATES_H
#define TAMRIX_CARD_TYPE_PREDICATES_H

#include "HardwareManager/card_types.h"

namespace HardwareManager {

// True when type is one of the listed types.
template <typename... Types> constexpr bool IsOneOf(int type, Types... types)
{
    return ((type == types) || ...);
}

} // namespace HardwareManager

// ---------------------------------------------------------------- product lines

// The 480 cards (0, 1, 2).
constexpr bool Is480CardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_480_5210, CARD_TYPE_480_5200, CARD_TYPE_480_A2);
}

// The models with "Tamrix 520" chips (0, 1, 3, 4, 35, 36).
constexpr bool Is520CardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_480_5210, CARD_TYPE_480_5200, CARD_TYPE_260I_5210, CARD_TYPE_260I_5200,
                   CARD_TYPE_140_5200_EP, CARD_TYPE_140_5200_RC);
}

// The models with "Tamrix 520B" chips (2, 37, 38).
constexpr bool Is520BCardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_480_A2, CARD_TYPE_140I_DK_A2, CARD_TYPE_140I_A2);
}

// The same set, for the root check at start-up.
constexpr bool Is520BCardTypeMain(int cardType)
{
    return Is520BCardType(cardType);
}

// The models with "Tamrix 520P" chips (30..33, 39).
constexpr bool Is520PCardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_260I_PRO, CARD_TYPE_260V_PRO, CARD_TYPE_260V, CARD_TYPE_260I_DUO,
                   CARD_TYPE_140I_SOC_A1);
}

// The "Corvane 260T-7400" and "Corvane 260T Pro-7400" cards (5, 6, 7).
constexpr bool Is260T7400CardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_260T_7400_740A, CARD_TYPE_260T_7400_740B, CARD_TYPE_260T_PRO_7400);
}

// The first-generation "740 series" servers of aarch64 hosts, "720-7400" (8..12).
constexpr bool Is7400ServerCardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_720_7400_740A, CARD_TYPE_720_7400_740B, CARD_TYPE_720_7400_740PRO_A,
                   CARD_TYPE_720_7400_740PRO_B, CARD_TYPE_720_7400_740PREMIUM_A);
}

// The same servers on x86_64 hosts, "720-7410" (25..29).
constexpr bool Is7410ServerCardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_720_7410_740A, CARD_TYPE_720_7410_740B, CARD_TYPE_720_7410_740PRO_A,
                   CARD_TYPE_720_7410_740PRO_B, CARD_TYPE_720_7410_740PREMIUM_A);
}

// The first-generation "740 series" servers (8..12, 25..29).
constexpr bool Is740ServerCardType(int cardType)
{
    return Is7400ServerCardType(cardType) || Is7410ServerCardType(cardType);
}

// The "960-POD-A2" servers (13..16).
constexpr bool Is960PodA2CardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_960_POD_A2_740B1, CARD_TYPE_960_POD_A2_740B2, CARD_TYPE_960_POD_A2_740B3,
                   CARD_TYPE_960_POD_A2_740B4);
}

// The "720-AX-A1" servers (17..20).
constexpr bool IsAxA1CardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_720_AX_A1_740B1, CARD_TYPE_720_AX_A1_740B2C, CARD_TYPE_720_AX_A1_740B3,
                   CARD_TYPE_720_AX_A1_740B4);
}

// The "Tamrix 740 B1" to "Tamrix 740 B4" servers (13..20).
constexpr bool IsA2ServerCardType(int cardType)
{
    return Is960PodA2CardType(cardType) || IsAxA1CardType(cardType);
}

// The A2 servers with "Tamrix 740 B1" chips (13, 17).
constexpr bool Is740B1ServerCardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_960_POD_A2_740B1, CARD_TYPE_720_AX_A1_740B1);
}

// The "Corvane 260T A2" cards (21..24).
constexpr bool Is260TA2CardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_260T_A2_740B1, CARD_TYPE_260T_A2_740B2, CARD_TYPE_260T_A2_740B3,
                   CARD_TYPE_260T_A2_740B4);
}

// The A2 training series: the A2 servers and the 260T A2 cards (13..24).
constexpr bool IsA2TrainingCardType(int cardType)
{
    return IsA2ServerCardType(cardType) || Is260TA2CardType(cardType);
}

// The A2 training series and the "Corvane 260I A2" (13..24, 34).
constexpr bool IsBf16CapableCardType(int cardType)
{
    return IsA2TrainingCardType(cardType) || cardType == HardwareManager::CARD_TYPE_260I_A2;
}

// The training models: the 260T-7400 cards, the first-generation 740
// servers and the A2 training series (5..29).
constexpr bool IsTrainingCardType(int cardType)
{
    return Is260T7400CardType(cardType) || Is740ServerCardType(cardType) || IsA2TrainingCardType(cardType);
}

// The Corvane 140 cards and boards with "Tamrix 520" and "Tamrix 520B" chips (35..38).
constexpr bool Is140SeriesCardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_140_5200_EP, CARD_TYPE_140_5200_RC, CARD_TYPE_140I_DK_A2, CARD_TYPE_140I_A2);
}

// The module and developer-kit boards (36..39).
constexpr bool IsSocCardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_140_5200_RC, CARD_TYPE_140I_DK_A2, CARD_TYPE_140I_A2, CARD_TYPE_140I_SOC_A1);
}

// The boards of the 140 series (36, 37, 38): no present power, no position
// on a card and no bus id.
constexpr bool Is140SeriesSocCardType(int cardType)
{
    return IsSocCardType(cardType) && Is140SeriesCardType(cardType);
}

// The boards with "Tamrix 520B" chips (37, 38).
constexpr bool Is520BSocCardType(int cardType)
{
    return IsSocCardType(cardType) && Is520BCardType(cardType);
}

// The boards without "Tamrix 520B" chips (36, 39).
constexpr bool IsNon520BSocCardType(int cardType)
{
    return IsSocCardType(cardType) && !Is520BCardType(cardType);
}

// The models without PCIe data or card labels: the boards and the 480 A2
// (2, 36..39).
constexpr bool IsNoPcieDataCardType(int cardType)
{
    return cardType == HardwareManager::CARD_TYPE_480_A2 || IsSocCardType(cardType);
}

// ---------------------------------------------------------------- behaviours

// The models on which the topology command is refused (2, 5, 6, 7, 21..24,
// 34, 36..39).
constexpr bool IsTopoUnsupportedCardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_480_A2, CARD_TYPE_260I_A2) || Is260T7400CardType(cardType) ||
           Is260TA2CardType(cardType) || IsSocCardType(cardType);
}

// The models whose device-to-device bandwidth a copy kernel measures in both
// directions at once (13..24, 34, and 2, 37, 38); the others copy with the
// runtime, one way.
constexpr bool IsD2DKernelCardType(int cardType)
{
    return IsBf16CapableCardType(cardType) || Is520BCardType(cardType);
}

// The cards whose compute-power duration is the average over their devices
// (3, 4, 33).
constexpr bool IsDurationAveragedCardType(int cardType)
{
    using namespace HardwareManager;
    return IsOneOf(cardType, CARD_TYPE_260I_5210, CARD_TYPE_260I_5200, CARD_TYPE_260I_DUO);
}

// True when cardType is a "720-AX-A1" server and the two devices are 8 apart.
constexpr bool IsMirrorDevicePair(int deviceA, int deviceB, int cardType)
{
    // Widened so that extreme ids cannot overflow the difference.
    const long long difference = static_cast<long long>(deviceA) - deviceB;
    return IsAxA1CardType(cardType) && (difference == 8 || difference == -8);
}

// Threshold of the device-to-device bandwidth test; 0 for types without one.
constexpr int GetD2DBandwidthThreshold(const int& cardType)
{
    using namespace HardwareManager;
    constexpr struct {
        int cardType;
        int threshold;
    } thresholds[] = {
        {CARD_TYPE_960_POD_A2_740B1, 1474}, {CARD_TYPE_960_POD_A2_740B2, 1474},
        {CARD_TYPE_960_POD_A2_740B3, 1474}, {CARD_TYPE_720_AX_A1_740B1, 1474},
        {CARD_TYPE_720_AX_A1_740B2C, 1474}, {CARD_TYPE_720_AX_A1_740B3, 1474},
        {CARD_TYPE_960_POD_A2_740B4, 737},  {CARD_TYPE_720_AX_A1_740B4, 737},
        {CARD_TYPE_260T_A2_740B1, 737},     {CARD_TYPE_260T_A2_740B2, 737},
        {CARD_TYPE_260T_A2_740B3, 737},     {CARD_TYPE_260T_A2_740B4, 737},
        {CARD_TYPE_260I_A2, 737},           {CARD_TYPE_480_A2, 47},
        {CARD_TYPE_140I_DK_A2, 25},         {CARD_TYPE_140I_A2, 25},
    };
    for (const auto& row : thresholds) {
        if (row.cardType == cardType) {
            return row.threshold;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- chip types

// The "Tamrix 520" and "Tamrix 520P" chips (0, 12).
constexpr bool Is520Or520PChipType(int chipType)
{
    using namespace HardwareManager;
    return IsOneOf(chipType, CHIP_TYPE_520, CHIP_TYPE_520P);
}

// The inference chips: "Tamrix 520", "Tamrix 520B" and "Tamrix 520P" (0, 1, 12).
constexpr bool IsInferenceChipType(int chipType)
{
    return Is520Or520PChipType(chipType) || chipType == HardwareManager::CHIP_TYPE_520B;
}

#endif
