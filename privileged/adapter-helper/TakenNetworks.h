#pragma once

// The networks this machine already reaches, which the adapter's network must
// not overlap either way: a wider one would take traffic meant for them, a
// narrower one inside them would take part of it (a router's address, a
// LAN's hosts, a cloud's metadata service).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TakenNetwork {
    std::uint32_t address = 0; // network byte order
    int prefix = 0;
    std::string where; // for a person: "route 10.0.0.0/8 (table 100)", "eth0's 10.9.0.0/24"
};

// True when the two networks share an address: one holds the other.
bool networksOverlap(std::uint32_t first, int firstPrefix, std::uint32_t second, int secondPrefix);

// Why address/prefix may not be the adapter's, for a person; nullopt when it
// overlaps none of taken.
std::optional<std::string> overlapProblem(std::uint32_t address, int prefix,
                                          const std::vector<TakenNetwork>& taken);

// Every IPv4 route of every table but the default route, and the network of
// every IPv4 address of an interface other than ownInterface. 0 or an errno value.
int readTakenNetworks(std::uint32_t ownInterface, std::vector<TakenNetwork>& taken);
