#include "privileged/lan-helper/LanCopyGate.h"

#include "platform/linux/LanTap.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t ipHeader = 20;
constexpr std::size_t udpHeader = 8;
constexpr std::uint8_t udpProtocol = 17;

std::uint16_t read16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] << 8 | at[1]);
}
void write16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

// The UDP checksum's sum over the pseudo-header and the UDP part.
std::uint16_t udpSum(std::span<const std::uint8_t> packet) {
    const std::size_t udpLength = packet.size() - ipHeader;
    const std::uint32_t pseudo = discovery::onesComplementSum(packet.subspan(12, 8)) + udpProtocol +
                                 static_cast<std::uint32_t>(udpLength);
    return discovery::onesComplementSum(packet.subspan(ipHeader), pseudo);
}

// A datagram as a socket of an unprivileged program writes it: a 20-byte
// header whose lengths are the datagram's and whose checksums hold.
bool plain(std::span<const std::uint8_t> packet) {
    if (packet.size() < ipHeader + udpHeader || (packet[0] & 0x0f) != 5)
        return false;
    if (read16(&packet[2]) != packet.size() ||
        read16(&packet[ipHeader + 4]) != packet.size() - ipHeader)
        return false;
    if (discovery::onesComplementSum(packet.first(ipHeader)) != 0xffff)
        return false;
    return read16(&packet[ipHeader + 6]) == 0 || udpSum(packet) == 0xffff;
}

// What a copy keeps of its original: destination, ports and payload, within
// the datagram's stated lengths.
std::vector<std::uint8_t> keyOf(std::span<const std::uint8_t> packet) {
    const std::size_t header = std::size_t{packet[0] & 0x0fu} * 4;
    const std::size_t udpLength = read16(&packet[header + 4]);
    std::vector<std::uint8_t> key(packet.begin() + 16, packet.begin() + 20);
    key.insert(key.end(), packet.begin() + static_cast<std::ptrdiff_t>(header),
               packet.begin() + static_cast<std::ptrdiff_t>(header + 4));
    key.insert(key.end(), packet.begin() + static_cast<std::ptrdiff_t>(header + udpHeader),
               packet.begin() + static_cast<std::ptrdiff_t>(header + udpLength));
    return key;
}

// The copy, every header field ours: no options, no fragments (a datagram
// larger than the link is refused, never cut), identification 0 as for any
// datagram that is never fragmented.
std::vector<std::uint8_t> buildCopy(std::span<const std::uint8_t> request, discovery::Kind kind) {
    std::vector<std::uint8_t> copy(request.begin(), request.end());
    const std::size_t total = copy.size();
    copy[0] = 0x45;
    copy[1] = 0; // type of service
    write16(&copy[2], static_cast<std::uint16_t>(total));
    write16(&copy[4], 0);      // identification
    write16(&copy[6], 0x4000); // don't fragment
    copy[8] =
        kind == discovery::Kind::multicast ? LanCopyGate::multicastTtl : LanCopyGate::broadcastTtl;
    copy[9] = udpProtocol;
    write16(&copy[10], 0);
    write16(&copy[10],
            static_cast<std::uint16_t>(~discovery::onesComplementSum({copy.data(), ipHeader})));
    write16(&copy[ipHeader + 4], static_cast<std::uint16_t>(total - ipHeader));
    write16(&copy[ipHeader + 6], 0);
    const std::uint16_t checksum = static_cast<std::uint16_t>(~udpSum(copy));
    write16(&copy[ipHeader + 6], checksum == 0 ? 0xffff : checksum); // 0 would mean "none"
    return copy;
}

} // namespace

LanCopyGate::LanCopyGate(std::uint64_t user, PortOwners owners, Clock::time_point now)
    : user(user), owners(std::move(owners)), bound(discovery::Bound{}, now) {}

void LanCopyGate::saw(std::span<const std::uint8_t> packet, std::uint32_t interfaceIndex,
                      Clock::time_point now) {
    if (packet.size() > LanTap::largestPacket || discovery::kindOf(packet) == discovery::Kind::none)
        return;
    while (!originals.empty() &&
           (originals.size() >= originalCapacity || now - originals.front().seen > originalWindow))
        originals.pop_front();
    originals.push_back(Original{now, interfaceIndex, keyOf(packet)});
}

int LanCopyGate::admit(std::span<const std::uint8_t> request, const InterfaceView& view,
                       LanCopy& copy, Clock::time_point now) {
    const discovery::Kind kind =
        request.size() > LanTap::largestPacket ? discovery::Kind::none : discovery::kindOf(request);
    if (kind == discovery::Kind::none)
        return EINVAL;
    if (!plain(request))
        return EBADMSG;
    const std::uint16_t port = discovery::sourcePortOf(request);
    if (port < discovery::lowestLanCopyPort)
        return EACCES;
    std::uint32_t source = 0;
    std::memcpy(&source, request.data() + 12, sizeof source);
    const std::optional<std::uint32_t> index = view.indexOf(source);
    if (!index || !view.isLan(*index))
        return EADDRNOTAVAIL;
    const std::vector<std::uint8_t> key = keyOf(request);
    const auto original = std::find_if(originals.begin(), originals.end(), [&](const Original& o) {
        return o.interfaceIndex != *index && now - o.seen <= originalWindow && o.key == key;
    });
    if (original == originals.end())
        return ENOENT;
    if (!portHeldBy(owners(), user, source, port))
        return EPERM;
    // Refused copies cost nothing of the bound: only what goes out counts.
    if (!bound.take(now))
        return EAGAIN;
    originals.erase(original); // one copy of each
    copy = LanCopy{*index, view.isEthernet(*index), buildCopy(request, kind)};
    return 0;
}
