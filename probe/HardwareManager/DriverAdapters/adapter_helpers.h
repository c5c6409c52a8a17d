// Steps shared by the adapters. Failure records are written in the name of
// the asking operation (its source file and function, see RECORD_SITE).
#ifndef TAMRIX_ADAPTER_HELPERS_H
#define TAMRIX_ADAPTER_HELPERS_H

#include <cstring>
#include <string>

#include "Common/record_site.h"
#include "HardwareManager/adapter_types.h"
#include "HardwareManager/driver_adapter_interface.h"

namespace HardwareManager {

// The text of a fixed-size library field, up to its NUL and never beyond.
template <size_t N> std::string TextField(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

template <size_t N> std::string TextField(const unsigned char (&field)[N])
{
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, N));
}

// A logic chip id's card id and chip id in card: 0, or 2 after a record.
int LocateChip(const Common::RecordSite& site, int chipId, int* cardId, int* chipIdInCard);

// The card's MCU power reading in watts: 0, or 0x10000004 when the library
// cannot read it (with warnOffHost the user is also warned that card power
// is read on the host only).
int ReadCardMcuPower(const Common::RecordSite& site, int cardId, double* watts, bool warnOffHost);

// The memory size and frequency of a located chip: 0, or 2.
int ReadChipMemoryRecord(const Common::RecordSite& site, int cardId, int chipIdInCard, ChipMemoryInfo* info);

// The same for a logic chip id: 0, or 2 when it does not resolve or the
// library fails.
int ReadChipMemory(const Common::RecordSite& site, int chipId, ChipMemoryInfo* info);

// The present power of the card that holds the chip, through the adapter's
// own operations: every chip of a card reports the whole card's power.
int ReadCardPowerOfChip(DriverAdapterInterface& adapter, int chipId, double* watts);

// The chip's own power reading in watts: 0, 2 (chip does not resolve) or
// 0x10000003.
int ReadChipPower(const Common::RecordSite& site, int chipId, double* watts);

} // namespace HardwareManager

#endif
