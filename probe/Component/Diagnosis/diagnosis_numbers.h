// Threshold texts and figures in the messages of the diagnosis items: the
// number a threshold text of "config.json" holds, and a figure written as
// "%.*g" writes it.
#ifndef TAMRIX_DIAGNOSIS_NUMBERS_H
#define TAMRIX_DIAGNOSIS_NUMBERS_H

#include <string>

namespace Component {
namespace Diagnosis {

// The whole text as a decimal or hexadecimal floating-point number ("40",
// "39.9", "1e2", "inf"; leading blanks allowed). False for an empty text,
// trailing characters or a value out of range; the output is then untouched.
bool ThresholdToFloat(const std::string& text, float& value);
bool ThresholdToDouble(const std::string& text, double& value);

// The value as "%.*g" writes it with the given precision ("nan", "inf",
// "-inf" for the special values).
std::string FormatFigure(double value, int precision);

} // namespace Diagnosis
} // namespace Component

#endif
