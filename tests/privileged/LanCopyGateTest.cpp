/*
 * Exercises the gate that decides whether a privileged helper may copy a caller's UDP datagram
 * onto a LAN interface, along with the parser for the kernel's UDP socket tables and the helper's
 * message encoding. Each gate test builds a LanCopyGate for one caller uid with a port-owner
 * source. It feeds the gate originals through saw() with an interface and a time, then calls
 * admit() with a request and an InterfaceView. admit returns 0 and fills a LanCopy, or returns an
 * errno. Originals must be recorded before admit, and the gate uses them up and ages them, so most
 * scenarios build a fresh gate. Packets come from the shared Ipv4Packets helpers and are edited
 * byte by byte at fixed IPv4 and UDP header offsets.
 */
#include "privileged/lan-helper/LanCopyGate.h"

#include "platform/linux/LanHelperProtocol.h"
#include "tests/support/Ipv4Packets.h"

#include <gtest/gtest.h>

#include <net/if_arp.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Indexes for the view that machine() builds. lanIndex and tunnelIndex are the values admitted
// cases expect in LanCopy::interfaceIndex, and adapterIndex is where every original is recorded.
constexpr std::uint32_t loopbackIndex = 1, lanIndex = 2, downIndex = 3, tunnelIndex = 4,
                        adapterIndex = 5;
// User ids of the port owners in sockets(). Every gate here is built for caller, so root's ports
// are never the caller's.
constexpr std::uint64_t caller = 1000, root = 0;

// lo, an Ethernet LAN, an interface that is down, a point-to-point link and
// the VPN's adapter.
InterfaceView machine() {
    InterfaceView view;
    view.interfaces[loopbackIndex] = {{ipv4Address("127.0.0.1")}, ARPHRD_LOOPBACK, true, true};
    view.interfaces[lanIndex] = {{ipv4Address("192.168.1.11")}, ARPHRD_ETHER, true, false};
    view.interfaces[downIndex] = {{ipv4Address("192.168.7.11")}, ARPHRD_ETHER, false, false};
    view.interfaces[tunnelIndex] = {{ipv4Address("10.8.0.2")}, ARPHRD_NONE, true, false};
    view.interfaces[adapterIndex] = {{ipv4Address("192.168.42.1")}, ARPHRD_NONE, true, false};
    return view;
}

// The caller's user holds 40000 and 43000 on any address, 41000 on the tunnel's
// address and 42000 on the LAN's; root holds 1900 and 44000.
std::vector<UdpPortOwner> sockets() {
    return {{0, 40000, caller},
            {0, 43000, caller},
            {ipv4Address("10.8.0.2"), 41000, caller},
            {ipv4Address("192.168.1.11"), 42000, caller},
            {0, 1900, root},
            {ipv4Address("192.168.1.11"), 44000, root}};
}

// Every request and original uses destination port 4445 and the same last two udpPacket arguments.
// Only source, destination, source port and sequence vary, so a request and an original differ
// only where a test makes them differ.
std::vector<std::uint8_t> datagram(const char* source, const char* destination,
                                   std::uint16_t sourcePort = 40000, std::uint32_t sequence = 7) {
    return udpPacket(ipv4Address(source), ipv4Address(destination), sourcePort, 4445, 60, sequence);
}

// Reads a big-endian 16-bit field starting at byte offset at: bytes 0x40 and 0x00 at offsets 6 and
// 7 give 0x4000.
std::uint16_t word(const std::vector<std::uint8_t>& packet, std::size_t at) {
    return static_cast<std::uint16_t>(packet[at] << 8 | packet[at + 1]);
}

// The ones' complement sum of the words, folded: 0xffff when a checksum holds.
std::uint16_t folded(const std::uint8_t* data, std::size_t length, std::uint32_t sum = 0) {
    return static_cast<std::uint16_t>(~internetChecksum(data, length, sum));
}

