// Steps shared by the adapters. Failure records are written in the name of
// the asking operation (its source file and function, see RECORD_SITE).
#ifndef TAMRIX_ADAPTER_HELPERS_H
#define TAMRIX_ADAPTER_HELPERS_H

#include <cstring>
#include <string>

#include "Common/log.h"
#include "HardwareManager/adapter_types.h"

namespace HardwareManager {

struct RecordSite {
    const char* file;
    const char* function;
};

#define RECORD_SITE (::HardwareManager::RecordSite{__FILE__, __func__})
#define SITE_LOG(site, level) ::Common::CommonLog((site).file, (site).function, __LINE__, (level)).Stream()
#define SITE_ERROR(site) SITE_LOG(site, ::Common::LEVEL_ERROR)

// The text of a fixed-size library field, up to its NUL and never beyond.
template <size_t N>
std::string TextField(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

template <size_t N>
std::string TextField(const unsigned char (&field)[N])
{
    const char* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, N));
}

// A logic chip id's card id and chip id in card: 0, or 2 after a record.
int LocateChip(const RecordSite& site, int chipId, int* cardId, int* chipIdInCard);

// The card's MCU power reading in watts: 0, or 0x10000004 when the library
// cannot read it (with warnOffHost the user is also warned that card power
// is read on the host only).
int ReadCardMcuPower(const RecordSite& site, int cardId, double* watts, bool warnOffHost);

// The memory size and frequency of a located chip: 0, or 2.
int ReadChipMemoryRecord(const RecordSite& site, int cardId, int chipIdInCard, ChipMemoryInfo* info);

// The chip's own power reading in watts: 0, 2 (chip does not resolve) or
// 0x10000003.
int ReadChipPower(const RecordSite& site, int chipId, double* watts);

}  // namespace HardwareManager

#endif
