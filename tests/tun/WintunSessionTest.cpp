// Packets through a session of the library, exchanged with the kernel of a
// network namespace that the test makes.

#include "interfaces/WintunExports.h"
#include "platform/AddressConfig.h"
#include "tests/support/Ipv4Packets.h"
#include "tests/support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <linux/if_link.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

const char* const localText = "10.77.0.1";
const char* const peerText = "10.77.0.2";
constexpr std::uint16_t localPort = 4000;
constexpr std::uint16_t peerPort = 5000;

// An adapter with a session and the address 10.77.0.1/24, in the calling
// thread's namespace.
class SessionFixture {
public:
    // The default ring capacity is 0x400000 bytes. Creation, session start and the address are
    // each checked in turn, and any failure throws, so a test never runs against a half-built
    // adapter.
    explicit SessionFixture(WintunDword capacity = 0x400000) {
        adapter = WintunCreateAdapter(u"Test", u"Session Test", nullptr, nullptr);
        if (adapter == nullptr)
            throw std::runtime_error("cannot create the adapter");
        session = WintunStartSession(adapter, capacity);
        if (session == nullptr)
            throw std::runtime_error("cannot start the session");
        WintunLuid luid = 0;
        WintunGetAdapterLUID(adapter, &luid);
        std::uint32_t context = 0, instance = 0;
        if (interfaceIndexOfLuid(luid, index) != 0 ||
            addInterfaceAddress(ipv4Address(localText), htonl(0xFFFFFF00), index, context,
                                instance) != 0)
            throw std::runtime_error("cannot set the address");
    }
    // The session is ended before the adapter is deleted and freed, so no call touches a session
    // whose adapter is already gone.
    ~SessionFixture() {
        WintunEndSession(session);
        WintunDeleteAdapter(adapter, 1, nullptr);
        WintunFreeAdapter(adapter);
    }

