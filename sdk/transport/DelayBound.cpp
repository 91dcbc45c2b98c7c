/*
 * Decides per unreliable message whether to drop it and spaces the drops in a spell. The
 * firstAbove, dropping, nextDrop and count fields carry that state from call to call.
 */
#include "sdk/transport/DelayBound.h"

#include <cmath>

namespace sdk::transport {

TimePoint DelayBound::nextDropAfter(TimePoint from) const {
    // With interval 10000 µs and count 4, the next drop comes 5000 µs later; count is at least 1
    // at every call.
    const double spacing =
        static_cast<double>(interval.count()) / std::sqrt(static_cast<double>(count));
    return from + std::chrono::microseconds(static_cast<std::int64_t>(spacing));
}

bool DelayBound::shouldDrop(TimePoint arrival, TimePoint now, bool queuedBehind) {
    bool longWait = false;
    // A wait below the target, or nothing queued behind, resets the timer.
    if (now - arrival < target || !queuedBehind) {
        firstAbove = TimePoint{};
    } else if (firstAbove == TimePoint{}) {
        firstAbove = now + interval;
    } else {
        longWait = now >= firstAbove;
    }
    if (dropping) {
        if (!longWait) {
            dropping = false;
            return false;
        }
        if (now < nextDrop)
            return false;
        ++count;
        nextDrop = nextDropAfter(nextDrop);
        ++drops;
        return true;
    }
    if (!longWait)
        return false;
    // A spell soon after the last starts near the rate that last one reached.
    dropping = true;
    const std::uint32_t sinceLast = count - lastCount;
    // If the last spell ended with count 10 and lastCount 3, and this one starts within 160 ms of
    // the last nextDrop, count restarts at 7; otherwise at 1.
    count = sinceLast > 1 && now - nextDrop < 16 * interval ? sinceLast : 1;
    lastCount = count;
    nextDrop = nextDropAfter(now);
    ++drops;
    return true;
}

} // namespace sdk::transport
