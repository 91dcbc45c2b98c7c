/*
 * Builds a Settings from environment variables, starting from the struct's defaults and
 * overwriting each field whose variable is set and not empty. Small helpers each parse one kind of
 * value: a flag, a bounded number, a duration, or a comma-separated list of addresses. All of them
 * reject bad text through refuse, which throws std::invalid_argument naming the variable, its
 * value and the accepted form. Variables are read in a fixed order, so the first invalid one
 * aborts the whole read.
 */
#include "sdk/core/Settings.h"

#include "sdk/control/ControlProtocol.h"
#include "sdk/transport/Route.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace sdk {

namespace {
// An empty value counts the same as an unset one, so every caller falls back to its default for
// "NAME=".
std::optional<std::string_view> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    return std::string_view(value);
}

[[noreturn]] void refuse(const char* name, std::string_view value, const char* expected) {
    throw std::invalid_argument(std::string(name) + "=\"" + std::string(value) +
                                "\" is not valid: expected " + expected);
}

template <typename Number>
Number numberOf(const char* name, std::string_view text, Number low, Number high,
                const char* expected) {
    Number value{};
    // The whole text must be the number: from_chars accepts no sign for unsigned types, no '+' and
    // no spaces. So "80x" fails the end check and "70000" fails as out of range for std::uint16_t;
    // both refuse.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        refuse(name, text, expected);
    return value;
}

transport::Milliseconds durationOf(const char* name, transport::Milliseconds fallback) {
    const auto text = variable(name);
    if (!text)
        return fallback;
    // The lower bound of 1 refuses "0", so a duration is never zero.
    return transport::Milliseconds(
        numberOf<long>(name, *text, 1, 3'600'000, "milliseconds from 1 to 3600000"));
}

bool flagOf(const char* name, bool fallback = false) {
    const auto text = variable(name);
    if (!text)
        return fallback;
    // Only these exact lower-case words count; "TRUE" or "2" reach refuse, which never returns, so
    // no value falls through.
    if (*text == "0" || *text == "false" || *text == "no" || *text == "off")
        return false;
    if (*text == "1" || *text == "true" || *text == "yes" || *text == "on")
        return true;
    refuse(name, *text, "1, true, yes, on, 0, false, no or off");
}

std::vector<transport::Endpoint> addressesOf(const char* name) {
    std::vector<transport::Endpoint> addresses;
    const auto text = variable(name);
    if (!text)
        return addresses;
    std::string_view rest = *text;
    while (true) {
        const auto comma = rest.find(',');
        const auto item = rest.substr(0, comma);
        const bool ipv6 = item.find(':') != std::string_view::npos;
        const auto endpoint = transport::parseEndpoint(ipv6 ? "[" + std::string(item) + "]:1"
                                                            : std::string(item) + ":1");
        if (!endpoint)
            refuse(name, *text, "IPv4 or IPv6 addresses separated by commas");
        // Only the address is kept; the dummy port is replaced by 0.
        addresses.push_back(transport::Endpoint::fromBytes(endpoint->bytes(), 0));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    // The count is checked after every item has parsed, so a malformed item is reported before a
    // list that is too long.
    if (addresses.size() > transport::maxRouteEndpoints)
        refuse(name, *text, "at most 16 addresses");
    return addresses;
}
} // namespace

Settings Settings::fromEnvironment() {
    Settings settings;
    settings.serviceUnavailable = flagOf("VASKOR_SDK_UNAVAILABLE");
    if (const auto text = variable("VASKOR_SDK_PORT"))
        settings.port = numberOf<std::uint16_t>("VASKOR_SDK_PORT", *text, 0, 65535,
                                                "a UDP port number from 0 to 65535");
    settings.announcedAddresses = addressesOf("VASKOR_SDK_ADDRESSES");
    // The range starts at 1, so zero and negative ids are refused rather than stored.
    if (const auto text = variable("VASKOR_SDK_USER_ID"))
        settings.userId = numberOf<std::int64_t>("VASKOR_SDK_USER_ID", *text, 1, INT64_MAX,
                                                 "a positive 64-bit number");
    if (const auto text = variable("VASKOR_SDK_USER_NAME"))
        settings.userName = std::string(*text);
    settings.lastingIdentity = flagOf("VASKOR_SDK_LASTING_IDENTITY", true);
    settings.peerTimeout = durationOf("VASKOR_SDK_PEER_TIMEOUT_MS", settings.peerTimeout);
    settings.keepAliveInterval = durationOf("VASKOR_SDK_KEEPALIVE_MS", settings.keepAliveInterval);
    settings.handshakeRetry = durationOf("VASKOR_SDK_HANDSHAKE_RETRY_MS", settings.handshakeRetry);
    // "auto" leaves allowAes at its default; only "chacha20" turns AES off.
    if (const auto text = variable("VASKOR_SDK_CIPHER")) {
        if (*text == "chacha20")
            settings.allowAes = false;
        else if (*text != "auto")
            refuse("VASKOR_SDK_CIPHER", *text, "auto or chacha20");
    }
    settings.portMapping = flagOf("VASKOR_SDK_PORT_MAPPING", true);
    settings.batchDatagrams = flagOf("VASKOR_SDK_BATCH", true);
    if (const auto text = variable("VASKOR_SDK_JOIN")) {
        // The invitation is checked before it is stored, so launchInvitation never holds text that
        // invitationProblem rejects.
        if (invitationProblem(*text))
            refuse("VASKOR_SDK_JOIN", *text, "an invitation as the client window shows it");
        settings.launchInvitation = std::string(*text);
    }
    if (const auto text = variable("VASKOR_SDK_FAULT"))
        settings.faultAt = std::string(*text);
    return settings;
}

} // namespace sdk