void fixIpChecksum(std::vector<std::uint8_t>& packet) {
    // The header length is the low nibble of byte 0, counted in 32-bit words: 0x45 gives 20 bytes
    // and 0x46 gives 24.
    const std::size_t header = std::size_t{packet[0] & 0x0fu} * 4;
    // Bytes 10 and 11 hold the header checksum. They are zeroed first because the checksum is
    // computed with that field as zero.
    packet[10] = packet[11] = 0;
    // Complementing folded gives back the low 16 bits of internetChecksum's result, which are
    // stored big-endian into the field just cleared.
    const std::uint16_t sum = static_cast<std::uint16_t>(~folded(packet.data(), header));
    packet[10] = static_cast<std::uint8_t>(sum >> 8);
    packet[11] = static_cast<std::uint8_t>(sum);
}

// A datagram with a 4-byte option (no-operations, then the end), its lengths
// and header checksum made right: what an unprivileged socket cannot send.
std::vector<std::uint8_t> withOption(std::vector<std::uint8_t> packet) {
    // Offset 20 is just past the base header, so the option goes in before the UDP header and the
    // UDP bytes stay as they were.
    packet.insert(packet.begin() + 20, {1, 1, 1, 0});
    // Version 4 with a header length of 6 words, the 24 bytes the header now has.
    packet[0] = 0x46;
    const std::size_t total = packet.size();
    // The total length and the header checksum are brought up to date, so the option is the only
    // thing wrong with the packet.
    packet[2] = static_cast<std::uint8_t>(total >> 8);
    packet[3] = static_cast<std::uint8_t>(total);
    fixIpChecksum(packet);
    return packet;
}

// One row of the admission table. what labels failures, and expected is 0 or the errno admit must
// return. The last three fields are checked only on admitted rows, so refused rows leave them at
// their defaults.
struct GateCase {
    const char* what;
    std::vector<std::uint8_t> request;
    int expected;
    std::uint32_t interfaceIndex = 0;
    bool ethernet = true;
    std::uint8_t ttl = 0;
};

