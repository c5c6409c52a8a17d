#include "Component/Diagnosis/diagnosis_numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "safestr.h"

namespace Component {
namespace Diagnosis {

namespace {

// strtof or strtod over the whole text.
template <typename T> bool WholeNumber(const std::string& text, T (*convert)(const char*, char**), T& value)
{
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const T converted = convert(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || (errno == ERANGE && std::isinf(converted))) {
        return false;
    }
    value = converted;
    return true;
}

} // namespace

bool ThresholdToFloat(const std::string& text, float& value)
{
    return WholeNumber<float>(text, std::strtof, value);
}

bool ThresholdToDouble(const std::string& text, double& value)
{
    return WholeNumber<double>(text, std::strtod, value);
}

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
