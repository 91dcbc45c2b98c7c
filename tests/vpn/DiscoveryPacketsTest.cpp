/*
 * Tests the discovery helpers and the Discovery engine that copies discovery traffic between the
 * VPN adapter and the LAN. The tests cover which IPv4 datagrams count as discovery traffic,
 * rewriting a datagram's source while keeping its checksums valid, the token bucket, the duplicate
 * window and the on/off setting. Each packet comes from udpPacket (source, destination, ports,
 * total length, sequence), so the tests compare whole byte vectors against a packet built from
 * scratch. The last test drives a Discovery through LanStandIn, which queues what LAN programs
 * sent and records every copy sent out to the LAN.
 */
#include "vpn/DiscoveryPackets.h"
#include "vpn/Discovery.h"

#include "tests/support/Ipv4Packets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using discovery::Kind;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> udpTo(const char* destination, std::size_t length = 60,
                                std::uint32_t sequence = 7) {
    return udpPacket(ipv4Address("192.168.1.11"), ipv4Address(destination), 40000, 4445, length,
                     sequence);
}

TEST(DiscoveryPackets, OnlyUnfragmentedUdpToTheLimitedBroadcastOrARoutableGroupQualifies) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
        Kind expected;
    };
    std::vector<Case> cases = {
        {"limited broadcast", udpTo("255.255.255.255"), Kind::limitedBroadcast},
        {"the game's group", udpTo("224.0.2.60"), Kind::multicast},
        {"SSDP's group", udpTo("239.255.255.250"), Kind::multicast},
        {"the last group", udpTo("239.255.255.255"), Kind::multicast},
        {"first beyond the link-local block", udpTo("224.0.1.0"), Kind::multicast},
        {"mDNS, link-local", udpTo("224.0.0.251"), Kind::none},
        {"all hosts, link-local", udpTo("224.0.0.1"), Kind::none},
        {"the network's own broadcast", udpTo("192.168.42.255"), Kind::none},
        {"unicast", udpTo("192.168.42.2"), Kind::none},
        {"class E", udpTo("240.0.0.1"), Kind::none},
    };
    // Each variant starts from a limited-broadcast packet that would qualify and changes one
    // field, so a none result is owed to that one edit alone.
    auto variant = [](const char* what, auto edit) {
        std::vector<std::uint8_t> packet = udpTo("255.255.255.255");
        edit(packet);
        return Case{what, packet, Kind::none};
    };
    // Byte 9 of the IPv4 header is the protocol, and 6 is TCP.
    cases.push_back(variant("TCP", [](auto& p) { p[9] = 6; }));
    // Byte 6 holds the flags, and 0x20 is More Fragments, which marks a first fragment.
    cases.push_back(variant("a first fragment", [](auto& p) { p[6] = 0x20; }));
    // A nonzero fragment offset in byte 7 (here 16 units of 8 bytes) marks a later fragment.
    cases.push_back(variant("a later fragment", [](auto& p) { p[7] = 0x10; }));
    cases.push_back(variant("IPv6", [](auto& p) { p[0] = 0x60; }));
    // 0x4f is version 4 with a header length of 15 words (60 bytes), more than the 40 bytes left.
    cases.push_back(variant("header longer than the packet", [](auto& p) {
        p[0] = 0x4f;
        p.resize(40);
    }));
    cases.push_back(variant("total length past the end", [](auto& p) { p[3] = 200; }));
    // With the 20-byte IP header the UDP length sits in bytes 24 and 25; 200 runs past the 60-byte
    // packet.
    cases.push_back(variant("UDP length past the packet", [](auto& p) { p[25] = 200; }));
    // 7 is less than the 8-byte UDP header itself.
    cases.push_back(variant("UDP length below its header", [](auto& p) { p[25] = 7; }));
    // Total length and buffer agree at 24 bytes, leaving only 4 bytes of UDP header.
    cases.push_back(variant("cut inside the UDP header", [](auto& p) {
        p.resize(24);
        p[3] = 24;
    }));
    cases.push_back(variant("empty", [](auto& p) { p.clear(); }));
    // 0x40 is Don't Fragment, which says nothing about fragmentation having happened, so the
    // packet still qualifies.
    cases.push_back(Case{"DF set is still whole",
                         [] {
                             auto p = udpTo("255.255.255.255");
                             p[6] = 0x40;
                             return p;
                         }(),
                         Kind::limitedBroadcast});
    for (const Case& c : cases)
        EXPECT_EQ(discovery::kindOf(c.packet), c.expected) << c.what;
}

