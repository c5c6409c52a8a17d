// Card types and chip types of tamrix-probe by name: the keys of the
// card-type and chip-type tables (card_type_table.h). New code takes its card
// and chip types from here and compares with no bare numbers; a family of
// types is a predicate of card_type_predicates.h.
//
// A card type is named after its card's short name and, where one short name
// covers several types, after the chip it carries; a chip type after its
// chip's short name. This header depends on nothing, so that the log rotation
// below HardwareManager (Common/log_rotator) can ask the first card's family
// too (target probe_card_types, with card_type_predicates.h and
// device_limits.h).
#ifndef TAMRIX_CARD_TYPES_H
#define TAMRIX_CARD_TYPES_H

namespace HardwareManager {

constexpr int CARD_TYPE_480_5210 = 0;
constexpr int CARD_TYPE_480_5200 = 1;
constexpr int CARD_TYPE_480_A2 = 2;
constexpr int CARD_TYPE_260I_5210 = 3;
constexpr int CARD_TYPE_260I_5200 = 4;
constexpr int CARD_TYPE_260T_7400_740A = 5;
constexpr int CARD_TYPE_260T_7400_740B = 6;
constexpr int CARD_TYPE_260T_PRO_7400 = 7;
constexpr int CARD_TYPE_720_7400_740A = 8; // aarch64 hosts
constexpr int CARD_TYPE_720_7400_740B = 9;
constexpr int CARD_TYPE_720_7400_740PRO_A = 10;
constexpr int CARD_TYPE_720_7400_740PRO_B = 11;
constexpr int CARD_TYPE_720_7400_740PREMIUM_A = 12;
constexpr int CARD_TYPE_960_POD_A2_740B1 = 13;
constexpr int CARD_TYPE_960_POD_A2_740B2 = 14;
constexpr int CARD_TYPE_960_POD_A2_740B3 = 15;
constexpr int CARD_TYPE_960_POD_A2_740B4 = 16;
constexpr int CARD_TYPE_720_AX_A1_740B1 = 17;
constexpr int CARD_TYPE_720_AX_A1_740B2C = 18;
constexpr int CARD_TYPE_720_AX_A1_740B3 = 19;
constexpr int CARD_TYPE_720_AX_A1_740B4 = 20;
constexpr int CARD_TYPE_260T_A2_740B1 = 21;
constexpr int CARD_TYPE_260T_A2_740B2 = 22;
constexpr int CARD_TYPE_260T_A2_740B3 = 23;
constexpr int CARD_TYPE_260T_A2_740B4 = 24;
constexpr int CARD_TYPE_720_7410_740A = 25; // x86_64 hosts
constexpr int CARD_TYPE_720_7410_740B = 26;
constexpr int CARD_TYPE_720_7410_740PRO_A = 27;
constexpr int CARD_TYPE_720_7410_740PRO_B = 28;
constexpr int CARD_TYPE_720_7410_740PREMIUM_A = 29;
constexpr int CARD_TYPE_260I_PRO = 30;
constexpr int CARD_TYPE_260V_PRO = 31;
constexpr int CARD_TYPE_260V = 32;
constexpr int CARD_TYPE_260I_DUO = 33;
constexpr int CARD_TYPE_260I_A2 = 34;
constexpr int CARD_TYPE_140_5200_EP = 35;
constexpr int CARD_TYPE_140_5200_RC = 36;
constexpr int CARD_TYPE_140I_DK_A2 = 37;
constexpr int CARD_TYPE_140I_A2 = 38;
constexpr int CARD_TYPE_140I_SOC_A1 = 39;
constexpr int CARD_TYPE_UNKNOWN = 40; // not (yet) determined

constexpr int CHIP_TYPE_520 = 0;
constexpr int CHIP_TYPE_520B = 1;
constexpr int CHIP_TYPE_740A = 2;
constexpr int CHIP_TYPE_740B = 3;
constexpr int CHIP_TYPE_740PRO_A = 4;
constexpr int CHIP_TYPE_740PRO_B = 5;
constexpr int CHIP_TYPE_740PREMIUM_A = 6;
constexpr int CHIP_TYPE_740B1 = 7;
constexpr int CHIP_TYPE_740B2 = 8;
constexpr int CHIP_TYPE_740B3 = 9;
constexpr int CHIP_TYPE_740B4 = 10;
constexpr int CHIP_TYPE_740B2C = 11;
constexpr int CHIP_TYPE_520P = 12;    // 520P and its variants 520P1..520P5
constexpr int CHIP_TYPE_UNKNOWN = 13; // not (yet) determined

} // namespace HardwareManager

#endif
