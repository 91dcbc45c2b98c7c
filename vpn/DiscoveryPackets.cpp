/*
 * Checks IPv4 UDP packets for LAN discovery: whether each is a limited broadcast or a routable
 * multicast, what its source port is, and a copy of it with a new source address and recomputed
 * IPv4 and UDP checksums. Every function first goes through readLayout, so a malformed, fragmented
 * or non-UDP packet gives none, port 0, an empty copy or no key. TokenBucket limits the rate of
 * copies. RecentDatagrams remembers recent datagrams by a hash that leaves out the source, so a
 * copy with a rewritten source still matches its original.
 */
#include "vpn/DiscoveryPackets.h"

#include <algorithm>
#include <cstring>

namespace discovery {

namespace {

constexpr std::uint8_t udpProtocol = 17;
constexpr std::size_t udpHeaderLength = 8;

std::uint16_t read16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}
std::uint32_t read32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           at[3];
}
void write16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

struct Layout {
    std::size_t headerLength = 0;
    std::size_t totalLength = 0;
};

// A well-formed unfragmented UDP packet: its header and total length.
bool readLayout(std::span<const std::uint8_t> packet, Layout& layout) {
    // The low nibble counts 32-bit words, so a first byte of 0x45 gives a 20-byte header; anything
    // under 20 is rejected.
    if (packet.size() < 20 || packet[0] >> 4 != 4)
        return false;
    layout.headerLength = std::size_t{packet[0] & 0x0fu} * 4;
    layout.totalLength = read16(&packet[2]);
    // Since the total length fits in the buffer and covers the IP header plus 8, the UDP header
    // read below is always in bounds.
    if (layout.headerLength < 20 || layout.totalLength > packet.size() ||
        layout.totalLength < layout.headerLength + udpHeaderLength)
        return false;
    // The mask 0x3fff keeps the more-fragments flag and the 13-bit offset but not the
    // don't-fragment flag, so a packet with only DF set still counts as whole.
    const bool fragment = (read16(&packet[6]) & 0x3fff) != 0; // more fragments, or an offset
    if (packet[9] != udpProtocol || fragment)
        return false;
    const std::size_t udpLength = read16(&packet[layout.headerLength + 4]);
    return udpLength >= udpHeaderLength && udpLength <= layout.totalLength - layout.headerLength;
}

} // namespace

Kind kindOf(std::span<const std::uint8_t> packet) {
    Layout layout;
    if (!readLayout(packet, layout))
        return Kind::none;
    const std::uint32_t destination = read32(&packet[16]);
    if (destination == 0xffffffffu)
        return Kind::limitedBroadcast;
    const bool multicast = (destination & 0xf0000000u) == 0xe0000000u;
    const bool linkLocal = (destination & 0xffffff00u) == 0xe0000000u;
    return multicast && !linkLocal ? Kind::multicast : Kind::none;
}

std::uint16_t sourcePortOf(std::span<const std::uint8_t> packet) {
    Layout layout;
    // Returns 0 for any packet that readLayout rejects.
    return readLayout(packet, layout) ? read16(&packet[layout.headerLength]) : 0;
}

