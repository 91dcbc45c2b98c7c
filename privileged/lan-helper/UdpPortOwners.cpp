/*
 * Reads the kernel's UDP socket tables into address, port and owning-user entries and answers
 * whether a user's socket holds a port. readUdpPortOwners parses the IPv4 table, then the IPv6
 * one, through parseUdpTable, which keeps each line's local address and uid. portHeldBy searches
 * that list, with address 0 matching any address.
 */
#include "privileged/lan-helper/UdpPortOwners.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

template <typename Number> bool readHex(std::string_view text, Number& value) {
    if (text.empty())
        return false;
    // The whole text must be hex that fits Number: "0035" reads as port 53, while a sign, trailing
    // text or too large a value fails.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc{} && end == text.data() + text.size();
}

// "0100007F:0035", or 32 hex digits and a port for udp6: each 32-bit word as
// the kernel printed its bytes, in this machine's order.
bool readLocal(std::string_view text, bool ipv6, UdpPortOwner& owner) {
    const std::size_t colon = text.find(':');
    const std::size_t digits = ipv6 ? 32 : 8;
    // The colon must follow exactly 8 or 32 digits, so a udp line read as udp6, or the reverse, is
    // rejected.
    if (colon != digits || !readHex(text.substr(colon + 1), owner.port))
        return false;
    std::uint8_t bytes[16] = {};
    for (std::size_t word = 0; word < digits / 8; ++word) {
        std::uint32_t value = 0;
        if (!readHex(text.substr(word * 8, 8), value))
            return false;
        std::memcpy(bytes + word * 4, &value, sizeof value);
    }
    if (!ipv6) {
        std::memcpy(&owner.address, bytes, 4);
        return true;
    }
    static constexpr std::uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static constexpr std::uint8_t any[16] = {};
    if (std::memcmp(bytes, any, 16) == 0) {
        owner.address = 0;
        return true;
    }
    if (std::memcmp(bytes, mapped, 12) != 0)
        return false; // an IPv6 address sends no IPv4
    std::memcpy(&owner.address, bytes + 12, 4);
    return true;
}

std::string fileText(const char* path) {
    std::ifstream file(path);
    std::ostringstream text;
    // A file that cannot be opened yields empty text, and so no owners.
    text << file.rdbuf();
    return text.str();
}

} // namespace

std::vector<UdpPortOwner> parseUdpTable(std::string_view text, bool ipv6) {
    std::vector<UdpPortOwner> owners;
    std::istringstream lines{std::string(text)};
    std::string line;
    std::getline(lines, line); // the column names
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        std::uint64_t user = 0;
        // The uid is the eighth column; a line with fewer fields or a non-numeric uid is dropped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> user))
            continue;
        UdpPortOwner owner;
        owner.user = user;
        if (readLocal(local, ipv6, owner))
            owners.push_back(owner);
    }
    return owners;
}

bool portHeldBy(const std::vector<UdpPortOwner>& owners, std::uint64_t user, std::uint32_t address,
                std::uint16_t port) {
    for (const auto& owner : owners)
        if (owner.user == user && owner.port == port &&
            (owner.address == 0 || owner.address == address))
            return true;
    return false;
}

std::vector<UdpPortOwner> readUdpPortOwners() {
    std::vector<UdpPortOwner> owners = parseUdpTable(fileText("/proc/net/udp"), false);
    for (const auto& owner : parseUdpTable(fileText("/proc/net/udp6"), true))
        owners.push_back(owner);
    return owners;
}
