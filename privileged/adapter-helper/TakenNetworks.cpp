/*
 * Gathers the IPv4 networks this machine already reaches and tells whether a proposed network
 * overlaps one of them. readTakenNetworks dumps interface addresses and then routes of every table
 * over netlink, filling taken with each network and a readable place. overlapProblem then walks
 * that list in order with networksOverlap and reports the first clash, so an interface's entry is
 * named before a route's. Addresses stay in network byte order and are masked in host order.
 */
#include "privileged/adapter-helper/TakenNetworks.h"

#include "platform/linux/Netlink.h"

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <net/if.h>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/route/addr.h>
#include <netlink/route/route.h>

namespace {

// Frees a libnl cache when its owner goes, so every early return in readTakenNetworks releases
// what was dumped.
struct CacheDeleter {
    void operator()(nl_cache* cache) const { nl_cache_free(cache); }
};
using Cache = std::unique_ptr<nl_cache, CacheDeleter>;

// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; for 24 the mask is
// 0xFFFFFF00.
std::uint32_t maskOf(int prefix) {
    return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

std::string text(std::uint32_t networkOrder, int prefix) {
    char buffer[INET_ADDRSTRLEN] = {};
    const std::uint32_t network = htonl(ntohl(networkOrder) & maskOf(prefix));
    inet_ntop(AF_INET, &network, buffer, sizeof buffer);
    return std::string(buffer) + "/" + std::to_string(prefix);
}

// An IPv4 nl_addr's address, network byte order.
std::optional<std::uint32_t> ipv4Of(nl_addr* address) {
    // Only a four-byte AF_INET address passes; a null, IPv6 or other-length address gives nullopt,
    // which callers skip.
    if (address == nullptr || nl_addr_get_family(address) != AF_INET ||
        nl_addr_get_len(address) != sizeof(std::uint32_t))
        return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, nl_addr_get_binary_addr(address), sizeof value);
    return value;
}

std::string tableText(std::uint32_t table) {
    switch (table) {
    case RT_TABLE_MAIN:
        return "main";
    case RT_TABLE_LOCAL:
        return "local";
    default:
        return std::to_string(table);
    }
}

} // namespace

bool networksOverlap(std::uint32_t first, int firstPrefix, std::uint32_t second, int secondPrefix) {
    const std::uint32_t mask = maskOf(std::min(firstPrefix, secondPrefix));
    return (ntohl(first) & mask) == (ntohl(second) & mask);
}

std::optional<std::string> overlapProblem(std::uint32_t address, int prefix,
                                          const std::vector<TakenNetwork>& taken) {
    // The first overlapping entry wins, so the order of taken decides which place a refusal names.
    for (const auto& network : taken)
        if (networksOverlap(address, prefix, network.address, network.prefix))
            return "refused: " + text(address, prefix) + " overlaps " + network.where;
    return std::nullopt;
}

int readTakenNetworks(std::uint32_t ownInterface, std::vector<TakenNetwork>& taken) {
    NetlinkSocket netlink;
    if (netlink.error() != 0)
        return netlink.error();
    // taken is emptied only once the socket opened; a later netlink failure returns with taken
    // partly filled.
    taken.clear();
    // Interfaces first: their networks say best what a refusal is about.
    nl_cache* raw = nullptr;
    if (int rc = rtnl_addr_alloc_cache(netlink.get(), &raw); rc < 0)
        return errnoFromNetlinkError(rc);
    Cache addresses(raw);
    for (nl_object* object = nl_cache_get_first(raw); object != nullptr;
         object = nl_cache_get_next(object)) {
        auto* held = reinterpret_cast<rtnl_addr*>(object);
        const int index = rtnl_addr_get_ifindex(held);
        const std::optional<std::uint32_t> local = ipv4Of(rtnl_addr_get_local(held));
        // Addresses of ownInterface are skipped so the adapter's network never counts against
        // itself; routes below are kept whatever their interface.
        if (!local || index <= 0 || static_cast<std::uint32_t>(index) == ownInterface)
            continue;
        char name[IF_NAMESIZE] = {};
        if (if_indextoname(static_cast<unsigned>(index), name) == nullptr)
            std::strcpy(name, "an interface");
        const int prefix = rtnl_addr_get_prefixlen(held);
        taken.push_back({*local, prefix, std::string(name) + "'s network " + text(*local, prefix)});
        // A point-to-point address reaches its peer's network.
        if (const std::optional<std::uint32_t> peer = ipv4Of(rtnl_addr_get_peer(held));
            peer && *peer != *local)
            taken.push_back(
                {*peer, prefix, std::string(name) + "'s peer network " + text(*peer, prefix)});
    }
    // A dump without a table asks for the routes of every table.
    raw = nullptr;
    if (int rc = rtnl_route_alloc_cache(netlink.get(), AF_INET, 0, &raw); rc < 0)
        return errnoFromNetlinkError(rc);
    Cache routes(raw);
    for (nl_object* object = nl_cache_get_first(raw); object != nullptr;
         object = nl_cache_get_next(object)) {
        auto* route = reinterpret_cast<rtnl_route*>(object);
        nl_addr* destination = rtnl_route_get_dst(route);
        const std::optional<std::uint32_t> address = ipv4Of(destination);
        const int prefix = destination != nullptr ? nl_addr_get_prefixlen(destination) : 0;
        // A route without a destination also reads as prefix 0 and is skipped along with the
        // default route.
        if (!address || prefix == 0)
            continue; // a default route
        taken.push_back({*address, prefix,
                         "the route to " + text(*address, prefix) + " (table " +
                             tableText(rtnl_route_get_table(route)) + ")"});
    }
    return 0;
}
