#pragma once

// What the LAN helper puts on the LAN for the program that started it. That
// program holds no privilege and may be anyone's: the helper sends only what
// its user could have sent from a socket of its own. A copy is of a
// discovery datagram (vpn/DiscoveryPackets.h) that the helper's own tap saw a
// local program send on another interface moments before, each at most once;
// from an unprivileged port that a socket of the caller's user holds; whose
// source is an address of one of this machine's LAN interfaces; on that
// interface, within the same bound as the run's own copies (per helper). The
// helper builds the copy's header itself: no options, its own lengths,
// checksums, TTL and identification.

#include "platform/linux/InterfaceView.h"
#include "privileged/lan-helper/UdpPortOwners.h"
#include "vpn/DiscoveryPackets.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

struct LanCopy {
    std::uint32_t interfaceIndex = 0;
    bool ethernet = true;
    std::vector<std::uint8_t> packet; // built by the helper
};

class LanCopyGate {
public:
    using Clock = std::chrono::steady_clock;
    // How long a datagram a local program sent may be asked for.
    static constexpr std::chrono::milliseconds originalWindow{1000};
    // The datagrams remembered for that long, at most.
    static constexpr std::size_t originalCapacity = 128;
    // The copy's TTL: a multicast stays on its link, as a socket's default.
    static constexpr std::uint8_t multicastTtl = 1;
    static constexpr std::uint8_t broadcastTtl = 64;

    // Whose sockets hold which port, read only for a copy that passed every
    // cheaper check (the tests give their own).
    using PortOwners = std::function<std::vector<UdpPortOwner>()>;

    explicit LanCopyGate(std::uint64_t user, PortOwners owners = readUdpPortOwners,
                         Clock::time_point now = Clock::now());

    // The tap saw a local program send this discovery datagram on interfaceIndex.
    void saw(std::span<const std::uint8_t> packet, std::uint32_t interfaceIndex,
             Clock::time_point now = Clock::now());

    // 0 and the copy to send, or why not:
    //   EINVAL        not a discovery datagram
    //   EBADMSG       not the plain header a socket writes: IP options, a length
    //                 that is not the datagram's, a wrong checksum
    //   EACCES        a privileged source port (below 1024)
    //   EADDRNOTAVAIL no LAN interface of this machine holds the source
    //   ENOENT        no local program sent it on another interface moments
    //                 before (or it was copied already)
    //   EPERM         no socket of the caller's user holds the source port
    //   EAGAIN        over the bound
    int admit(std::span<const std::uint8_t> request, const InterfaceView& view, LanCopy& copy,
              Clock::time_point now = Clock::now());

private:
    struct Original {
        Clock::time_point seen;
        std::uint32_t interfaceIndex = 0;
        std::vector<std::uint8_t> key; // destination, ports and payload
    };

    std::uint64_t user;
    PortOwners owners;
    discovery::TokenBucket bound;
    std::deque<Original> originals;
};
