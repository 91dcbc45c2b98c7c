/*
 * Waits with ppoll on descriptors carried inside the handles, watching each for input, and maps
 * the results back to positions in the caller's list. Null handles are not watched, and neither
 * are any beyond the first eight non-null ones.
 */
#include "platform/Wait.h"

#include <poll.h>

#include <array>
#include <cerrno>

ReadyHandles waitForAny(std::span<const WaitableHandle> handles,
                        std::chrono::microseconds timeout) {
    std::array<pollfd, 8> watched{};
    std::array<std::size_t, 8> placeOf{};
    std::size_t count = 0;
    for (std::size_t place = 0; place < handles.size(); ++place)
        if (handles[place] && count < watched.size()) {
            placeOf[count] = place;
            watched[count++] = pollfd{
                static_cast<int>(reinterpret_cast<std::intptr_t>(handles[place])), POLLIN, 0};
        }
    // Splits the microseconds for timespec: 1500000 µs gives 1 s and 500000000 ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec limit{static_cast<time_t>(seconds.count()),
                         static_cast<long>((timeout - seconds).count() * 1000)};
    // An interruption counts as a wake-up: the caller's pass looks again.
    ReadyHandles ready;
    if (::ppoll(watched.data(), count, &limit, nullptr) < 0)
        return ReadyHandles::all();
    for (std::size_t i = 0; i < count; ++i)
        if (watched[i].revents != 0)
            ready.add(placeOf[i]);
    return ready;
}
