// Product families as fixed sets of card types. A card type outside 0..39
// (including the placeholder 40) belongs to no set.
#ifndef TAMRIX_CARD_TYPE_PREDICATES_H
#define TAMRIX_CARD_TYPE_PREDICATES_H

bool IsA2ServerCardType(int cardType);    // 13..20
bool IsAxA1CardType(int cardType);        // 17..20
bool IsA2TrainingCardType(int cardType);  // 13..24
bool IsBf16CapableCardType(int cardType); // 13..24 and 34
bool IsTrainingCardType(int cardType);    // 5..29
bool Is740ServerCardType(int cardType);   // 8..12, 25..29
bool Is520BCardType(int cardType);        // 2, 37, 38
bool Is520BCardTypeMain(int cardType);    // the same set, for the root check at start-up
bool Is520PCardType(int cardType);        // 30..33, 39
bool IsSocCardType(int cardType);         // 36..39
bool Is140SeriesCardType(int cardType);   // 35..38
bool IsTopoUnsupportedCardType(int cardType);

// True when cardType is a "720-AX-A1" server and the two devices are 8 apart.
bool IsMirrorDevicePair(int deviceA, int deviceB, int cardType);

// Threshold of the device-to-device bandwidth test; 0 for types without one.
int GetD2DBandwidthThreshold(const int& cardType);

#endif
