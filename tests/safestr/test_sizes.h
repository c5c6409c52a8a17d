// Destination sizes shared by the tests.
#pragma once

#include <cstddef>

#include "safestr.h"

// The smallest destination size that the library refuses as too large.
constexpr size_t kTooBig = SEC_MAX_BYTE_COUNT + 1;
