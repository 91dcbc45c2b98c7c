#pragma once

// Keeps the receive queue short in time, whatever its length in bytes: when
// what arrives has waited longer than `target` for a whole `interval` with
// more waiting behind it, one unreliable message is dropped, then more often
// (interval / sqrt(count)) until the wait falls below the target or the
// queue empties. This is CoDel's control law (RFC 8289). A queue that empties
// holds nothing standing: a run that was slow for a moment loses nothing. A
// bulk transfer through the VPN (TCP inside) reads the drops as congestion and
// slows down, so a game's packets behind it wait about the target, not behind
// megabytes of socket buffer.

#include "sdk/transport/Types.h"

#include <chrono>
#include <cstdint>

namespace sdk::transport {

class DelayBound {
public:
    static constexpr std::chrono::microseconds target{1000};
    static constexpr std::chrono::microseconds interval{10000};

    // For an unreliable message that arrived at `arrival` and would be
    // delivered at `now`, with others queued behind it or not: true when it
    // is to be dropped instead.
    bool shouldDrop(TimePoint arrival, TimePoint now, bool queuedBehind);
    std::uint64_t dropped() const { return drops; }

private:
    TimePoint nextDropAfter(TimePoint from) const;

    TimePoint firstAbove{}; // when a wait above the target began to count; zero: none
    bool dropping = false;
    TimePoint nextDrop{};
    std::uint32_t count = 0; // drops in this dropping spell
    std::uint32_t lastCount = 0;
    std::uint64_t drops = 0;
};

} // namespace sdk::transport
