// How long work in hand may still take once the user asked for a stop: a
// unit of work that ends within it is finished and released as usual, one
// that does not is given up. The logs' writers wait for their file's lock no
// longer either, so that a stop's last word is never held up for good.
#pragma once

#include <chrono>

namespace Common {

constexpr std::chrono::seconds STOP_GRACE{3};

} // namespace Common
