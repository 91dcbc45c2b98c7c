// Two cores on two test machines (network namespaces on one bridge).

#include "tests/support/SdkNodes.h"
#include "tests/support/TestMachines.h"
#include "tests/support/TestUdpSocket.h"

#include "sdk/transport/Keys.h"
#include "sdk/transport/Route.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <span>

using namespace sdktest;
using discord::Result;
using testsupport::TestMachines;

namespace {

// Fixture that makes two namespaced machines, creates one Node inside each with its own machine's
// address, and waits until both Nodes have a route before any test body runs. TearDown destroys
// the Nodes before the machines, so each Node goes before the namespace it was made in.
class NetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Creating network namespaces needs root, so without it the test is skipped rather than
        // failed.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to create network namespaces";
        machines = std::make_unique<TestMachines>(2);
        ASSERT_TRUE(machines->ready);
        // Each Node is created through inside(), so its sockets belong to that machine's
        // namespace.
        a = machines->inside(1, [] {
            return Node::create({{"VASKOR_SDK_ADDRESSES", TestMachines::address(1)}});
        });
        b = machines->inside(2, [] {
            return Node::create({{"VASKOR_SDK_ADDRESSES", TestMachines::address(2)}});
        });
        ASSERT_TRUE(a && b);
        // Tests parse b's route through endpointOfB, so SetUp pumps both Nodes until neither route
        // string is empty.
        ASSERT_TRUE(
            pumpUntil({a.get(), b.get()}, [&] { return !a->route.empty() && !b->route.empty(); }));
    }

    void TearDown() override {
        // The Nodes are reset first and the machines last, the reverse of the order SetUp made
        // them.
        a.reset();
        b.reset();
        machines.reset();
    }

    void openBoth() {
        // Each side opens the other; the wrong-key test needs only one direction and calls open
        // itself.
        a->open(*b);
        b->open(*a);
    }

    sdk::transport::Endpoint endpointOfB() const {
        // Takes the first endpoint that b's route lists; SetUp only guarantees that the route
        // string is not empty.
        return sdk::transport::parseRoute(b->route)->endpoints.at(0);
    }

    std::unique_ptr<TestMachines> machines;
    std::unique_ptr<Node> a;
    std::unique_ptr<Node> b;
};

TEST_F(NetnsTest, MessagesTravelBothWaysOnBothChannels) {
    openBoth();
    const auto small = numberedMessage(1, 64);
    const auto large = numberedMessage(2, 1432);
    const auto huge = numberedMessage(3, 70000);
    // At 70000 bytes this message is larger than one UDP datagram over IPv4 can carry, so channel
    // 1 has to split it and deliver it whole.
    a->network().SendMessage(b->peerId, 1, huge.data(), huge.size());
    b->network().SendMessage(a->peerId, 1, small.data(), small.size());
    ASSERT_TRUE(pumpUntil({a.get(), b.get()},
                          [&] { return !a->receivedOn(1).empty() && !b->receivedOn(1).empty(); }));
    EXPECT_EQ(b->receivedOn(1)[0].bytes, huge);
    EXPECT_EQ(a->receivedOn(1)[0].bytes, small);
    for (auto* from : {a.get(), b.get()}) {
        auto* to = from == a.get() ? b.get() : a.get();
        // Only the channel-0 sends have their result checked; each side sends one 1432-byte
        // message to the other.
        ASSERT_EQ(from->network().SendMessage(to->peerId, 0, large.data(), large.size()),
                  Result::Ok);
    }
    ASSERT_TRUE(pumpUntil({a.get(), b.get()},
                          [&] { return !a->receivedOn(0).empty() && !b->receivedOn(0).empty(); }));
    EXPECT_EQ(a->receivedOn(0)[0].bytes, large);
    EXPECT_EQ(b->receivedOn(0)[0].peer, a->peerId);
}

