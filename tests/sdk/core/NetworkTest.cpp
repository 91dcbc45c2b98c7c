/*
 * Exercises a network core's peers and channels, through test nodes that each own a core, a peer
 * id, a route text and a list of received messages. A node can send to itself, to a pair connected
 * over loopback, or to peers whose routes are foreign, silent or later replaced. The tests check
 * each send's Result code, and they check which messages land in `received`. Delivery happens only
 * inside a node's `run()`, so multi-node tests drive every node with `pumpUntil` (until a
 * condition holds) or `pumpFor` (for a fixed time). Together the tests pin the size bounds, the
 * queue bounds, delivery order and behaviour across close, reopen and destroy.
 */
#include "tests/support/SdkNodes.h"
#include "tests/support/TestUdpSocket.h"

#include "sdk/transport/Keys.h"
#include "sdk/transport/Route.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace sdktest;
using discord::Result;

namespace {

// One datagram of at most 1472 bytes, with room for a relay's header.
constexpr std::size_t largestUnreliable = 1432;

// A node that opens itself as a peer never touches the socket: sends are queued and come back as
// OnMessage calls on the next `run()`, including a zero-length message sent with a null pointer.
TEST(SelfPeer, MessagesStayLocalAndArriveInTheNextRunCallbacks) {
    auto node = Node::create();
    ASSERT_TRUE(node);
    node->run();
    node->open(*node);
    const std::vector<std::uint8_t> first{1, 2, 3};
    const std::vector<std::uint8_t> second(1000, 9);
    ASSERT_EQ(node->network().SendMessage(node->peerId, 0, first.data(), 3), Result::Ok);
    ASSERT_EQ(node->network().SendMessage(node->peerId, 1, second.data(), 1000), Result::Ok);
    ASSERT_EQ(node->network().SendMessage(node->peerId, 1, nullptr, 0), Result::Ok);
    EXPECT_TRUE(node->received.empty()) << "delivered outside RunCallbacks";
    node->run();
    ASSERT_EQ(node->received.size(), 3u);
    EXPECT_EQ(node->received[0].peer, node->peerId);
    EXPECT_EQ(node->received[0].channel, 0);
    EXPECT_EQ(node->received[0].bytes, first);
    EXPECT_EQ(node->received[1].bytes, second);
    EXPECT_TRUE(node->received[2].bytes.empty());
    // A second run with nothing new sent must leave the list at three.
    node->run();
    EXPECT_EQ(node->received.size(), 3u) << "delivered once";

    // What waits for RunCallbacks is bounded like a reliable channel's queue.
    const std::vector<std::uint8_t> large(256 * 1024);
    Result result = Result::Ok;
    int accepted = 0;
    // The loop counts only the sends that returned Ok, and it stops at the first refusal or after
    // 100 successes.
    while ((result = node->network().SendMessage(node->peerId, 1, large.data(), large.size())) ==
               Result::Ok &&
           accepted < 100)
        ++accepted;
    EXPECT_EQ(result, Result::BufferFull);
    // 16 messages of 256 KiB are 4 MiB in all, so the 17th is the first refused. The three earlier
    // messages were already delivered and take no room.
    EXPECT_EQ(accepted, 16);
    node->run();
    // Every accepted message arrives in a single run: 3 + 16 = 19.
    EXPECT_EQ(node->received.size(), 3u + accepted);
}

// A send made from inside a handler is queued behind the current run instead of being delivered in
// the same pass, so each run fires the handler at most once here.
TEST(SelfPeer, MessageSentFromAHandlerWaitsForTheNextRunCallbacks) {
    auto node = Node::create();
    ASSERT_TRUE(node);
    node->run();
    node->open(*node);
    int echoes = 0;
    node->network().OnMessage.Connect([&](discord::NetworkPeerId peer, discord::NetworkChannelId,
                                          std::uint8_t* data, std::uint32_t length) {
        // Pre-increment lets calls 1 and 2 echo and stops at call 3, so the chain cannot go on
        // forever.
        if (++echoes < 3)
            node->network().SendMessage(peer, 1, data, length);
    });
    const std::uint8_t byte = 7;
    node->network().SendMessage(node->peerId, 1, &byte, 1);
    node->run();
    EXPECT_EQ(echoes, 1);
    node->run();
    EXPECT_EQ(echoes, 2);
}

TEST(Peers, RefusesBadRoutesUnknownPeersAndChannels) {
    auto both = connectedPair();
    auto& a = both.first;
    auto& b = both.second;
    ASSERT_TRUE(a && b);
    auto& network = a->network();
    const auto other = sdk::transport::KeyPair::generate();
    // A fresh key pair gives a route that is well formed, but the peer id derived from its key
    // cannot be 12345.
    const std::string foreignRoute =
        "vr1 " + sdk::transport::keyToText(other.publicKey) + " 127.0.0.1:9";
    EXPECT_EQ(network.OpenPeer(12345, foreignRoute.c_str()), Result::InvalidRoute)
        << "a route whose key does not give the peer id";
    EXPECT_EQ(network.OpenPeer(12345, "not a route"), Result::InvalidRoute);
    EXPECT_EQ(network.OpenPeer(b->peerId, b->route.c_str()), Result::AlreadyExists);
    EXPECT_EQ(network.UpdatePeer(b->peerId, foreignRoute.c_str()), Result::InvalidRoute);
    const std::uint8_t byte = 1;
    EXPECT_EQ(network.SendMessage(999, 0, &byte, 1), Result::NotFound);
    // Channel 7 was never opened, and it gets the same NotFound as the unknown peer above.
    EXPECT_EQ(network.SendMessage(b->peerId, 7, &byte, 1), Result::NotFound);
    // The pair is already connected on channel 0, so opening it again is a duplicate.
    EXPECT_EQ(network.OpenChannel(b->peerId, 0, true), Result::AlreadyExists);
    EXPECT_EQ(network.ClosePeer(999), Result::NotFound);
}

// The largest unreliable message is 1432 bytes. One byte more is refused at the call itself,
// before anything is queued.
TEST(Unreliable, LargestMessageArrivesWholeAndLargerIsRefused) {
    auto both = connectedPair();
    auto& a = both.first;
    auto& b = both.second;
    ASSERT_TRUE(a && b);
    const auto largest = numberedMessage(1, largestUnreliable);
    const auto tooLarge = numberedMessage(2, largestUnreliable + 1);
    // Unreliable messages need a session; wait for it through the reliable channel.
    const std::uint8_t hello = 0;
    a->network().SendMessage(b->peerId, 1, &hello, 1);
    // Waits until the first message arrives on reliable channel 1; the unreliable sends below
    // start only after that.
    ASSERT_TRUE(pumpUntil({a.get(), b.get()}, [&] { return !b->receivedOn(1).empty(); }));

    EXPECT_EQ(a->network().SendMessage(b->peerId, 0, tooLarge.data(), tooLarge.size()),
              Result::MessageTooLarge);
    // Each payload is numbered by its own size. With the largest message that makes five, so
    // `got[2]` is the 64-byte one and `got[4]` the 1432-byte one, provided loopback keeps them in
    // order.
    for (std::uint32_t size : {0u, 1u, 64u, 1400u})
        ASSERT_EQ(a->network().SendMessage(b->peerId, 0, numberedMessage(size, size).data(), size),
                  Result::Ok);
    ASSERT_EQ(a->network().SendMessage(b->peerId, 0, largest.data(), largest.size()), Result::Ok);
    ASSERT_TRUE(pumpUntil({a.get(), b.get()}, [&] { return b->receivedOn(0).size() == 5; }));
    const auto got = b->receivedOn(0);
    EXPECT_EQ(got[0].bytes.size(), 0u);
    EXPECT_EQ(got[2].bytes, numberedMessage(64, 64));
    EXPECT_EQ(got[4].bytes, largest);
    EXPECT_EQ(got[4].peer, a->peerId);
}

// What a program sends the moment it opened a peer waits for the session, a
// bounded number of messages, and then arrives once.
TEST(Unreliable, SentBeforeTheSessionExistsArrivesOnceItDoes) {
    auto a = Node::create();
    auto b = Node::create();
    ASSERT_TRUE(a && b);
    pumpUntil({a.get(), b.get()}, [&] { return !b->route.empty(); });
    a->open(*b);
    // With 64 waiting slots per peer, 100 sends give 64 Ok and 36 NotConnected.
    constexpr int sent = 100;
    int refused = 0;
    for (int i = 0; i < sent; ++i) {
        const auto message = numberedMessage(static_cast<std::uint32_t>(i), 100);
        refused += a->network().SendMessage(b->peerId, 0, message.data(), message.size()) ==
                   Result::NotConnected;
    }
    constexpr int waiting = 64; // the bound per peer
    EXPECT_EQ(refused, sent - waiting);
    b->open(*a);
    ASSERT_TRUE(pumpUntil({a.get(), b.get()}, [&] { return b->receivedOn(0).size() >= waiting; }))
        << "what waited did not arrive: " << b->receivedOn(0).size();
    // The extra 200 ms would expose a waiting message delivered twice.
    pumpFor({a.get(), b.get()}, std::chrono::milliseconds(200));
    const auto got = b->receivedOn(0);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(waiting)) << "each once";
    // The 64 that waited are the first 64 sent, in order; the later ones were the ones refused.
    for (int i = 0; i < waiting; ++i)
        EXPECT_EQ(got[i].bytes, numberedMessage(static_cast<std::uint32_t>(i), 100)) << i;
}

