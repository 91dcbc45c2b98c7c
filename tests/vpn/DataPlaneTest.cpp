// The data plane of real runs: a host and two members in one process, each
// with its own copy of the real game SDK over loopback and a fake adapter
// whose packets stay in memory (tests/support/fake-adapter).
#include "adapter/WintunAdapter.h"
#include "sdk/control/ControlSocketPath.h"
#include "tests/support/Ipv4Packets.h"
#include "tests/support/fake-adapter/RunsInOneProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

// Each run maps its own copies of the SDK and adapter libraries, kept for the
// life of the process by design.
extern "C" const char* __lsan_default_suppressions() {
    // Each line names a function whose reachable allocations the leak checker should ignore.
    return "leak:DiscordCreate\nleak:bindWintunApi\n";
}

namespace {

using testsupport::FakeAdapter;
using testsupport::Packet;
using testsupport::Party;

// Setup starts the host and then two members at .2 and .3, in that order. Party 0 is the host,
// party 1 is .2 and party 2 is .3. Each party then sends until every other run has learned it.
class DataPlane : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(runs.startHost());
        ASSERT_NO_FATAL_FAILURE(runs.join("192.168.42.2/24"));
        ASSERT_NO_FATAL_FAILURE(runs.join("192.168.42.3/24"));
        for (std::size_t sender = 0; sender < runs.parties.size(); ++sender)
            ASSERT_NO_FATAL_FAILURE(runs.reachEveryone(sender));
    }

    testsupport::RunsInOneProcess runs;
    // This reference is bound after runs is built, because members are initialised in the order
    // they are declared. Moving it above runs would bind it to an object not yet built.
    std::vector<Party>& parties = runs.parties;
};

TEST_F(DataPlane, EveryRunHasItsOwnAdapterAndTheAddressOfItsJoinOrder) {
    EXPECT_EQ(runs.hub.adapters().size(), 3u) << "one adapter per run, none removed by another run";
    EXPECT_EQ(runs.sockets.size(), 3u) << "three cores of one process, three control sockets";
    EXPECT_EQ(findLiveControlSockets().size(), 3u);
    for (const Party& party : parties) {
        EXPECT_FALSE(party.adapter->deleted());
        EXPECT_TRUE(party.adapter->hasSession());
        EXPECT_EQ(party.adapter->mtu(), adapterMtu);
        EXPECT_EQ(party.adapter->addressChanges(), 1) << party.address.toString();
        EXPECT_EQ(party.adapter->name(), u"Orvanti VPN");
    }
    // rfind with a start position of 0 matches only at index 0, so this checks that the invitation
    // begins with "vaskor1.".
    EXPECT_EQ(runs.invitation.rfind("vaskor1.", 0), 0u) << runs.invitation;

    // Ending a run removes its adapter, and only its own.
    FakeAdapter* ended = parties[2].adapter;
    // Resetting the run destroys it. That alone must delete its adapter and clear its address,
    // while the other two stay intact.
    parties[2].run.reset();
    EXPECT_TRUE(ended->deleted());
    EXPECT_FALSE(ended->address());
    EXPECT_FALSE(parties[0].adapter->deleted());
    EXPECT_FALSE(parties[1].adapter->deleted());
}

