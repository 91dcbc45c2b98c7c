/*
 * Judges each member's packet by its IPv4 source against the owner table: the member's own address
 * delivers it, and any clash refuses it. A member with no address yet has its packets copied into
 * a bounded queue. release judges that member's queue once it owns an address, and expire refuses
 * what waited past maxWait.
 */
#include "vpn/SourceCheck.h"

#include "vpn/PeerProtocol.h"

#include <algorithm>

SourceCheck::Verdict SourceCheck::check(std::uint64_t peerId, std::span<const std::uint8_t> packet,
                                        Clock::time_point now) {
    const std::optional<std::uint64_t> owner = owners.ownerOf(peer::sourceAddress(packet.data()));
    if (owner == peerId)
        return Verdict::deliver;
    // Another member's address, or a member whose own address is known
    // sending from any other: refused at once.
    if (owner || owners.ownsAny(peerId))
        return Verdict::refused;
    const auto fromPeer = static_cast<std::size_t>(std::count_if(
        held.begin(), held.end(), [peerId](const Held& item) { return item.peerId == peerId; }));
    // With 32 packets already held for this peer, a 33rd is refused however small it is; the byte
    // cap counts every peer's packets together.
    if (fromPeer >= maxHeldPerPeer || heldBytes + packet.size() > maxHeldBytes)
        return Verdict::refused;
    held.push_back(Held{peerId, now, std::vector<std::uint8_t>(packet.begin(), packet.end())});
    heldBytes += packet.size();
    return Verdict::held;
}

SourceCheck::Released SourceCheck::release(std::uint64_t peerId, Clock::time_point now) {
    Released released;
    // Expired packets are refused first, so an address that arrives late cannot deliver them.
    released.refused = expire(now);
    // With no address yet, this peer's packets keep waiting.
    if (!owners.ownsAny(peerId))
        return released;
    for (auto item = held.begin(); item != held.end();) {
        if (item->peerId != peerId) {
            ++item;
            continue;
        }
        heldBytes -= item->packet.size();
        if (owners.ownerOf(peer::sourceAddress(item->packet.data())) == peerId)
            released.deliver.push_back(std::move(item->packet));
        else
            ++released.refused;
        item = held.erase(item);
    }
    return released;
}

std::size_t SourceCheck::expire(Clock::time_point now) {
    std::size_t refused = 0;
    // The queue is in arrival order, so the first packet young enough ends the scan.
    while (!held.empty() && now - held.front().since >= maxWait) {
        heldBytes -= held.front().packet.size();
        held.pop_front();
        ++refused;
    }
    return refused;
}
