#pragma once

// Whose sockets hold a UDP port, from the kernel's tables (/proc/net/udp and
// udp6): the LAN helper sends a copy from a port only when a socket of its
// caller's own user holds it, so a copy never speaks for another user's
// program (a system service's port 1900, say).

#include <cstdint>
#include <string_view>
#include <vector>

struct UdpPortOwner {
    std::uint32_t address = 0; // IPv4, network byte order; 0 for any address
    std::uint16_t port = 0;
    std::uint64_t user = 0;
};

// The sockets of one table's text: IPv4 ones, and of udp6 those bound to any
// address or to an IPv4-mapped one. Lines that do not read are skipped.
std::vector<UdpPortOwner> parseUdpTable(std::string_view text, bool ipv6);

// True when a socket of user holds port on address or on any address.
bool portHeldBy(const std::vector<UdpPortOwner>& owners, std::uint64_t user, std::uint32_t address,
                std::uint16_t port);

// This network namespace's UDP sockets, both tables.
std::vector<UdpPortOwner> readUdpPortOwners();
