#pragma once

// A member speaks only in its own name: a packet from a member goes into the
// adapter only when its source is the address the host gave that member.
// What a member sends before the host's word on its address has reached this
// machine (both leave the moment it gets the address) waits here, bounded,
// for that word.

#include "vpn/UnicastRoutes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

class SourceCheck {
public:
    using Clock = std::chrono::steady_clock;
    enum class Verdict { deliver, held, refused };

    explicit SourceCheck(const UnicastRoutes& owners) : owners(owners) {}

    // A well-formed IPv4 packet from the member with peerId. A held packet is
    // kept here until release or expire judge it.
    Verdict check(std::uint64_t peerId, std::span<const std::uint8_t> packet,
                  Clock::time_point now = Clock::now());

    struct Released {
        std::vector<std::vector<std::uint8_t>> deliver; // in the order they came
        std::size_t refused = 0;
    };
    // Once the host told who owns an address: judges peerId's held packets.
    Released release(std::uint64_t peerId, Clock::time_point now = Clock::now());
    // Refuses the packets that waited longer than maxWait; how many.
    std::size_t expire(Clock::time_point now = Clock::now());

    // Bounds on what waits: per member, in all, and for how long. The host's
    // word follows the address at once, so a few round trips are plenty.
    static constexpr std::size_t maxHeldPerPeer = 32;
    static constexpr std::size_t maxHeldBytes = 256 * 1024;
    static constexpr std::chrono::seconds maxWait{3};

private:
    struct Held {
        std::uint64_t peerId = 0;
        Clock::time_point since;
        std::vector<std::uint8_t> packet;
    };

    const UnicastRoutes& owners;
    std::deque<Held> held;
    std::size_t heldBytes = 0;
};
