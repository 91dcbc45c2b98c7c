/*
 * Builds an interface name from an adapter name by replacing characters and falling back to
 * "wintun", then cuts the name so that prefix, name and suffix fit in 15 bytes.
 */
#include "tun/linux/InterfaceName.h"

#include <algorithm>

namespace {

constexpr std::size_t maxInterfaceName = 15; // IFNAMSIZ less the NUL

bool keeps(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'_' || c == u'.';
}

} // namespace

std::string interfaceNameFor(std::u16string_view adapterName, unsigned attempt,
                             std::string_view prefix) {
    std::string name;
    for (char16_t c : adapterName) {
        if (c >= 0xDC00 && c <= 0xDFFF)
            continue; // the second half of a pair already gave its '-'
        name += keeps(c) ? static_cast<char>(c) : '-';
    }
    if (name.empty() || name == "." || name == "..")
        name = "wintun";
    std::string suffix = attempt == 0 ? "" : "-" + std::to_string(attempt);
    const std::size_t room = maxInterfaceName - std::min(maxInterfaceName, prefix.size());
    // With a 4-byte prefix and attempt 3, the room is 11 and the suffix "-3" takes 2, so the name
    // keeps 9 bytes and the result is 4 + 9 + 2 = 15 bytes.
    name.resize(std::min(name.size(), room - std::min(room, suffix.size())));
    return std::string(prefix) + name + suffix;
}