// Adds 16-bit big-endian words to the given starting sum, pads an odd last byte as a high byte,
// then folds the carries back into 16 bits.
std::uint16_t onesComplementSum(std::span<const std::uint8_t> data, std::uint32_t sum) {
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        sum += read16(&data[i]);
    if (data.size() % 2)
        sum += std::uint32_t{data.back()} << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

std::vector<std::uint8_t> withSource(std::span<const std::uint8_t> packet, std::uint32_t source) {
    Layout layout;
    if (!readLayout(packet, layout))
        return {};
    // The copy stops at the IP total length, so any trailing bytes past it are dropped.
    std::vector<std::uint8_t> copy(packet.begin(), packet.begin() + layout.totalLength);
    // The source is copied byte for byte, so it must already be in network byte order.
    std::memcpy(&copy[12], &source, sizeof source);

    // The checksum field must be zero while the header is summed, or its old value would go into
    // the new checksum.
    write16(&copy[10], 0);
    write16(&copy[10],
            static_cast<std::uint16_t>(~onesComplementSum({copy.data(), layout.headerLength})));

    std::uint8_t* udp = copy.data() + layout.headerLength;
    const std::size_t udpLength = read16(udp + 4);
    write16(udp + 6, 0);
    // Pseudo-header: both addresses, the protocol and the UDP length.
    const std::uint32_t pseudo =
        onesComplementSum({&copy[12], 8}) + udpProtocol + static_cast<std::uint32_t>(udpLength);
    const auto checksum = static_cast<std::uint16_t>(~onesComplementSum({udp, udpLength}, pseudo));
    write16(udp + 6, checksum == 0 ? 0xffff : checksum); // 0 would mean "none"
    return copy;
}

// The bucket starts full, so a burst of up to bound.burst takes succeed at once.
TokenBucket::TokenBucket(Bound bound, Clock::time_point now)
    : bound(bound), tokens(bound.burst), last(now) {}

bool TokenBucket::take(Clock::time_point now) {
    // Tokens refill in proportion to the time elapsed, up to burst; for example, at 10 per second,
    // 0.25 s adds 2.5 tokens. A time that is not later than the last refill adds none.
    if (now > last) {
        const double seconds = std::chrono::duration<double>(now - last).count();
        tokens = std::min<double>(bound.burst, tokens + seconds * bound.perSecond);
        last = now;
    }
    if (tokens < 1)
        return false;
    tokens -= 1;
    return true;
}

std::optional<std::uint64_t> RecentDatagrams::keyOf(std::span<const std::uint8_t> packet) {
    Layout layout;
    if (!readLayout(packet, layout))
        return std::nullopt;
    // FNV-1a over the destination, the UDP header and the payload.
    std::uint64_t key = 0xcbf29ce484222325u;
    auto mix = [&key](std::span<const std::uint8_t> bytes) {
        for (std::uint8_t byte : bytes)
            key = (key ^ byte) * 0x100000001b3u;
    };
    mix(packet.subspan(16, 4));
    std::span<std::uint8_t const> udp =
        packet.subspan(layout.headerLength, layout.totalLength - layout.headerLength);
    // Leaving out the checksum and the source address lets a copy whose source withSource rewrote
    // hash the same as the original.
    mix(udp.first(6)); // ports and length; the checksum covers the source
    mix(udp.subspan(udpHeaderLength));
    return key;
}

bool RecentDatagrams::seenKey(std::uint64_t key, Clock::time_point now) const {
    for (const Entry& entry : entries)
        if (entry.key == key && entry.seen != Clock::time_point{} && now - entry.seen < window)
            return true;
    return false;
}

bool RecentDatagrams::seen(std::span<const std::uint8_t> packet, Clock::time_point now) const {
    const std::optional<std::uint64_t> key = keyOf(packet);
    return key && seenKey(*key, now);
}

void RecentDatagrams::record(std::span<const std::uint8_t> packet, Clock::time_point now) {
    if (const std::optional<std::uint64_t> key = keyOf(packet)) {
        // The entries form a ring: once capacity is reached, each record overwrites the oldest
        // slot.
        entries[next] = Entry{*key, now};
        next = (next + 1) % capacity;
    }
}

// Checks and records in one step: a key seen inside the window returns true without being recorded
// again, and a new key is stored and returns false.
bool RecentDatagrams::seenBefore(std::span<const std::uint8_t> packet, Clock::time_point now) {
    const std::optional<std::uint64_t> key = keyOf(packet);
    if (!key)
        return false;
    if (seenKey(*key, now))
        return true;
    entries[next] = Entry{*key, now};
    next = (next + 1) % capacity;
    return false;
}

} // namespace discovery