    // The next UDP packet to the peer's port that the kernel routed into the
    // adapter, waiting up to a second. The kernel's own traffic (multicast
    // reports, IPv6 solicitations) is passed over.
    std::optional<std::vector<std::uint8_t>> receive() {
        // The one-second deadline is checked only at the bottom of the loop, so at least one
        // receive is always tried.
        auto deadline = std::chrono::steady_clock::now() + 1s;
        do {
            WintunDword size = 0;
            if (std::uint8_t* packet = WintunReceivePacket(session, &size)) {
                // The bytes are copied before the release, because releasing hands the ring space
                // back and the pointer is not used after that.
                std::vector<std::uint8_t> copy(packet, packet + size);
                WintunReleaseReceivePacket(session, packet);
                if (isPeerTraffic(copy.data(), size))
                    return copy;
                // In a do-while, continue jumps to the deadline check and skips the sleep. A run
                // of unwanted packets is therefore drained at full speed but still stops at the
                // deadline.
                continue;
            }
            std::this_thread::sleep_for(1ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    // The check is true only when summarise can parse the packet and finds UDP with destination
    // port 5000. Anything it cannot parse counts as foreign.
    static bool isPeerTraffic(const std::uint8_t* packet, std::uint32_t size) {
        auto summary = summarise(packet, size);
        return summary && summary->protocol == IPPROTO_UDP && summary->destinationPort == peerPort;
    }

    // Takes what the kernel sent on its own when the interface came up.
    void drain() {
        // The pause gives the kernel time to queue its start-up traffic. The loop then releases
        // every packet until receiving returns null, which leaves the ring empty for tests that
        // expect silence.
        std::this_thread::sleep_for(50ms);
        WintunDword size = 0;
        while (std::uint8_t* packet = WintunReceivePacket(session, &size))
            WintunReleaseReceivePacket(session, packet);
    }

    // This returns false only when the session gives no room. On success the bytes are copied into
    // the ring and sent at once.
    bool send(const std::vector<std::uint8_t>& packet) {
        std::uint8_t* room =
            WintunAllocateSendPacket(session, static_cast<WintunDword>(packet.size()));
        if (room == nullptr)
            return false;
        std::memcpy(room, packet.data(), packet.size());
        WintunSendPacket(session, room);
        return true;
    }

    // What the kernel counted on the interface: a packet for each skb it
    // handed to the queue's reads and for each write of ours, however many
    // segments one of them held.
    struct QueueCounts {
        std::uint32_t reads = 0;
        std::uint32_t writes = 0;
    };
    // The kernel's transmit count on the interface is what it handed to the queue's reader, so
    // tx_packets becomes reads. Its receive count is what was written into it, so rx_packets
    // becomes writes. The fixture throws rather than return zeros when the name or the statistics
    // cannot be found.
    QueueCounts counts() const {
        char name[IF_NAMESIZE] = {};
        if (if_indextoname(index, name) == nullptr)
            throw std::runtime_error("the adapter has no name");
        ifaddrs* all = nullptr;
        if (getifaddrs(&all) != 0)
            throw std::runtime_error("cannot list the interfaces");
        std::optional<QueueCounts> found;
        // getifaddrs lists the interface once per address family, and only the packet-family entry
        // carries link statistics in ifa_data. If several entries match, the last one wins.
        for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next)
            // The link's entry: a TUN interface has no hardware address.
            if ((!entry->ifa_addr || entry->ifa_addr->sa_family == AF_PACKET) && entry->ifa_data &&
                std::strcmp(entry->ifa_name, name) == 0) {
                const auto* statistics = static_cast<const rtnl_link_stats*>(entry->ifa_data);
                found = QueueCounts{statistics->tx_packets, statistics->rx_packets};
            }
        freeifaddrs(all);
        if (!found)
            throw std::runtime_error(std::string("no counters for the adapter ") + name);
        return *found;
    }

    // The fields are public so tests can call the library directly with the handles and the index.
    WintunAdapterHandle adapter = nullptr;
    WintunSessionHandle session = nullptr;
    std::uint32_t index = 0;
};

class WintunSession : public testing::Test {
protected:
    void SetUp() override { SKIP_UNLESS_NETWORK_ADMIN(); }
};

TEST_F(WintunSession, ExchangesPacketsWithTheKernel) {
    // Each test runs its body in a namespace of its own, so the adapter, its address and the
    // kernel's routes do not leak into the host or into other tests.
    inFreshNetworkNamespace([] {
        SessionFixture fixture;
        UdpSocket socket(ipv4Address(localText), localPort);

        ASSERT_EQ(socket.sendTo(ipv4Address(peerText), peerPort, sequencePayload(41, 300)), 0);
        auto outgoing = fixture.receive();
        ASSERT_TRUE(outgoing);
        auto summary = summarise(outgoing->data(), outgoing->size());
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->destination, ipv4Address(peerText));
        EXPECT_EQ(summary->destinationPort, peerPort);
        EXPECT_EQ(summary->sequence, 41u);
        // 300 payload bytes plus a 20-byte IPv4 header plus an 8-byte UDP header make 328.
        EXPECT_EQ(outgoing->size(), 328u) << "a bare IP packet, nothing added";

        auto incoming =
            udpPacket(ipv4Address(peerText), ipv4Address(localText), peerPort, localPort, 500, 42);
        ASSERT_TRUE(fixture.send(incoming));
        auto delivered = socket.receive(1s);
        ASSERT_TRUE(delivered);
        // udpPacket's length of 500 is the whole packet. Take away 28 bytes of IP and UDP headers
        // and 472 payload bytes reach the socket.
        EXPECT_EQ(delivered->size(), 472u);
        EXPECT_EQ(sequenceOf(*delivered), 42u);
    });
}

TEST_F(WintunSession, ReceivingNeverWaitsAndTheWaitHandleIsPollable) {
    inFreshNetworkNamespace([] {
        SessionFixture fixture;
        fixture.drain();
        WintunDword size = 0;
        auto before = std::chrono::steady_clock::now();
        // After drain the ring is empty, so receiving must return null at once with EAGAIN, well
        // under 100 ms, instead of blocking.
        EXPECT_EQ(WintunReceivePacket(fixture.session, &size), nullptr);
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 100ms);

        // The wait handle is a file descriptor carried in a pointer-sized value. It is narrowed
        // back to an int for poll.
        pollfd wait{static_cast<int>(
                        reinterpret_cast<std::intptr_t>(WintunGetReadWaitEvent(fixture.session))),
                    POLLIN, 0};
        // A zero timeout makes this an instant check: an empty ring must not read as ready.
        EXPECT_EQ(poll(&wait, 1, 0), 0);
        UdpSocket socket(ipv4Address(localText), localPort);
        ASSERT_EQ(socket.sendTo(ipv4Address(peerText), peerPort, sequencePayload(1, 20)), 0);
        // A single datagram must make the descriptor readable within a second, and receive() must
        // then find it.
        EXPECT_EQ(poll(&wait, 1, 1000), 1);
        EXPECT_TRUE(fixture.receive());
    });
}