// Every run has learned the others' addresses from the broadcasts of SetUp;
// an address nobody has is unknown to all.
TEST_F(DataPlane, APacketReachesEveryMemberItsDestinationNamesAndNeverItsSender) {
    struct Case {
        const char* what;
        std::size_t sender;
        const char* destination;
        std::set<std::size_t> reaches;
    };
    // The indices follow join order. An unknown unicast address such as .77 is sent to every other
    // party, like a broadcast. The host's own address reaches the two members but never the host
    // itself.
    const Case cases[] = {
        {"a member's network broadcast", 1, "192.168.42.255", {0, 2}},
        {"the host's limited broadcast", 0, "255.255.255.255", {1, 2}},
        {"a member's multicast", 2, "224.0.0.251", {0, 1}},
        {"an address nobody has", 1, "192.168.42.77", {0, 2}},
        {"a member to the host", 2, "192.168.42.1", {0}},
        {"a member to a member", 2, "192.168.42.2", {1}},
        {"the host to a member", 0, "192.168.42.3", {2}},
        {"the host to its own address", 0, "192.168.42.1", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto sentBefore = runs.sentCounts();
        const auto receivedBefore = runs.receivedCounts();
        const Packet packet = runs.udpFrom(c.sender, c.destination);
        ASSERT_TRUE(parties[c.sender].adapter->inject(packet));
        // This waits only until every intended party has the packet. The byte counts below then
        // show that no other party took it.
        ASSERT_TRUE(runs.collectUntil([&] {
            return std::all_of(c.reaches.begin(), c.reaches.end(),
                               [&](std::size_t i) { return parties[i].got(packet); });
        })) << "the packet did not reach every party it should";
        const Packet marker = runs.sendMarker(c.sender);

        for (std::size_t i = 0; i < parties.size(); ++i) {
            SCOPED_TRACE("party " + std::to_string(i));
            const bool reached = c.reaches.contains(i);
            EXPECT_EQ(parties[i].got(packet), reached);
            std::uint64_t received = 0;
            // The sender receives nothing. Every other party receives the marker's bytes, plus the
            // packet's bytes when it is in the case's set.
            if (i != c.sender)
                received = marker.size() + (reached ? packet.size() : 0);
            EXPECT_EQ(parties[i].run->receivedBytes() - receivedBefore[i], received);
            const std::uint64_t sent = i == c.sender ? packet.size() + marker.size() : 0;
            EXPECT_EQ(parties[i].run->sentBytes() - sentBefore[i], sent);
        }
        EXPECT_FALSE(parties[c.sender].got(marker)) << "the sender got its own packet";
    }
}

// A member speaks only in its own name: what carries another source is sent
// by its run as every packet, but no other run writes it into its adapter.
TEST_F(DataPlane, APacketInAnothersNameReachesNoAdapterAndIsCounted) {
    const struct Case {
        const char* what;
        const char* source;
    } cases[] = {
        {"the host's address", "192.168.42.1"},
        {"the other member's address", "192.168.42.2"},
        {"an address nobody has", "192.168.42.77"},
        {"an address outside the network", "10.10.10.10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Packet forged = runs.udpFrom(2, "192.168.42.255");
        const std::uint32_t source = ipv4Address(c.source);
        // Bytes 12 to 15 of the IPv4 header hold the source address, which is overwritten here
        // with the forged one.
        std::memcpy(forged.data() + 12, &source, sizeof source);
        std::vector<std::uint64_t> refusedBefore;
        for (const Party& party : parties)
            refusedBefore.push_back(party.run->refusedPackets());
        const auto receivedBefore = runs.receivedCounts();
        ASSERT_TRUE(parties[2].adapter->inject(forged));
        const Packet marker = runs.sendMarker(2);
        // Both other parties count exactly one refused packet. Their received bytes grow by the
        // marker alone, so the forged packet added nothing.
        for (std::size_t i : {0u, 1u}) {
            SCOPED_TRACE("party " + std::to_string(i));
            EXPECT_FALSE(parties[i].got(forged));
            EXPECT_EQ(parties[i].run->receivedBytes() - receivedBefore[i], marker.size())
                << "the member's own packet went in, the forged one did not";
            EXPECT_EQ(parties[i].run->refusedPackets() - refusedBefore[i], 1u);
        }
    }
}

TEST_F(DataPlane, OnlyIpv4PacketsLeaveButEveryPacketTakenIsCounted) {
    // An IPv6 packet is marked by a first nibble of 6. The 19-byte packet is one byte short of the
    // minimum IPv4 header.
    Packet ipv6(48, 0);
    ipv6[0] = 0x60;
    Packet tooShort = runs.udpFrom(1, "192.168.42.255");
    tooShort.resize(19);
    const Packet shortest = [&] {
        Packet packet = runs.udpFrom(1, "192.168.42.255");
        packet.resize(20); // a header alone, saying so, is forwarded as it is
        packet[2] = 0;
        packet[3] = 20;
        return packet;
    }();
    const auto sentBefore = runs.sentCounts();
    const auto receivedBefore = runs.receivedCounts();
    // Every injection must be accepted by the adapter, even the ones that will not be forwarded.
    for (const Packet& packet : {ipv6, tooShort, shortest})
        ASSERT_TRUE(parties[1].adapter->inject(packet));
    ASSERT_TRUE(runs.reachesAllOthers(1, shortest));
    const Packet marker = runs.sendMarker(1);

    for (std::size_t i : {0u, 2u}) {
        EXPECT_FALSE(parties[i].got(ipv6));
        EXPECT_FALSE(parties[i].got(tooShort));
        EXPECT_EQ(parties[i].run->receivedBytes() - receivedBefore[i],
                  shortest.size() + marker.size());
    }
    // The sender counts all four packets it took, 48 + 19 + 20 bytes plus the marker, even though
    // only the 20-byte one and the marker reached the others.
    EXPECT_EQ(parties[1].run->sentBytes() - sentBefore[1],
              ipv6.size() + tooShort.size() + shortest.size() + marker.size());
}

} // namespace