TEST_F(NetnsTest, ReliableSurvivesLossDuplicationAndReordering) {
    // The link between machines 1 and 2 is impaired before the peers open, so the handshake also
    // runs over it.
    ASSERT_TRUE(machines->impair(1, 2, 10, 10));
    openBoth();
    const std::vector<std::size_t> sizes{1, 64, 1437, 3000, 20000};
    constexpr std::uint32_t count = 1500;
    constexpr std::uint32_t unreliableCount = 500;
    std::uint32_t sent = 0;
    // Messages go both ways in batches of 100, and each batch must arrive within 20 s before the
    // next one is sent; sent carries over between batches, so batch 300 sends indices 200 to 299.
    for (std::uint32_t batch = 100; batch <= count; batch += 100) {
        for (; sent < batch; ++sent) {
            // Sizes cycle through five values by index, so message i's expected bytes can be
            // rebuilt when checking, e.g. message 7 has 1437 bytes.
            const auto message = numberedMessage(sent, sizes[sent % sizes.size()]);
            ASSERT_EQ(a->network().SendMessage(b->peerId, 1, message.data(), message.size()),
                      Result::Ok);
            ASSERT_EQ(b->network().SendMessage(a->peerId, 1, message.data(), message.size()),
                      Result::Ok);
        }
        ASSERT_TRUE(pumpUntil(
            {a.get(), b.get()},
            [&] { return a->receivedOn(1).size() >= sent && b->receivedOn(1).size() >= sent; },
            std::chrono::milliseconds(20000)))
            << "stalled after " << b->receivedOn(1).size();
    }
    // Unreliable messages go only from a to b; their send results are not checked, and the test
    // gives them 300 ms to arrive.
    for (std::uint32_t i = 0; i < unreliableCount; ++i) {
        const auto message = numberedMessage(i, 200);
        a->network().SendMessage(b->peerId, 0, message.data(), message.size());
    }
    pumpFor({a.get(), b.get()}, std::chrono::milliseconds(300));
    for (auto* node : {a.get(), b.get()}) {
        const auto got = node->receivedOn(1);
        // Exactly count messages, in send order: the reliable channel neither loses, repeats nor
        // reorders, even over the impaired link.
        ASSERT_EQ(got.size(), count);
        for (std::uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(got[i].bytes, numberedMessage(i, sizes[i % sizes.size()])) << "message " << i;
    }
    // Unreliable messages may be lost or reordered, but never arrive twice.
    std::set<std::vector<std::uint8_t>> distinct;
    for (const auto& message : b->receivedOn(0))
        EXPECT_TRUE(distinct.insert(message.bytes).second) << "an unreliable message came twice";
    // More than half of the 500 unreliable messages, at least 251 distinct ones, must get through.
    EXPECT_GT(distinct.size(), unreliableCount / 2);
}

TEST_F(NetnsTest, WrongKeyInTheRouteMakesTheConnectionFail) {
    // Only b opens a, so a's only way to b is the impostor route built below.
    b->open(*a);
    // b's endpoint, someone else's key (and the peer id that goes with it).
    const auto impostor = sdk::transport::KeyPair::generate();
    const std::string route =
        sdk::transport::formatRoute(sdk::transport::Route{impostor.publicKey, {endpointOfB()}});
    const auto impostorId = sdk::transport::peerIdOf(impostor.publicKey);
    // Opening the peer and its channels succeeds; the wrong key shows only as nothing arriving at
    // b.
    ASSERT_EQ(a->network().OpenPeer(impostorId, route.c_str()), Result::Ok);
    ASSERT_EQ(a->network().OpenChannel(impostorId, 0, false), Result::Ok);
    ASSERT_EQ(a->network().OpenChannel(impostorId, 1, true), Result::Ok);
    const std::uint8_t byte = 1;
    a->network().SendMessage(impostorId, 1, &byte, 1);
    // An unreliable message waits for a session, which never comes.
    EXPECT_EQ(a->network().SendMessage(impostorId, 0, &byte, 1), Result::Ok);
    pumpFor({a.get(), b.get()}, std::chrono::milliseconds(1500));
    EXPECT_TRUE(b->received.empty());

    // The right key over the same link connects.
    a->open(*b);
    // After a opens b with b's real route, a single reliable byte arrives.
    a->network().SendMessage(b->peerId, 1, &byte, 1);
    EXPECT_TRUE(pumpUntil({a.get(), b.get()}, [&] { return b->received.size() == 1; }));
}

TEST_F(NetnsTest, CapturedDatagramsSentAgainAreNotDeliveredTwice) {
    // A raw packet socket inside machine 2 sees every IPv4 frame on b's eth0. The lambda returns
    // -1 when the virtio header cannot be enabled, and the assert below stops the test in that
    // case.
    const int capture = machines->inside(2, [&] {
        const int descriptor = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_IP));
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_IP);
        address.sll_ifindex = static_cast<int>(if_nametoindex("eth0"));
        bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Datagrams sent as one segmented send cross the veth link as one
        // packet: the header says where the kernel will cut it.
        const int on = 1;
        if (setsockopt(descriptor, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) != 0) {
            close(descriptor);
            return -1;
        }
        return descriptor;
    });
    ASSERT_GE(capture, 0);
    const auto port = endpointOfB().port;
    std::vector<std::vector<std::uint8_t>> captured;
    // Linux's virtio_net_hdr, as PACKET_VNET_HDR puts it before each packet.
    struct VnetHeader {
        std::uint8_t flags, gsoType;
        std::uint16_t headerLength, segmentSize, checksumStart, checksumOffset;
    };
    // collect drains the capture socket without blocking. It strips the virtio and Ethernet
    // headers, keeps UDP datagrams addressed to b's port, and splits a segmented packet back into
    // datagrams. Example: a 600-byte payload with segmentSize 200 yields three 200-byte datagrams,
    // and a final shorter remainder is kept as it is.
    const auto collect = [&] {
        std::vector<std::uint8_t> read(sizeof(VnetHeader) + 65536);
        sockaddr_ll from{};
        socklen_t length = sizeof from;
        ssize_t size = 0;
        while ((size = recvfrom(capture, read.data(), read.size(), MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&from), &length)) > 0) {
            // PACKET_HOST keeps only frames addressed to this machine, so outgoing copies of what
            // b sends are skipped.
            if (from.sll_pkttype != PACKET_HOST || size < static_cast<ssize_t>(sizeof(VnetHeader)))
                continue;
            VnetHeader header{};
            std::memcpy(&header, read.data(), sizeof header);
            const std::uint8_t* packet = read.data() + sizeof header + ETH_HLEN;
            size -= static_cast<ssize_t>(sizeof header + ETH_HLEN);
            const auto* ip = reinterpret_cast<const iphdr*>(packet);
            // ihl counts 32-bit words, so multiplying by 4 gives the IP header length in bytes;
            // the 8 added after it is the UDP header.
            const std::size_t headerLength = ip->ihl * 4u;
            if (ip->protocol != IPPROTO_UDP || size < static_cast<ssize_t>(headerLength + 8))
                continue;
            const auto* udp = reinterpret_cast<const udphdr*>(packet + headerLength);
            if (ntohs(udp->dest) != port)
                continue;
            const std::uint8_t* payload = packet + headerLength + 8;
            const std::uint8_t* end = packet + size;
            // A packet that is not segmented carries one datagram, so the step covers the whole
            // payload.
            const std::size_t step = header.gsoType == 0 || header.segmentSize == 0
                                         ? static_cast<std::size_t>(end - payload)
                                         : header.segmentSize;
            for (; payload < end; payload += std::min<std::size_t>(step, end - payload))
                captured.emplace_back(payload,
                                      payload + std::min<std::size_t>(step, end - payload));
        }
    };
    openBoth();
    for (std::uint32_t i = 0; i < 30; ++i) {
        const auto message = numberedMessage(i, 100);
        a->network().SendMessage(b->peerId, 1, message.data(), message.size());
    }
    // collect runs on every pump round, so the capture buffer is drained while traffic flows.
    ASSERT_TRUE(pumpUntil({a.get(), b.get()}, [&] {
        collect();
        return b->received.size() == 30;
    }));
    for (std::uint32_t i = 0; i < 30; ++i) {
        const auto message = numberedMessage(100 + i, 100);
        a->network().SendMessage(b->peerId, 0, message.data(), message.size());
    }
    // The result is not checked: unreliable messages may be lost, and before records whatever
    // count b reached.
    pumpUntil({a.get(), b.get()}, [&] {
        collect();
        return b->received.size() == 60;
    });
    const std::size_t before = b->received.size();
    // The captured datagrams include the handshake and reliable traffic as well as the messages,
    // so there are more than the 60 messages.
    ASSERT_GT(captured.size(), 60u);

    // Sent again from another machine's socket and from a's own address.
    auto stranger = std::make_unique<testsupport::TestUdpSocket>(
        machines->inside(1, [] { return socket(AF_INET, SOCK_DGRAM, 0); }));
    // Every captured datagram is sent to b again from a new socket on machine 1, which is a's
    // address.
    for (const auto& datagram : captured)
        stranger->sendTo(endpointOfB().ipv4(), endpointOfB().port, datagram);
    pumpFor({a.get(), b.get()}, std::chrono::milliseconds(300));
    EXPECT_EQ(b->received.size(), before) << "a replayed datagram was delivered";
    close(capture);

    // And b still talks to a.
    const std::uint8_t byte = 9;
    a->network().SendMessage(b->peerId, 1, &byte, 1);
    // After the replay, a still reaches b, so the replayed datagrams did not break the session.
    EXPECT_TRUE(pumpUntil({a.get(), b.get()}, [&] { return b->received.size() == before + 1; }));
}