// Deleted under the session by someone else: the descriptor polls ready for
// good, so the library must say the adapter is gone rather than "nothing
// waiting", on every call, and sending drops quietly.
TEST_F(WintunSession, AnInterfaceDeletedUnderTheSessionIsReportedAsGone) {
    inFreshNetworkNamespace([] {
        SessionFixture fixture;
        fixture.drain();
        // system returns 0 only if the ip command succeeded, so a failed deletion stops the test
        // here instead of producing misleading results below.
        ASSERT_EQ(std::system("ip link delete Session-Test"), 0);
        pollfd wait{static_cast<int>(
                        reinterpret_cast<std::intptr_t>(WintunGetReadWaitEvent(fixture.session))),
                    POLLIN, 0};
        ASSERT_EQ(poll(&wait, 1, 1000), 1) << "a waiter wakes";
        // Three calls in a row show that the gone state is sticky and does not revert to the
        // empty-ring error.
        for (int call = 0; call < 3; ++call) {
            errno = 0;
            WintunDword size = 0;
            EXPECT_EQ(WintunReceivePacket(fixture.session, &size), nullptr) << call;
            EXPECT_EQ(errno, wintunAdapterGone) << "call " << call << ": " << std::strerror(errno);
        }
        EXPECT_TRUE(fixture.send(sequencePayload(1, 20))) << "room is still given";
    });
}

TEST_F(WintunSession, RefusesRingCapacitiesWintunRefuses) {
    inFreshNetworkNamespace([] {
        WintunAdapterHandle adapter = WintunCreateAdapter(u"Test", u"Capacity", nullptr, nullptr);
        ASSERT_NE(adapter, nullptr);
        // Each of these four values is refused with EINVAL. Meanwhile 0x20000 starts a session:
        // 0x1FFFF is one byte under it, and 0x30000 is not a power of two.
        for (WintunDword capacity : {0u, 0x1FFFFu, 0x30000u, 0x8000000u}) {
            EXPECT_EQ(WintunStartSession(adapter, capacity), nullptr) << capacity;
            EXPECT_EQ(errno, EINVAL);
        }
        WintunSessionHandle session = WintunStartSession(adapter, 0x20000);
        EXPECT_NE(session, nullptr);
        WintunEndSession(session);
        WintunDeleteAdapter(adapter, 1, nullptr);
        WintunFreeAdapter(adapter);
    });
}

// The caller holds packets up to the ring's capacity; past it, receiving
// refuses without losing the packet that waits, and the order holds.
TEST_F(WintunSession, TheRingBoundsWhatTheCallerHoldsWithoutLosingPackets) {
    inFreshNetworkNamespace([] {
        constexpr WintunDword capacity = 0x20000;
        // Each packet is 1372 + 28 = 1400 bytes, so 150 of them make 210000 bytes. That is more
        // than the 131072-byte ring, so the ring fills long before all are taken.
        constexpr std::uint32_t total = 150;
        SessionFixture fixture(capacity);
        fixture.drain();
        UdpSocket socket(ipv4Address(localText), localPort);
        for (std::uint32_t i = 0; i < total; ++i)
            ASSERT_EQ(socket.sendTo(ipv4Address(peerText), peerPort, sequencePayload(i, 1372)), 0);

        std::vector<std::uint8_t*> held;
        std::vector<std::uint32_t> sequences;
        WintunDword size = 0;
        // Nothing is released inside this loop, so it stops only when the library refuses. The
        // errno check below tells a full ring (ENOBUFS) apart from an empty one.
        while (std::uint8_t* packet = WintunReceivePacket(fixture.session, &size)) {
            held.push_back(packet);
            // Kernel traffic takes ring space and is held too, but only the peer's datagrams count
            // towards the 150 sequences.
            if (SessionFixture::isPeerTraffic(packet, size))
                sequences.push_back(summarise(packet, size)->sequence);
        }
        EXPECT_EQ(errno, ENOBUFS);
        EXPECT_LE(held.size() * 1400, capacity);
        // Half of 131072 divided by 1416 is 46, so at least 46 packets must be taken. The bound
        // above allows at most 93 packets of 1400 bytes.
        EXPECT_GE(held.size(), capacity / 2 / 1416) << "most of the ring is usable";
        // A second call is refused the same way, which shows the packet left waiting was not
        // consumed by the first refusal.
        EXPECT_EQ(WintunReceivePacket(fixture.session, &size), nullptr);
        EXPECT_EQ(errno, ENOBUFS);

        // Out-of-order releases free nothing until the oldest goes.
        std::reverse(held.begin(), held.end());
        for (std::uint8_t* packet : held)
            WintunReleaseReceivePacket(fixture.session, packet);
        // Each packet is now released at once, so the ring never fills again. The loop ends only
        // when all 150 datagrams have been seen, and any null return fails the test.
        while (sequences.size() < total) {
            std::uint8_t* packet = WintunReceivePacket(fixture.session, &size);
            ASSERT_NE(packet, nullptr) << "after " << sequences.size() << ": " << errno;
            if (SessionFixture::isPeerTraffic(packet, size))
                sequences.push_back(summarise(packet, size)->sequence);
            WintunReleaseReceivePacket(fixture.session, packet);
        }
        // An exact match with 0 to 149 proves that nothing was lost or reordered while the ring
        // was full.
        for (std::uint32_t i = 0; i < total; ++i)
            ASSERT_EQ(sequences[i], i);
    });
}

