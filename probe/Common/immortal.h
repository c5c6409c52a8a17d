// Internal: process-wide state that outlives every static destructor.
//
// The logs may be written while other statics are being destroyed at exit
// (a worker's destructor logging its failure); their path, mutex and rotator
// must still be there then, so they are built in place and never destroyed.
#pragma once

#include <new>
#include <utility>

namespace Common {

template <typename T> class Immortal {
public:
    template <typename... Args> explicit Immortal(Args&&... args) { new (storage) T(std::forward<Args>(args)...); }
    Immortal(const Immortal&) = delete;
    Immortal& operator=(const Immortal&) = delete;

    T& Get() { return *std::launder(reinterpret_cast<T*>(storage)); }

private:
    alignas(T) unsigned char storage[sizeof(T)];
};

} // namespace Common