// A copy is of a datagram a local program sent moments before on another
// interface (the adapter), from a port its user holds, from a LAN address, in
// a header the helper builds: nothing the caller could not send itself.
TEST(LanCopyGate, CopiesOnlyWhatItsCallersUserSentAndCouldSendItself) {
    std::vector<std::uint8_t> tcp = datagram("192.168.1.11", "255.255.255.255");
    // Byte 9 is the IP protocol field, and 6 is TCP. The UDP bytes remain, so only the protocol is
    // off.
    tcp[9] = 6;
    std::vector<std::uint8_t> oversized = datagram("192.168.1.11", "255.255.255.255");
    // This row expects EINVAL even though the padding also lies past the stated length, which
    // alone gives EBADMSG in the trailing row.
    oversized.resize(LanTap::largestPacket + 1);
    std::vector<std::uint8_t> trailing = datagram("192.168.1.11", "255.255.255.255");
    // Ten bytes beyond the IP total length. The header and UDP checksums still hold over the
    // stated bytes, so only the excess is wrong.
    trailing.insert(trailing.end(), 10, 0xAA);
    std::vector<std::uint8_t> badIpSum = datagram("192.168.1.11", "255.255.255.255");
    // Flipping one bit of the header checksum breaks only the IP header sum.
    badIpSum[10] ^= 0x01;
    std::vector<std::uint8_t> badUdpSum = datagram("192.168.1.11", "255.255.255.255");
    // Byte 26 is the first byte of the UDP checksum: the 20-byte header plus offset 6 within UDP.
    badUdpSum[26] ^= 0x01;
    // A well-formed packet whose identification, TTL and type of service the caller picked. Its
    // checksum is redone so it is admitted, and the output checks then show that the helper writes
    // its own value for all three.
    std::vector<std::uint8_t> chosenHeader = datagram("192.168.1.11", "255.255.255.255");
    chosenHeader[4] = 0x12; // identification
    chosenHeader[5] = 0x34;
    chosenHeader[8] = 1;    // TTL
    chosenHeader[1] = 0xB8; // type of service
    fixIpChecksum(chosenHeader);
    // Admitted rows expect TTL 64 for the limited broadcast and TTL 1 for the multicast groups.
    // The tunnel row expects ethernet to be false.
    const std::vector<GateCase> cases = {
        {"a broadcast from the LAN's address", datagram("192.168.1.11", "255.255.255.255"), 0,
         lanIndex, true, 64},
        {"a multicast from the LAN's address", datagram("192.168.1.11", "224.0.2.60"), 0, lanIndex,
         true, 1},
        {"on a link without Ethernet addresses", datagram("10.8.0.2", "239.255.255.250"), 0,
         tunnelIndex, false, 1},
        {"from a port held on the LAN's own address",
         datagram("192.168.1.11", "255.255.255.255", 42000), 0, lanIndex, true, 64},
        {"with a TTL, identification and type of service of the caller's", chosenHeader, 0,
         lanIndex, true, 64},
        {"unicast", datagram("192.168.1.11", "192.168.1.13"), EINVAL},
        {"the network's own broadcast", datagram("192.168.1.11", "192.168.1.255"), EINVAL},
        {"a link-local group", datagram("192.168.1.11", "224.0.0.251"), EINVAL},
        {"TCP", tcp, EINVAL},
        {"longer than a discovery datagram", oversized, EINVAL},
        {"empty", {}, EINVAL},
        {"with an IP option", withOption(datagram("192.168.1.11", "255.255.255.255")), EBADMSG},
        {"with bytes after its stated length", trailing, EBADMSG},
        {"with a wrong header checksum", badIpSum, EBADMSG},
        {"with a wrong UDP checksum", badUdpSum, EBADMSG},
        {"from DHCP's server port", datagram("192.168.1.11", "255.255.255.255", 67), EACCES},
        {"from the last privileged port", datagram("192.168.1.11", "255.255.255.255", 1023),
         EACCES},
        {"from another machine's address", datagram("192.168.1.13", "255.255.255.255"),
         EADDRNOTAVAIL},
        {"from loopback", datagram("127.0.0.1", "255.255.255.255"), EADDRNOTAVAIL},
        {"from an interface that is down", datagram("192.168.7.11", "255.255.255.255"),
         EADDRNOTAVAIL},
        {"that no program sent", datagram("192.168.1.11", "255.255.255.255", 40000, 99), ENOENT},
        {"from a port root holds", datagram("192.168.1.11", "255.255.255.255", 1900), EPERM},
        {"from a port root holds on the LAN's address",
         datagram("192.168.1.11", "255.255.255.255", 44000), EPERM},
        {"from a port the user holds on another address",
         datagram("192.168.1.11", "255.255.255.255", 41000), EPERM},
        {"from a port no one holds", datagram("192.168.1.11", "255.255.255.255", 45000), EPERM},
    };
    const InterfaceView view = machine();
    const Clock::time_point now = Clock::now();
    for (const GateCase& c : cases) {
        LanCopyGate gate(caller, sockets, now);
        // What local programs sent into the adapter a moment ago: the request
        // with the adapter's address, sequence 7, from each port asked for.
        for (std::uint16_t port : {40000, 41000, 42000, 44000, 45000, 67, 1023, 1900})
            for (const char* destination : {"255.255.255.255", "224.0.2.60", "239.255.255.250"})
                gate.saw(datagram("192.168.42.1", destination, port), adapterIndex,
                         now - std::chrono::milliseconds(5));
        // Seeded with 99 and false, so an admitted copy must overwrite interfaceIndex and ethernet
        // for the checks below to pass.
        LanCopy copy{99, false, {}};
        const int result = gate.admit(c.request, view, copy, now);
        EXPECT_EQ(result, c.expected) << c.what;
        // Field checks run only when both the result and the expectation are 0. A wrong result has
        // already been reported above.
        if (result != 0 || c.expected != 0)
            continue;
        EXPECT_EQ(copy.interfaceIndex, c.interfaceIndex) << c.what;
        EXPECT_EQ(copy.ethernet, c.ethernet) << c.what;
        const std::vector<std::uint8_t>& out = copy.packet;
        ASSERT_EQ(out.size(), c.request.size()) << c.what;
        EXPECT_EQ(out[0], 0x45) << c.what << ": no options";
        EXPECT_EQ(out[1], 0) << c.what;
        EXPECT_EQ(word(out, 2), out.size()) << c.what;
        EXPECT_EQ(word(out, 4), 0) << c.what << ": the helper's identification";
        // 0x4000 is the don't-fragment flag with a fragment offset of 0.
        EXPECT_EQ(word(out, 6), 0x4000) << c.what << ": never fragmented";
        EXPECT_EQ(out[8], c.ttl) << c.what;
        EXPECT_EQ(folded(out.data(), 20), 0xffff) << c.what << ": header checksum";
        // The UDP pseudo-header is built from the folded source and destination addresses (bytes
        // 12 to 19), plus protocol 17, plus the UDP length. That length is the whole packet minus
        // 20, since the output carries no options. The result is used as the starting sum over the
        // UDP bytes.
        const std::uint32_t pseudo = folded(out.data() + 12, 8) + 17u + (out.size() - 20);
        EXPECT_EQ(folded(out.data() + 20, out.size() - 20, pseudo), 0xffff)
            << c.what << ": UDP checksum";
        // Comparing from offset 12 covers the addresses, ports, UDP length, UDP checksum and
        // payload. So only the first 12 header bytes may be rewritten, and the unchanged UDP
        // checksum must still verify.
        EXPECT_TRUE(std::equal(out.begin() + 12, out.end(), c.request.begin() + 12))
            << c.what << ": addresses, ports and payload are the datagram's";
    }
}

