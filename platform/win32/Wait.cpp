/*
 * Waits with WaitForMultipleObjects on up to MAXIMUM_WAIT_OBJECTS non-null handles, or only sleeps
 * when there are none.
 */
#include "platform/Wait.h"

#include <windows.h>

#include <array>

ReadyHandles waitForAny(std::span<const WaitableHandle> handles,
                        std::chrono::microseconds timeout) {
    std::array<HANDLE, MAXIMUM_WAIT_OBJECTS> watched{};
    DWORD count = 0;
    for (const WaitableHandle handle : handles)
        if (handle && count < watched.size())
            watched[count++] = handle;
    // Millisecond resolution; a partial millisecond rounds up so that the
    // caller never spins.
    const auto milliseconds = static_cast<DWORD>((timeout + std::chrono::microseconds(999)) /
                                                 std::chrono::milliseconds(1));
    // With no handles only the time-out counts. For example, 1500 µs becomes 2499 / 1000 = 2 ms of
    // sleep.
    if (count == 0) {
        Sleep(milliseconds);
        return {};
    }
    // Any result but a time-out, a failed wait included, marks every handle as possibly ready.
    if (WaitForMultipleObjects(count, watched.data(), FALSE, milliseconds) == WAIT_TIMEOUT)
        return {};
    return ReadyHandles::all();
}
