// A member speaks only in its own name: which of its packets go into the
// adapter, which wait for the host's word on its address, and the bounds on
// what waits.
#include "vpn/SourceCheck.h"

#include "tests/support/Ipv4Packets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Clock = SourceCheck::Clock;
using Verdict = SourceCheck::Verdict;

// The newcomer has no address assigned in any test until it is given one.
constexpr std::uint64_t host = 11, memberA = 22, memberB = 33, newcomer = 44;

// Only the source varies; every packet goes to the network's broadcast, port 5000 to 5000.
std::vector<std::uint8_t> from(const char* source, std::uint32_t sequence = 1,
                               std::size_t length = 60) {
    return udpPacket(ipv4Address(source), ipv4Address("192.168.42.255"), 5000, 5000, length,
                     sequence);
}

// owners is declared before check so it exists when check is built, and later assign calls are
// seen by check, which the newcomer test relies on.
class SourceCheckTest : public testing::Test {
protected:
    SourceCheckTest() {
        owners.setLocalNetwork(Ipv4Cidr::parse("192.168.42.2/24"));
        owners.assign(ipv4Address("192.168.42.1"), host);
        owners.assign(ipv4Address("192.168.42.2"), memberA);
        owners.assign(ipv4Address("192.168.42.3"), memberB);
    }

    UnicastRoutes owners;
    SourceCheck check{owners};
    const Clock::time_point start = Clock::now();
};

// A sender with an assigned address is refused from any other source; a sender without one is
// refused, not held, when it uses an address that is already someone's.
TEST_F(SourceCheckTest, AMemberWhoseAddressIsKnownSpeaksFromItOnly) {
    struct Case {
        const char* what;
        std::uint64_t sender;
        const char* source;
        Verdict expected;
    } cases[] = {
        {"the host from its own address", host, "192.168.42.1", Verdict::deliver},
        {"a member from its own address", memberB, "192.168.42.3", Verdict::deliver},
        {"a member in the host's name", memberB, "192.168.42.1", Verdict::refused},
        {"a member in another member's name", memberB, "192.168.42.2", Verdict::refused},
        {"the host in a member's name", host, "192.168.42.3", Verdict::refused},
        {"a member from an address nobody has", memberB, "192.168.42.77", Verdict::refused},
        {"a member from outside the network", memberB, "10.10.10.10", Verdict::refused},
        {"a member from the network's broadcast", memberB, "192.168.42.255", Verdict::refused},
        {"a member from the limited broadcast", memberB, "255.255.255.255", Verdict::refused},
        {"a member from no address", memberB, "0.0.0.0", Verdict::refused},
        {"a newcomer in another member's name", newcomer, "192.168.42.2", Verdict::refused},
    };
    for (const Case& c : cases)
        EXPECT_EQ(check.check(c.sender, from(c.source), start), c.expected) << c.what;
}

// Until the host assigns the newcomer's address, its packets are held, whatever their source.
TEST_F(SourceCheckTest, ANewcomersFirstPacketsWaitForTheHostsWordAndThenGoInInOrder) {
    EXPECT_EQ(check.check(newcomer, from("192.168.42.4", 1), start), Verdict::held);
    EXPECT_EQ(check.check(newcomer, from("10.10.10.10", 2), start), Verdict::held);
    EXPECT_EQ(check.check(newcomer, from("192.168.42.4", 3), start), Verdict::held);

    // Releasing before the assignment gives nothing and refuses nothing, so the packets stay held.
    SourceCheck::Released nothingYet = check.release(newcomer, start);
    EXPECT_TRUE(nothingYet.deliver.empty()) << "the host has not spoken about it yet";
    EXPECT_EQ(nothingYet.refused, 0u);

    owners.assign(ipv4Address("192.168.42.4"), newcomer);
    // Held packets come out in arrival order; those whose source is not the newly assigned address
    // are dropped and counted as refused.
    SourceCheck::Released released = check.release(newcomer, start + std::chrono::milliseconds(50));
    ASSERT_EQ(released.deliver.size(), 2u);
    EXPECT_EQ(summarise(released.deliver[0].data(), released.deliver[0].size())->sequence, 1u);
    EXPECT_EQ(summarise(released.deliver[1].data(), released.deliver[1].size())->sequence, 3u);
    EXPECT_EQ(released.refused, 1u) << "the one from outside the network";
    // Once the address is known, packets go in directly without being held.
    EXPECT_EQ(check.check(newcomer, from("192.168.42.4", 4), start), Verdict::deliver);
    EXPECT_TRUE(check.release(newcomer, start).deliver.empty()) << "each packet goes in once";
}

TEST_F(SourceCheckTest, WhatWaitsIsBoundedPerMemberInBytesAndInTime) {
    // maxHeldPerPeer packets are held; the next one from the same member is refused.
    for (std::size_t i = 0; i < SourceCheck::maxHeldPerPeer; ++i)
        ASSERT_EQ(check.check(newcomer, from("192.168.42.4", i), start), Verdict::held) << i;
    EXPECT_EQ(check.check(newcomer, from("192.168.42.4", 99), start), Verdict::refused)
        << "past the bound for one member";
    EXPECT_EQ(check.check(newcomer + 1, from("192.168.42.5"), start), Verdict::held)
        << "another member has its own share";

    // Large packets from many members: the bytes held stay within the bound.
    std::size_t heldBytes = 0;
    // Large packets from 100 new members fill the shared byte bound; the ones past it are refused
    // rather than held.
    for (std::uint64_t sender = 100; sender < 200; ++sender)
        if (check.check(sender, from("192.168.42.9", 1, 60000), start) == Verdict::held)
            heldBytes += 60000;
    EXPECT_LE(heldBytes, SourceCheck::maxHeldBytes);
    EXPECT_GT(heldBytes, 0u);

    // Expiry is inclusive: one millisecond short of maxWait nothing goes, and at maxWait every
    // held packet does.
    EXPECT_EQ(check.expire(start + SourceCheck::maxWait - std::chrono::milliseconds(1)), 0u);
    const std::size_t expired = check.expire(start + SourceCheck::maxWait);
    // Everything expires together: the newcomer's share, the one from newcomer + 1 and each large
    // packet held.
    EXPECT_EQ(expired, SourceCheck::maxHeldPerPeer + 1 + heldBytes / 60000);
    owners.assign(ipv4Address("192.168.42.4"), newcomer);
    EXPECT_TRUE(check.release(newcomer, start + SourceCheck::maxWait).deliver.empty())
        << "a packet that waited too long never goes in";
    EXPECT_EQ(check.check(newcomer, from("192.168.42.4"), start + SourceCheck::maxWait),
              Verdict::deliver);
}

} // namespace