// Moments before, on another interface, once: a datagram seen on the LAN
// itself, or a second later, or copied already, is not copied.
TEST(LanCopyGate, EachOriginalIsCopiedOnceWithinItsMoment) {
    const InterfaceView view = machine();
    const Clock::time_point start = Clock::now();
    const std::vector<std::uint8_t> request = datagram("192.168.1.11", "255.255.255.255");
    // The request comes from the LAN's address and the original from the adapter's. Both use port
    // 40000 and sequence 7 from datagram's defaults.
    const std::vector<std::uint8_t> original = datagram("192.168.42.1", "255.255.255.255");
    LanCopy copy;
    {
        LanCopyGate gate(caller, sockets, start);
        gate.saw(original, adapterIndex, start);
        EXPECT_EQ(gate.admit(request, view, copy, start), 0);
        // The first admit used up the original, so the identical request now finds none.
        EXPECT_EQ(gate.admit(request, view, copy, start), ENOENT) << "copied already";
        // Recording the same original again restores a match.
        gate.saw(original, adapterIndex, start);
        EXPECT_EQ(gate.admit(request, view, copy, start), 0) << "sent again, copied again";
    }
    {
        LanCopyGate gate(caller, sockets, start);
        // The request itself, seen on lanIndex, does not count as an original from another
        // interface.
        gate.saw(request, lanIndex, start);
        EXPECT_EQ(gate.admit(request, view, copy, start), ENOENT) << "already on the LAN";
    }
    {
        LanCopyGate gate(caller, sockets, start);
        gate.saw(original, adapterIndex, start);
        // The window is measured from the sighting's time, and 1 ms past originalWindow the
        // original no longer counts.
        EXPECT_EQ(gate.admit(request, view, copy,
                             start + LanCopyGate::originalWindow + std::chrono::milliseconds(1)),
                  ENOENT)
            << "too late";
    }
    {
        LanCopyGate gate(caller, sockets, start);
        gate.saw(original, adapterIndex, start);
        // originalCapacity newer sightings, with sequences from 1000 up and none equal to 7. The
        // oldest one, which the request matches, is the one dropped.
        for (std::uint32_t i = 0; i < LanCopyGate::originalCapacity; ++i)
            gate.saw(datagram("192.168.42.1", "255.255.255.255", 40000, 1000 + i), adapterIndex,
                     start);
        EXPECT_EQ(gate.admit(request, view, copy, start), ENOENT)
            << "pushed out by newer ones: the memory is bounded";
    }
}