TEST_F(NetnsTest, RandomBytesChangeNothingAndGetNoAnswer) {
    openBoth();
    const std::uint8_t first = 1;
    a->network().SendMessage(b->peerId, 1, &first, 1);
    ASSERT_TRUE(pumpUntil({a.get(), b.get()}, [&] { return b->received.size() == 1; }));
    auto stranger = std::make_unique<testsupport::TestUdpSocket>(
        machines->inside(1, [] { return socket(AF_INET, SOCK_DGRAM, 0); }));
    // A fixed seed makes the junk the same on every run.
    std::mt19937 random(4);
    for (int i = 0; i < 2000; ++i) {
        // Each junk datagram is 1 to 1500 bytes long.
        std::vector<std::uint8_t> junk(1 + random() % 1500);
        for (auto& byte : junk)
            byte = static_cast<std::uint8_t>(random());
        junk[0] = static_cast<std::uint8_t>(i % 4); // our types among others
        stranger->sendTo(endpointOfB().ipv4(), endpointOfB().port, junk);
        // b runs every 200 sends, so it reads the junk while the flood is still going.
        if (i % 200 == 0)
            b->run();
    }
    pumpFor({a.get(), b.get()}, std::chrono::milliseconds(200));
    // b must not answer junk with anything, and the first message stays the only one delivered.
    EXPECT_FALSE(stranger->receive());
    EXPECT_EQ(b->received.size(), 1u);
    const std::uint8_t second = 2;
    a->network().SendMessage(b->peerId, 1, &second, 1);
    EXPECT_TRUE(pumpUntil({a.get(), b.get()}, [&] { return b->received.size() == 2; }));
}

} // namespace