// The kernel drops a datagram whose checksums do not hold: the copy must be
// exactly what the sender would have built with the other address.
TEST(DiscoveryPackets, ACopyWithAnotherSourceIsThePacketThatSourceWouldHaveSent) {
    // The lengths are total lengths: 28 is IP plus UDP headers with no payload, and the odd
    // lengths 29 and 61 exercise the checksum's trailing odd byte.
    for (std::size_t length : {28u, 29u, 60u, 61u, 1400u})
        for (const char* destination : {"255.255.255.255", "224.0.2.60"}) {
            const std::vector<std::uint8_t> sent = udpPacket(
                ipv4Address("192.168.1.11"), ipv4Address(destination), 40000, 4445, length, 3);
            const std::vector<std::uint8_t> expected = udpPacket(
                ipv4Address("192.168.42.1"), ipv4Address(destination), 40000, 4445, length, 3);
            // The expected packet is built whole with the new source, so the IP header checksum
            // and the UDP checksum (whose pseudo-header holds the source) must both be recomputed.
            EXPECT_EQ(discovery::withSource(sent, ipv4Address("192.168.42.1")), expected)
                << length << " bytes to " << destination;
        }
}

// Bytes 26 and 27 are the UDP checksum; the copy must be cut to the IP total length and carry a
// fully computed checksum.
TEST(DiscoveryPackets, ACopyLeavesLinkPaddingAndAnyOffloadedChecksumBehind) {
    std::vector<std::uint8_t> captured = udpTo("224.0.2.60", 60);
    const std::vector<std::uint8_t> expected =
        udpPacket(ipv4Address("10.0.0.9"), ipv4Address("224.0.2.60"), 40000, 4445, 60, 7);
    captured[26] = 0x12; // a partial checksum, as an interface that fills it in leaves it
    captured[27] = 0x34;
    captured.insert(captured.end(), {0, 0, 0, 0}); // padding after the total length
    EXPECT_EQ(discovery::withSource(captured, ipv4Address("10.0.0.9")), expected);
}

// Burst 5 at 10 tokens a second; take returns whether a token was spent, so summing the results
// counts what passed.
TEST(DiscoveryPackets, TheBucketLetsABurstThroughThenItsRate) {
    const discovery::Bound bound{.burst = 5, .perSecond = 10};
    const Clock::time_point start{};
    discovery::TokenBucket bucket(bound, start);
    int passed = 0;
    for (int i = 0; i < 100; ++i)
        passed += bucket.take(start);
    EXPECT_EQ(passed, 5) << "the burst, all at one moment";
    // Over the next two seconds, one attempt every millisecond.
    for (int ms = 1; ms <= 2000; ++ms)
        passed += bucket.take(start + std::chrono::milliseconds(ms));
    // 2000 ms at 10 a second adds 20 tokens on top of the 5 spent at start.
    EXPECT_EQ(passed, 5 + 20);
    // A long quiet refills the burst and no more.
    const Clock::time_point later = start + std::chrono::hours(1);
    passed = 0;
    for (int i = 0; i < 100; ++i)
        passed += bucket.take(later);
    // An hour of refill is capped at the burst of 5.
    EXPECT_EQ(passed, 5);
}

// A datagram's identity leaves out its source, yet covers payload, destination, length and port,
// as the cases below check one at a time.
TEST(DiscoveryPackets, ADatagramSentOnTwoInterfacesIsSeenOnceWithinTheWindow) {
    discovery::RecentDatagrams recent;
    const Clock::time_point start = Clock::now();
    const std::vector<std::uint8_t> onLan = udpTo("224.0.2.60");
    const std::vector<std::uint8_t> onAdapter =
        udpPacket(ipv4Address("192.168.42.1"), ipv4Address("224.0.2.60"), 40000, 4445, 60, 7);
    EXPECT_FALSE(recent.seenBefore(onLan, start));
    EXPECT_TRUE(recent.seenBefore(onAdapter, start + std::chrono::milliseconds(5)))
        << "the same datagram with another source";

    struct Other {
        const char* what;
        std::vector<std::uint8_t> packet;
    } others[] = {
        {"another payload", udpTo("224.0.2.60", 60, 8)},
        {"another group", udpTo("224.0.2.61")},
        {"another length", udpTo("224.0.2.60", 61)},
        {"another port",
         udpPacket(ipv4Address("192.168.1.11"), ipv4Address("224.0.2.60"), 40000, 4446, 60, 7)},
    };
    for (const Other& other : others)
        EXPECT_FALSE(recent.seenBefore(other.packet, start + std::chrono::milliseconds(10)))
            << other.what;
    // Past the window, the same bytes count as new again.
    EXPECT_FALSE(recent.seenBefore(onLan, start + discovery::RecentDatagrams::window +
                                              std::chrono::milliseconds(10)))
        << "the next announcement, after the window";
}

// Unset and empty both mean on, the words are matched exactly (case and trailing space count), and
// anything else gives nullopt.
TEST(DiscoveryPackets, TheSettingTakesOnOrOff) {
    struct Case {
        const char* value;
        std::optional<bool> expected;
    } cases[] = {
        {nullptr, true},
        {"", true},
        {"1", true},
        {"on", true},
        {"yes", true},
        {"true", true},
        {"0", false},
        {"off", false},
        {"no", false},
        {"false", false},
        {"maybe", std::nullopt},
        {"OFF ", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Discovery::readSetting(c.value), c.expected) << (c.value ? c.value : "(unset)");
}

} // namespace