// The run's own bound holds in the helper too, whatever its caller asks;
// refused requests cost none of it.
TEST(LanCopyGate, ABurstThenItsRateGoOutAndRefusalsSpendNothing) {
    const Clock::time_point start = Clock::now();
    LanCopyGate gate(caller, sockets, start);
    const InterfaceView view = machine();
    const std::vector<std::uint8_t> foreign = datagram("192.168.1.13", "255.255.255.255");
    LanCopy copy;
    // A thousand refusals at the very start time. If refusals spent the bound, the burst below
    // would come up short.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(gate.admit(foreign, view, copy, start), EADDRNOTAVAIL);
    const discovery::Bound bound;
    // Records count originals with sequences first to first+count-1, then asks for each one's LAN
    // copy. All sightings are in place before any admit.
    auto sendAll = [&](std::uint32_t first, std::uint32_t count, Clock::time_point now) {
        int sent = 0;
        for (std::uint32_t i = first; i < first + count; ++i)
            gate.saw(datagram("192.168.42.1", "255.255.255.255", 40000, i), adapterIndex, now);
        for (std::uint32_t i = first; i < first + count; ++i)
            if (gate.admit(datagram("192.168.1.11", "255.255.255.255", 40000, i), view, copy,
                           now) == 0)
                ++sent;
        return sent;
    };
    // All 100 arrive at one instant and exactly bound.burst pass, however many the caller asks
    // for.
    EXPECT_EQ(sendAll(0, 100, start), static_cast<int>(bound.burst));
    // New sequences one second later: exactly bound.perSecond pass, the allowance that one second
    // adds once the burst is spent.
    EXPECT_EQ(sendAll(100, 100, start + std::chrono::seconds(1)),
              static_cast<int>(bound.perSecond));
}

TEST(UdpPortOwners, ReadsTheKernelsTablesOfBothFamilies) {
    // Each row after the header gives a hexadecimal address:port and, past the queue columns, the
    // uid. For example, port 076C is 1900 and 9C40 is 40000. The last line is not a valid row.
    const char* udp =
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
        "timeout inode ref pointer drops\n"
        "  120: 00000000:076C 00000000:0000 07 00000000:00000000 00:00000000 00000000     0 "
        "       0 41001 2 0000000000000000 0\n"
        "  121: 0B01A8C0:9C40 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000 "
        "       0 41002 2 0000000000000000 0\n"
        "  122: garbage\n";
    // Three rows: the any address, an IPv4-mapped address and an IPv6 address that is not mapped.
    const char* udp6 =
        "  sl  local_address                         remote_address                        st "
        "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
        "   10: 00000000000000000000000000000000:115D 00000000000000000000000000000000:0000 07 "
        "00000000:00000000 00:00000000 00000000  1000        0 41003 2 0000000000000000 0\n"
        "   11: 0000000000000000FFFF00000B01A8C0:A411 00000000000000000000000000000000:0000 07 "
        "00000000:00000000 00:00000000 00000000  1001        0 41004 2 0000000000000000 0\n"
        "   12: 000080FE00000000000000000100000A:A412 00000000000000000000000000000000:0000 07 "
        "00000000:00000000 00:00000000 00000000  1000        0 41005 2 0000000000000000 0\n";
    // The kernel prints each 32-bit word as this machine holds it: little-endian here.
    std::vector<UdpPortOwner> owners = parseUdpTable(udp, false);
    // The second argument selects the IPv6 layout. Both tables' owners are pooled into one list.
    for (const auto& owner : parseUdpTable(udp6, true))
        owners.push_back(owner);
    const std::uint32_t lan = ipv4Address("192.168.1.11");
    // Six rows give four owners: two from each table, with the garbage line and the unmapped IPv6
    // row dropped.
    ASSERT_EQ(owners.size(), 4u) << "an IPv6 address is no IPv4 sender, garbage is skipped";
    // A socket on the any address holds its port on every address, so uid 0 holds 1900 on the
    // LAN's address.
    EXPECT_TRUE(portHeldBy(owners, 0, lan, 1900)) << "root's socket on any address";
    EXPECT_FALSE(portHeldBy(owners, 1000, lan, 1900));
    EXPECT_TRUE(portHeldBy(owners, 1000, lan, 40000)) << "on the LAN's address";
    EXPECT_FALSE(portHeldBy(owners, 1000, ipv4Address("10.8.0.2"), 40000)) << "on another";
    EXPECT_TRUE(portHeldBy(owners, 1000, lan, 4445)) << "IPv6's any address";
    EXPECT_TRUE(portHeldBy(owners, 1001, lan, 42001)) << "an IPv4-mapped address";
    EXPECT_FALSE(portHeldBy(owners, 1000, lan, 42002));
}

