// The range of the options that set how long a load runs, in seconds: the
// power command's "duration" and the diagnosis command's "stress-time" (the
// HBM stress). At least a minute, at most a week; their help texts state the
// same range.
#pragma once

#include <cstdint>

namespace cliparse {

constexpr uint32_t MIN_LOAD_SECONDS = 60;
constexpr uint32_t MAX_LOAD_SECONDS = 604800;

} // namespace cliparse