namespace {

// The LAN side as the engine sees it: what local programs sent on the LAN
// waits in a queue, and the copies sent out to it are kept.
class LanStandIn : public LanSide {
public:
    // No handle: the test calls the engine directly instead of waiting for readiness.
    WaitableHandle readyHandle() const override { return nullptr; }
    // Hands out queued packets first in, first out, and an empty vector once the queue is empty.
    std::vector<std::uint8_t> receive() override {
        if (fromPrograms.empty())
            return {};
        std::vector<std::uint8_t> packet = std::move(fromPrograms.front());
        fromPrograms.erase(fromPrograms.begin());
        return packet;
    }
    // The same LAN address udpTo sends from.
    std::optional<std::uint32_t> lanAddress() const override { return ipv4Address("192.168.1.11"); }
    // Records each copy; 0 reports success.
    int sendToLan(std::span<const std::uint8_t> packet) override {
        sent.emplace_back(packet.begin(), packet.end());
        return 0;
    }
    void refresh() override {}

    std::vector<std::vector<std::uint8_t>> fromPrograms;
    // Refers to a vector the test owns, so the copies stay readable after the engine takes
    // ownership of this object.
    std::vector<std::vector<std::uint8_t>>& sent;
    explicit LanStandIn(std::vector<std::vector<std::uint8_t>>& sent) : sent(sent) {}
};

// A packet from the adapter's address, as a member's game would write it into the adapter.
std::vector<std::uint8_t> fromVpnAddress(const char* destination, std::uint32_t sequence) {
    return udpPacket(ipv4Address("192.168.42.1"), ipv4Address(destination), 40000, 4445, 60,
                     sequence);
}

} // namespace

// Play traffic written into the adapter is never held back (the run sends
// every packet, whatever fromAdapter says); its copies out to the LAN are
// bounded, and so are the LAN's copies into the VPN.
TEST(Discovery, OnlyCopiesAreBoundedAndARepeatIsHeldBackOnlyFromTheSideThatHasIt) {
    std::vector<std::vector<std::uint8_t>> toLan;
    auto side = std::make_unique<LanStandIn>(toLan);
    // Taken before the move, since side is empty once start owns the object.
    LanStandIn& lan = *side;
    Discovery discovery(true);
    discovery.start(ipv4Address("192.168.42.1"), std::move(side));
    const Clock::time_point start = Clock::now();

    // 300 numbered broadcasts and 30 identical ones, all at one moment.
    int copied = 0;
    // All 330 packets arrive at one instant, so no tokens refill: the 64 copies that passed are
    // the burst, and fromAdapter's result counts as one per copy.
    for (std::uint32_t i = 0; i < 300; ++i)
        copied += discovery.fromAdapter(fromVpnAddress("255.255.255.255", i), start);
    for (int i = 0; i < 30; ++i)
        copied += discovery.fromAdapter(fromVpnAddress("224.0.2.60", 1000), start);
    EXPECT_EQ(copied, 64) << "the burst of copies to the LAN, and no more";
    EXPECT_EQ(toLan.size(), 64u);

    // A game that announced on both sides: what the adapter carried within
    // the window is not copied into the VPN again; the LAN's own repeats,
    // 10 a second, are.
    const std::vector<std::uint8_t> both = udpTo("255.255.255.255", 60, 2000);
    // Ten seconds on, the bucket is full again; the adapter carries sequence 2000 just before the
    // LAN shows the same datagram.
    discovery.fromAdapter(udpPacket(ipv4Address("192.168.42.1"), ipv4Address("255.255.255.255"),
                                    40000, 4445, 60, 2000),
                          start + std::chrono::seconds(10));
    lan.fromPrograms.push_back(both);
    EXPECT_TRUE(discovery.nextForMembers(start + std::chrono::seconds(10)).empty())
        << "the members had it from the adapter";
    const std::vector<std::uint8_t> announcement = udpTo("255.255.255.255", 60, 3000);
    for (int i = 0; i < 10; ++i) {
        lan.fromPrograms.push_back(announcement);
        const auto at = start + std::chrono::seconds(11) + i * std::chrono::milliseconds(100);
        // Each LAN repeat, 100 ms apart, goes into the VPN with its source rewritten to the
        // adapter address, so repeats of the LAN's own traffic are not suppressed.
        EXPECT_EQ(discovery.nextForMembers(at),
                  udpPacket(ipv4Address("192.168.42.1"), ipv4Address("255.255.255.255"), 40000,
                            4445, 60, 3000))
            << "repeat " << i;
    }
    // A flood on the LAN is cut to the bound.
    for (std::uint32_t i = 0; i < 300; ++i)
        lan.fromPrograms.push_back(udpTo("255.255.255.255", 60, 4000 + i));
    int intoVpn = 0;
    const auto floodAt = start + std::chrono::seconds(20);
    // Each call takes at most one queued packet at the same instant, so the count of non-empty
    // results is what the bucket let into the VPN.
    while (!lan.fromPrograms.empty())
        intoVpn += !discovery.nextForMembers(floodAt).empty();
    EXPECT_EQ(intoVpn, 64);
}
