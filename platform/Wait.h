#pragma once

// Sleeping until a handle has work: the run's loop waits on the adapter's
// read-wait handle and the SDK's wait handle at once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

// An event handle on Windows; on Linux a descriptor cast to a pointer, as the
// adapter library's read-wait handle is. Null: no handle.
using WaitableHandle = void*;

inline WaitableHandle waitableOf(void* handle) {
    return handle;
}
inline WaitableHandle waitableOf(int descriptor) {
    return descriptor < 0
               ? nullptr
               : reinterpret_cast<WaitableHandle>(static_cast<std::intptr_t>(descriptor));
}

// What a wait found: the handles that may have work, by their place in the
// list the wait was given. Exact on Linux. Windows names only the first handle
// that is set, so there every handle counts after a wake-up: a look that finds
// nothing costs a call, a look left out would leave work waiting.
class ReadyHandles {
public:
    static ReadyHandles all() {
        ReadyHandles ready;
        ready.places = ~std::uint32_t{0};
        return ready;
    }
    void add(std::size_t place) {
        if (place < 32)
            places |= std::uint32_t{1} << place;
    }
    bool has(std::size_t place) const { return place < 32 && ((places >> place) & 1u) != 0; }
    bool any() const { return places != 0; }

private:
    std::uint32_t places = 0;
};

// Returns when one of the handles is ready or when the time-out has passed,
// whichever comes first, with the handles that were ready (none after a
// time-out); null handles are left out. Never reads or resets a handle.
ReadyHandles waitForAny(std::span<const WaitableHandle> handles, std::chrono::microseconds timeout);
