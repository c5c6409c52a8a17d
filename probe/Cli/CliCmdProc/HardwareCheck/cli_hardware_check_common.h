// What the three reports of the info command share (the brief table, the
// detailed report and the JSON documents, cli_hardware_check_proc.h): cell
// formatting, the facts of the inventory the reports read, the field
// readings and the grouping of devices by card. For the reports' own files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Business/HardwareCheck/tpb_hardware_check.h"
#include "HardwareManager/DriverAdapters/adapter_helpers.h"
#include "safestr.h"

namespace HardwareCheckOutput {

using HardwareManager::TextField;

inline constexpr const char* NA_TEXT = "NA";

constexpr uint32_t UNAVAILABLE = 0xFFFFFFFF;
constexpr float USAGE_SCALE = 0.00001f;
constexpr size_t CELL_SIZE = 64;

// Formats into the buffer; false, with the buffer emptied, on failure.
template <size_t N, typename... Args> bool FormatInto(char (&buffer)[N], const char* format, Args... args)
{
    if (snprintf_s(buffer, N, N - 1, format, args...) < 0) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

// The formatted text, or "" when formatting fails.
template <typename... Args> std::string Formatted(const char* format, Args... args)
{
    char buffer[CELL_SIZE] = {0};
    return FormatInto(buffer, format, args...) ? std::string(buffer) : std::string();
}

bool IsRoot();
// The memory figures of the devices cannot be trusted.
bool MemoryFiguresInvalid();
// Signed fields are shown sign-extended, so that only unsigned ones can
// equal the unavailable marker.
uint64_t Signed(int32_t value);
// Usage figures are unsigned percentages; 0xFFFFFFFF marks one that is not
// available.
uint32_t Usage(int32_t value);

// Splits the device list into the groups of the product record's cards:
// card k's devices follow those of cards 0..k-1. A card without devices has
// no group.
class CardGroups {
public:
    explicit CardGroups(const TpbProductInfo& productValue)
        : product(productValue), cardLimit(std::min(std::max(productValue.cardCount, 0), HardwareManager::MAX_CARDS))
    {
    }

    // The card whose group begins at device index i, or -1.
    int CardStartingAt(int index)
    {
        while (next < cardLimit && product.cards[next].deviceCount <= 0) {
            ++next;
        }
        if (next >= cardLimit || index != start) {
            return -1;
        }
        const int card = next++;
        start += product.cards[card].deviceCount;
        return card;
    }

private:
    const TpbProductInfo& product;
    const int cardLimit;
    int next = 0;
    int start = 0;
};

} // namespace HardwareCheckOutput