TEST(Reliable, ManyMessagesBothWaysArriveOnceAndInOrder) {
    auto both = connectedPair();
    auto& a = both.first;
    auto& b = both.second;
    ASSERT_TRUE(a && b);
    // Message i has size `sizes[i % 8]`; for example message 9 is 100 bytes and message 14 is
    // empty.
    const std::vector<std::size_t> sizes{1, 100, 1437, 1438, 5000, 65536, 0, 300};
    constexpr std::uint32_t count = 1200;
    std::uint32_t sent = 0;
    // Sent while the handshake may still be running: queued, then delivered.
    const auto sendSome = [&](std::uint32_t upTo) {
        for (; sent < upTo; ++sent) {
            const auto message = numberedMessage(sent, sizes[sent % sizes.size()]);
            ASSERT_EQ(a->network().SendMessage(b->peerId, 1, message.data(), message.size()),
                      Result::Ok);
            ASSERT_EQ(b->network().SendMessage(a->peerId, 1, message.data(), message.size()),
                      Result::Ok);
        }
    };
    // Batches of 100 (about 1 MB) stay under the 4 MiB send queue; the first
    // is queued while the handshake is still running.
    for (std::uint32_t batch = 100; batch <= count; batch += 100) {
        sendSome(batch);
        ASSERT_TRUE(pumpUntil(
            {a.get(), b.get()},
            [&] { return a->received.size() >= sent && b->received.size() >= sent; },
            std::chrono::milliseconds(10000)));
    }
    // A short extra pump shows whether any message arrives twice.
    pumpFor({a.get(), b.get()}, std::chrono::milliseconds(50));
    for (auto* node : {a.get(), b.get()}) {
        ASSERT_EQ(node->received.size(), count);
        for (std::uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(node->received[i].bytes, numberedMessage(i, sizes[i % sizes.size()]))
                << "message " << i;
    }
    EXPECT_EQ(a->received[0].peer, b->peerId);
}

TEST(Reliable, LargerThanTheBoundIsRefused) {
    auto both = connectedPair();
    auto& a = both.first;
    auto& b = both.second;
    ASSERT_TRUE(a && b);
    // 256 KiB + 1 bytes is one past the reliable bound; the exact bound of 256 KiB is then
    // accepted below.
    const std::vector<std::uint8_t> huge(256 * 1024 + 1);
    EXPECT_EQ(a->network().SendMessage(b->peerId, 1, huge.data(), huge.size()),
              Result::MessageTooLarge);
    EXPECT_EQ(a->network().SendMessage(b->peerId, 1, huge.data(), huge.size() - 1), Result::Ok);
    ASSERT_TRUE(pumpUntil({a.get(), b.get()}, [&] { return b->received.size() == 1; }));
    EXPECT_EQ(b->received[0].bytes.size(), huge.size() - 1);
}

// A port that holds a socket but never answers.
using SilentPort = testsupport::TestUdpSocket;

TEST(Peers, UpdatePeerMovesToTheNewRouteAndKeepsQueuedMessages) {
    auto a = Node::create();
    auto b = Node::create();
    ASSERT_TRUE(a && b);
    pumpUntil({a.get(), b.get()}, [&] { return !a->route.empty() && !b->route.empty(); });
    auto route = sdk::transport::parseRoute(b->route);
    ASSERT_TRUE(route);
    // Keeps b's real port so it can be added back later as a second endpoint.
    const std::uint16_t realPort = route->endpoints[0].port;
    SilentPort silent;
    route->endpoints[0].port = silent.port();
    const std::string wrongRoute = sdk::transport::formatRoute(*route);
    // a's only endpoint for b is the silent socket, so the handshake cannot complete.
    ASSERT_EQ(a->network().OpenPeer(b->peerId, wrongRoute.c_str()), Result::Ok);
    a->network().OpenChannel(b->peerId, 1, true);
    // b accepts a's key but cannot reach a either: only a's route to b matters.
    auto routeOfA = sdk::transport::parseRoute(a->route);
    routeOfA->endpoints[0].port = silent.port();
    const std::string wrongRouteOfA = sdk::transport::formatRoute(*routeOfA);
    ASSERT_EQ(b->network().OpenPeer(a->peerId, wrongRouteOfA.c_str()), Result::Ok);
    b->network().OpenChannel(a->peerId, 1, true);
    const auto message = numberedMessage(1, 3000);
    ASSERT_EQ(a->network().SendMessage(b->peerId, 1, message.data(), message.size()), Result::Ok);
    pumpFor({a.get(), b.get()}, std::chrono::milliseconds(300));
    EXPECT_TRUE(b->received.empty()) << "nothing answers at the old port";

    // Both endpoints listed: the one that answers is kept.
    route->endpoints.push_back({INADDR_LOOPBACK, realPort});
    const std::string newRoute = sdk::transport::formatRoute(*route);
    // The 3000-byte message sent earlier is still queued. It must reach b once the new route lets
    // the session form.
    ASSERT_EQ(a->network().UpdatePeer(b->peerId, newRoute.c_str()), Result::Ok);
    ASSERT_TRUE(pumpUntil({a.get(), b.get()}, [&] { return b->received.size() == 1; }));
    EXPECT_EQ(b->received[0].bytes, message);
    const std::uint8_t byte = 5;
    // b's own route to a still names the silent port, so this reply depends on the session a
    // established.
    ASSERT_EQ(b->network().SendMessage(a->peerId, 1, &byte, 1), Result::Ok);
    ASSERT_TRUE(pumpUntil({a.get(), b.get()}, [&] { return a->received.size() == 1; }));
}

TEST(Peers, DestroyingACoreWithConnectedPeersAndTrafficInFlight) {
    auto a = Node::create();
    auto b = Node::create();
    auto c = Node::create();
    ASSERT_TRUE(a && b && c);
    pumpUntil({a.get(), b.get(), c.get()},
              [&] { return !a->route.empty() && !b->route.empty() && !c->route.empty(); });
    a->open(*b);
    b->open(*a);
    b->open(*c);
    c->open(*b);
    const auto message = numberedMessage(1, 100000);
    a->network().SendMessage(b->peerId, 1, message.data(), message.size());
    c->network().SendMessage(b->peerId, 1, message.data(), message.size());
    ASSERT_TRUE(pumpUntil({a.get(), b.get(), c.get()}, [&] { return b->received.size() == 2; }));
    // 50 × 100000 bytes is more than the 4 MiB queue holds, so later sends may be refused; their
    // results are not checked.
    for (int i = 0; i < 50; ++i)
        b->network().SendMessage(a->peerId, 1, message.data(), message.size());
    const std::size_t before = b->received.size();
    // Destroying b with traffic queued both ways must not deliver anything more into b's list.
    b->destroy();
    pumpFor({a.get(), c.get()}, std::chrono::milliseconds(100));
    EXPECT_EQ(before, b->received.size());
    // The others go on: a and c still reach themselves through the network.
    a->open(*c);
    c->open(*a);
    const std::uint8_t byte = 3;
    a->network().SendMessage(c->peerId, 1, &byte, 1);
    EXPECT_TRUE(pumpUntil({a.get(), c.get()}, [&] {
        return !c->receivedOn(1).empty() && c->receivedOn(1).back().peer == a->peerId;
    }));
}

TEST(Peers, ClosedPeerCanBeOpenedAgainAndStartsOver) {
    auto both = connectedPair();
    auto& a = both.first;
    auto& b = both.second;
    ASSERT_TRUE(a && b);
    const std::uint8_t first = 1;
    a->network().SendMessage(b->peerId, 1, &first, 1);
    ASSERT_TRUE(pumpUntil({a.get(), b.get()}, [&] { return b->received.size() == 1; }));
    // Closing drops the peer. `a->open(*b)` then creates it again, with its channels, and the
    // second byte arrives as b's second message.
    ASSERT_EQ(a->network().ClosePeer(b->peerId), Result::Ok);
    a->open(*b);
    const std::uint8_t second = 2;
    a->network().SendMessage(b->peerId, 1, &second, 1);
    ASSERT_TRUE(pumpUntil({a.get(), b.get()}, [&] { return b->received.size() == 2; }));
    EXPECT_EQ(b->received[1].bytes, std::vector<std::uint8_t>{2});
}

} // namespace