namespace {

// The route lists the machine's own addresses and follows their changes.
// The core is made and run on one thread inside the namespace, as a program
// on that machine would.
TEST(NetnsRoute, ListsTheMachinesAddressesAndReportsAChange) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create network namespaces";
    TestMachines machines(1);
    ASSERT_TRUE(machines.ready);
    const bool ok = machines.inside(1, [&] {
        auto node = Node::create({{"VASKOR_SDK_ADDRESSES", ""}});
        if (!node)
            return false;
        testThread = std::this_thread::get_id(); // handlers run here, inside
        // The first route update is awaited before the route is parsed.
        pumpUntil({node.get()}, [&] { return node->routeUpdates > 0; });
        const auto first = sdk::transport::parseRoute(node->route);
        EXPECT_TRUE(first) << node->route;
        if (!first)
            return false;
        EXPECT_EQ(first->endpoints.size(), 1u) << node->route;
        // rfind at position 0 is a prefix test: the only endpoint must begin with the machine's
        // first address and a colon.
        EXPECT_EQ(first->endpoints.at(0).toString().rfind("10.231.0.1:", 0), 0u) << node->route;
        // Adding a second address to eth0 must produce a second route update within 4 s, and the
        // new route then lists both addresses.
        EXPECT_TRUE(
            machines.shell("ip -n " + machines.name(1) + " addr add 10.231.5.1/24 dev eth0"));
        EXPECT_TRUE(pumpUntil(
            {node.get()}, [&] { return node->routeUpdates == 2; },
            std::chrono::milliseconds(4000)));
        EXPECT_NE(node->route.find("10.231.5.1:"), std::string::npos) << node->route;
        EXPECT_NE(node->route.find("10.231.0.1:"), std::string::npos) << node->route;
        return true;
    });
    // testThread is set back to the calling thread once the work inside the namespace is done.
    testThread = std::this_thread::get_id();
    EXPECT_TRUE(ok);
}

} // namespace