TEST_F(WintunSession, SendRoomIsBoundedAndPacketsLeaveInAllocationOrder) {
    inFreshNetworkNamespace([] {
        constexpr WintunDword capacity = 0x20000;
        SessionFixture fixture(capacity);
        UdpSocket socket(ipv4Address(localText), localPort);

        // Zero bytes and 0x10000 bytes, one past 65535, are both refused with EINVAL.
        EXPECT_EQ(WintunAllocateSendPacket(fixture.session, 0), nullptr);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(WintunAllocateSendPacket(fixture.session, 0x10000), nullptr);
        EXPECT_EQ(errno, EINVAL);

        std::vector<std::uint8_t*> allocated;
        // Each room gets a 1400-byte datagram whose sequence is its allocation index, so delivery
        // order can be checked against allocation order.
        while (std::uint8_t* room = WintunAllocateSendPacket(fixture.session, 1400)) {
            auto packet = udpPacket(ipv4Address(peerText), ipv4Address(localText), peerPort,
                                    localPort, 1400, static_cast<std::uint32_t>(allocated.size()));
            std::memcpy(room, packet.data(), packet.size());
            allocated.push_back(room);
        }
        EXPECT_EQ(errno, ENOBUFS);
        EXPECT_LE(allocated.size() * 1400, capacity);
        // With 1400 bytes each in a 131072-byte ring, between 80 and 93 allocations must succeed.
        EXPECT_GE(allocated.size(), 80u);

        // Sent last-first; they still leave first-first, once the first is sent.
        for (auto room = allocated.rbegin(); room != allocated.rend(); ++room) {
            WintunSendPacket(fixture.session, *room);
            // Every send except the last, which is allocated[0], must leave nothing on the socket,
            // because the oldest allocation has not been sent yet.
            if (room + 1 != allocated.rend()) {
                EXPECT_FALSE(socket.receive(0ms)) << "nothing leaves before the first";
            }
        }
        // Once the first is sent, all allocations leave, and they must arrive with sequences 0, 1,
        // 2 and so on in that order.
        for (std::uint32_t i = 0; i < allocated.size(); ++i) {
            auto delivered = socket.receive(1s);
            ASSERT_TRUE(delivered) << i;
            EXPECT_EQ(sequenceOf(*delivered), i);
        }
        // Sending everything frees the ring, so a new allocation succeeds and its datagram,
        // sequence 999, is delivered.
        EXPECT_TRUE(fixture.send(udpPacket(ipv4Address(peerText), ipv4Address(localText), peerPort,
                                           localPort, 1400, 999)))
            << "room returns";
        auto last = socket.receive(1s);
        ASSERT_TRUE(last);
        EXPECT_EQ(sequenceOf(*last), 999u);
    });
}

