// Figures in the messages of the diagnosis items, written as "%.*g" writes
// them (the number a threshold text holds: ThresholdToFloat of
// Common/Config/config.h).
#ifndef TAMRIX_DIAGNOSIS_NUMBERS_H
#define TAMRIX_DIAGNOSIS_NUMBERS_H

#include <string>

namespace Component {
namespace Diagnosis {

// The value as "%.*g" writes it with the given precision ("nan", "inf",
// "-inf" for the special values).
std::string FormatFigure(double value, int precision);

} // namespace Diagnosis
} // namespace Component

#endif