TEST(LanHelperProtocol, EveryKindRoundTripsAndMalformedMessagesAreRefused) {
    const std::vector<std::uint8_t> packet = datagram("192.168.1.11", "255.255.255.255");
    // One message per kind, each with a value and the datagram it may carry: opened and sendResult
    // carry none, while captured and send carry one.
    for (const auto& [kind, value, carried] :
         std::vector<std::tuple<LanHelperKind, std::uint32_t, std::vector<std::uint8_t>>>{
             {LanHelperKind::opened, EPERM, {}},
             {LanHelperKind::captured, 0x01020304u, packet},
             {LanHelperKind::send, 0, packet},
             {LanHelperKind::sendResult, EAGAIN, {}}}) {
        const std::vector<std::uint8_t> message = encodeLanHelperMessage(kind, value, carried);
        const auto parsed = parseLanHelperMessage(message);
        ASSERT_TRUE(parsed) << static_cast<int>(kind);
        EXPECT_EQ(parsed->kind, kind);
        EXPECT_EQ(parsed->value, value);
        EXPECT_EQ(std::vector<std::uint8_t>(parsed->packet.begin(), parsed->packet.end()), carried);
    }
    struct Case {
        const char* what;
        std::vector<std::uint8_t> message;
    };
    // An otherwise ordinary send whose datagram is one byte over LanTap::largestPacket.
    std::vector<std::uint8_t> tooLong = encodeLanHelperMessage(
        LanHelperKind::send, 0, std::vector<std::uint8_t>(LanTap::largestPacket + 1, 0x45));
    // Each row breaks one rule of the format: its length, its kind, or whether that kind may carry
    // a datagram.
    const std::vector<Case> malformed = {
        {"empty", {}},
        {"shorter than its header", {3, 0, 0, 0}},
        {"an unknown kind", encodeLanHelperMessage(static_cast<LanHelperKind>(9), 0, packet)},
        {"a send without a datagram", encodeLanHelperMessage(LanHelperKind::send, 0)},
        {"a captured datagram that is not there",
         encodeLanHelperMessage(LanHelperKind::captured, 2)},
        {"an opening that carries a datagram",
         encodeLanHelperMessage(LanHelperKind::opened, 0, packet)},
        {"longer than any datagram", tooLong},
    };
    for (const Case& c : malformed)
        EXPECT_FALSE(parseLanHelperMessage(c.message)) << c.what;
}

} // namespace