// Checksums as the peer's kernel checks them: big-endian words, one's complement.
std::uint32_t wordSum(const std::uint8_t* bytes, std::size_t length, std::uint32_t sum = 0) {
    // A trailing odd byte is paired with a zero low byte.
    for (std::size_t i = 0; i < length; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | (i + 1 < length ? bytes[i + 1] : 0));
    // Carries are folded back in until the sum fits 16 bits. For example, 0x1FFFE becomes 0xFFFE +
    // 1 = 0xFFFF.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}
bool checksumsHold(const std::vector<std::uint8_t>& packet) {
    // The header length is the low nibble times four, so a first byte of 0x45 gives 20.
    const std::size_t ipLength = (packet[0] & 15u) * 4u;
    const std::size_t udpLength = packet.size() - ipLength;
    // The pseudo-header sum covers the source and destination addresses (bytes 12 to 19), the
    // protocol byte and the UDP length. A correct checksum makes each folded sum come out as
    // 0xFFFF.
    const std::uint32_t pseudo =
        wordSum(packet.data() + 12, 8) + packet[9] + static_cast<std::uint32_t>(udpLength);
    return wordSum(packet.data(), ipLength) == 0xFFFF &&
           wordSum(packet.data() + ipLength, udpLength, pseudo) == 0xFFFF;
}

// The kernel's own shortcuts stay inside the library: a UDP burst sent as one
// segmented send (one super-packet on an offloaded queue, so one read) and a
// single datagram whose checksum the kernel left open both reach the caller as
// whole packets with correct checksums, with offloads on and forced off.
TEST_F(WintunSession, SegmentedSendsArriveAsPacketsWithTheirChecksums) {
    // The same test runs twice, with offloads on and then forced off. The variable is set before
    // the fixture is built in each pass.
    for (const bool offloads : {true, false}) {
        SCOPED_TRACE(offloads ? "offloads on" : "VASKOR_TUN_OFFLOAD=0");
        setenv("VASKOR_TUN_OFFLOAD", offloads ? "1" : "0", 1);
        inFreshNetworkNamespace([offloads] {
            SessionFixture fixture;
            fixture.drain();
            const auto before = fixture.counts();
            UdpSocket socket(ipv4Address(localText), localPort);
            constexpr std::size_t segment = 1000;
            constexpr std::size_t segments = 10;
            std::vector<std::uint8_t> burst;
            for (std::uint32_t i = 0; i < segments; ++i) {
                // Nine payloads are 1000 bytes and the last is 1000 - 333 = 667, for a burst of
                // 9667 bytes carrying sequences 100 to 109.
                auto payload = sequencePayload(100 + i, segment - (i + 1 == segments ? 333 : 0));
                burst.insert(burst.end(), payload.begin(), payload.end());
            }
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(peerPort);
            to.sin_addr.s_addr = ipv4Address(peerText);
            iovec bytes{burst.data(), burst.size()};
            // The buffer is aligned for cmsghdr and sized to hold one control message with a
            // 16-bit value.
            alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
            msghdr message{};
            message.msg_name = &to;
            message.msg_namelen = sizeof to;
            message.msg_iov = &bytes;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = IPPROTO_UDP;
            header->cmsg_type = 103; // UDP_SEGMENT
            header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            // A segment size of 1000 makes the kernel cut the 9667-byte send into ten datagrams,
            // the last one holding 667 bytes.
            const std::uint16_t segmentSize = segment;
            std::memcpy(CMSG_DATA(header), &segmentSize, sizeof segmentSize);
            // The whole burst must go out in one call, so the return value must be its full
            // length.
            ASSERT_EQ(sendmsg(socket.descriptor(), &message, 0), static_cast<ssize_t>(burst.size()))
                << std::strerror(errno);
            // A plain 77-byte datagram with sequence 7 follows the burst.
            ASSERT_EQ(socket.sendTo(ipv4Address(peerText), peerPort, sequencePayload(7, 77)), 0);

            // Eleven packets are expected: the ten segments, each 1028 bytes except the last at
            // 695, then the single datagram at 105.
            for (std::uint32_t i = 0; i <= segments; ++i) {
                SCOPED_TRACE("packet " + std::to_string(i));
                auto packet = fixture.receive();
                ASSERT_TRUE(packet);
                const std::size_t payload =
                    i == segments ? 77 : segment - (i + 1 == segments ? 333 : 0);
                ASSERT_EQ(packet->size(), 28 + payload);
                EXPECT_TRUE(checksumsHold(*packet));
                auto summary = summarise(packet->data(), packet->size());
                ASSERT_TRUE(summary);
                EXPECT_EQ(summary->sequence, i == segments ? 7u : 100u + i);
            }
            // The burst and the datagram, each a read of its own with
            // offloads; a read a segment without. (The kernel may have sent
            // a packet of its own meanwhile: a few, never the burst's ten.)
            const std::uint32_t reads = fixture.counts().reads - before.reads;
            if (offloads)
                EXPECT_LT(reads, segments) << "the burst did not come as one read";
            else
                EXPECT_GE(reads, segments + 1);
        });
    }
    // The variable is cleared so it does not affect tests that run later in the same process.
    unsetenv("VASKOR_TUN_OFFLOAD");
}

// A TCP segment from the peer to this machine, with correct checksums.
std::vector<std::uint8_t> tcpSegment(std::uint32_t sequence, std::uint32_t acknowledgement,
                                     std::uint8_t flags, std::size_t payload,
                                     std::uint16_t identification) {
    // 40 bytes cover a 20-byte IPv4 header and a 20-byte TCP header with no options. The vector
    // starts zeroed, so both checksum fields are zero when they are summed.
    std::vector<std::uint8_t> packet(40 + payload);
    std::uint8_t* ip = packet.data();
    ip[0] = 0x45;
    ip[2] = static_cast<std::uint8_t>(packet.size() >> 8);
    ip[3] = static_cast<std::uint8_t>(packet.size());
    ip[4] = static_cast<std::uint8_t>(identification >> 8);
    ip[5] = static_cast<std::uint8_t>(identification);
    // 0x40 in byte 6 sets the don't-fragment flag with a fragment offset of zero.
    ip[6] = 0x40;
    ip[8] = 64;
    ip[9] = IPPROTO_TCP;
    const std::uint32_t from = ipv4Address(peerText), to = ipv4Address(localText);
    std::memcpy(ip + 12, &from, 4);
    std::memcpy(ip + 16, &to, 4);
    // The header checksum is taken after both addresses are written and while bytes 10 and 11 are
    // still zero.
    const std::uint16_t ipChecksum = htons(static_cast<std::uint16_t>(~wordSum(ip, 20)));
    std::memcpy(ip + 10, &ipChecksum, 2);
    std::uint8_t* tcp = ip + 20;
    // The source port is 7000 and the destination is 6000, the port the test's listener binds.
    const std::uint16_t ports[2] = {htons(7000), htons(6000)};
    std::memcpy(tcp, ports, 4);
    const std::uint32_t numbers[2] = {htonl(sequence), htonl(acknowledgement)};
    std::memcpy(tcp + 4, numbers, 8);
    // A data offset of five 32-bit words matches the 20-byte header. Bytes 14 and 15 advertise the
    // largest window.
    tcp[12] = 5 << 4;
    tcp[13] = flags;
    tcp[14] = 0xFF;
    tcp[15] = 0xFF;
    // The payload bytes are derived from the sequence number, so each segment differs and the
    // expected stream can be rebuilt from the packets.
    for (std::size_t i = 0; i < payload; ++i)
        tcp[20 + i] = static_cast<std::uint8_t>((sequence + i) * 13);
    // The TCP length covers the header plus the payload, as the pseudo-header requires.
    const std::size_t length = packet.size() - 20;
    const std::uint32_t pseudo =
        wordSum(ip + 12, 8) + IPPROTO_TCP + static_cast<std::uint32_t>(length);
    const std::uint16_t tcpChecksum =
        htons(static_cast<std::uint16_t>(~wordSum(tcp, length, pseudo)));
    std::memcpy(tcp + 16, &tcpChecksum, 2);
    return packet;
}

// A burst of one TCP flow's segments sent through the session reaches the
// application whole and in order: with offloads the library joins them into
// one write, without them it writes each; the kernel takes what it writes.
TEST_F(WintunSession, TcpBurstReachesTheApplication) {
    for (const bool offloads : {true, false}) {
        SCOPED_TRACE(offloads ? "offloads on" : "VASKOR_TUN_OFFLOAD=0");
        setenv("VASKOR_TUN_OFFLOAD", offloads ? "1" : "0", 1);
        inFreshNetworkNamespace([offloads] {
            SessionFixture fixture;
            fixture.drain();
            const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(listener, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(6000);
            address.sin_addr.s_addr = ipv4Address(localText);
            ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(listen(listener, 1), 0);

            // The SYN (flags 0x02) carries sequence 1000, so the first data byte is 1001.
            ASSERT_TRUE(fixture.send(tcpSegment(1000, 0, 0x02, 0, 1))); // SYN
            std::optional<std::uint32_t> serverSequence;
            const auto deadline = std::chrono::steady_clock::now() + 2s;
            while (!serverSequence && std::chrono::steady_clock::now() < deadline) {
                WintunDword size = 0;
                // When nothing is waiting, the loop polls the wait descriptor for up to 100 ms and
                // then tries again, until the two-second deadline.
                std::uint8_t* packet = WintunReceivePacket(fixture.session, &size);
                if (packet == nullptr) {
                    pollfd ready{static_cast<int>(reinterpret_cast<std::intptr_t>(
                                     WintunGetReadWaitEvent(fixture.session))),
                                 POLLIN, 0};
                    poll(&ready, 1, 100);
                    continue;
                }
                // Flags 0x12 (SYN and ACK) sit at TCP byte 13, and the server's sequence is at
                // packet bytes 24 to 27. Both offsets assume a 20-byte IP header.
                if (size >= 40 && packet[9] == IPPROTO_TCP && packet[20 + 13] == 0x12) {
                    std::uint32_t sequence = 0;
                    std::memcpy(&sequence, packet + 24, 4);
                    serverSequence = ntohl(sequence);
                }
                WintunReleaseReceivePacket(fixture.session, packet);
            }
            ASSERT_TRUE(serverSequence) << "no SYN-ACK";
            // The SYN-ACK takes one sequence number, so the acknowledgement is the server's
            // sequence plus one.
            const std::uint32_t ack = *serverSequence + 1;
            // A bare ACK (0x10) at sequence 1001 completes the handshake, so the listener has a
            // connection to accept.
            ASSERT_TRUE(fixture.send(tcpSegment(1001, ack, 0x10, 0, 2)));
            constexpr std::size_t segments = 8, segmentSize = 1000;
            std::vector<std::uint8_t> expected;
            // Allocated in order and sent last first: packets leave in
            // allocation order, so the whole burst is there at once for the
            // writer, whenever it wakes.
            std::vector<std::uint8_t*> rooms;
            for (std::uint32_t i = 0; i < segments; ++i) {
                // Segment i starts at byte 1001 + i × 1000, so the eight segments cover 8000
                // contiguous bytes. Only the last carries PSH with ACK (0x18).
                const std::uint32_t sequence = 1001 + i * segmentSize;
                const auto packet = tcpSegment(sequence, ack, i + 1 == segments ? 0x18 : 0x10,
                                               segmentSize, static_cast<std::uint16_t>(3 + i));
                // Each segment's payload, from byte 40 on, is appended in order to build the
                // stream the application must read.
                expected.insert(expected.end(), packet.begin() + 40, packet.end());
                std::uint8_t* room = WintunAllocateSendPacket(
                    fixture.session, static_cast<WintunDword>(packet.size()));
                ASSERT_NE(room, nullptr);
                std::memcpy(room, packet.data(), packet.size());
                rooms.push_back(room);
            }
            // The counters are taken after allocation and before sending, so the difference counts
            // only the burst's writes.
            const auto before = fixture.counts();
            for (auto room = rooms.rbegin(); room != rooms.rend(); ++room)
                WintunSendPacket(fixture.session, *room);

            pollfd waiting{listener, POLLIN, 0};
            ASSERT_EQ(poll(&waiting, 1, 2000), 1) << "no connection";
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ASSERT_GE(connection, 0);
            std::vector<std::uint8_t> received;
            // Reading stops early on a two-second silence or on end of stream, and the comparison
            // below then reports what was missing.
            while (received.size() < expected.size()) {
                pollfd readable{connection, POLLIN, 0};
                if (poll(&readable, 1, 2000) != 1)
                    break;
                std::uint8_t buffer[4096];
                const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                received.insert(received.end(), buffer, buffer + got);
            }
            EXPECT_EQ(received, expected);
            // With offloads on, the eight segments must reach the kernel as one write. With them
            // off, each segment is a write of its own.
            EXPECT_EQ(fixture.counts().writes - before.writes, offloads ? 1u : segments)
                << "writes of the burst";
            close(connection);
            close(listener);
        });
    }
    unsetenv("VASKOR_TUN_OFFLOAD");
}

} // namespace
