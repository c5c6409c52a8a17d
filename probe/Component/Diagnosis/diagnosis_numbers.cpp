/*
 * Formats a double into a 64-byte local buffer and yields an empty string when the formatting call
 * fails.
 */
#include "Component/Diagnosis/diagnosis_numbers.h"

#include "safestr.h"

namespace Component {
namespace Diagnosis {

std::string FormatFigure(double value, int precision)
{
    char text[64] = {0};
    if (snprintf_s(text, sizeof(text), sizeof(text) - 1, "%.*g", precision, value) < 0) {
        return "";
    }
    return text;
}

} // namespace Diagnosis
} // namespace Component
