// The adapter helper's request parser: everything a caller can send, checked
// before the helper acts.

#include "tun/linux/HelperProtocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each int is truncated to its low 8 bits, so -1 would become 0xFF.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int value : values)
        out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

// Takes the left operand by value and appends to it, so tables can chain pieces with +.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A length-prefixed string: one length byte, then the raw bytes. text("ab") gives {2, 'a', 'b'}. A
// length over 255 wraps, because the cast keeps only the low byte.
Bytes text(const std::string& value) {
    Bytes out{static_cast<std::uint8_t>(value.size())};
    for (char c : value)
        out.push_back(static_cast<std::uint8_t>(c));
    return out;
}

// Big-endian: word(576) gives {0, 0, 2, 64}.
Bytes word(std::uint32_t value) {
    return bytes(
        {int(value >> 24), int(value >> 16 & 0xFF), int(value >> 8 & 0xFF), int(value & 0xFF)});
}

// Request kind bytes as the cases use them; 0 and 8, on either side of the range, are refused as
// unknown.
constexpr int create = 1, up = 2, setMtu = 3, addAddress = 4, removeAddress = 5, markPrivate = 6,
              remove = 7;
// A valid 11-byte interface name, encoded as {11, 'O', ...}.
const Bytes ours = text("Orvanti-VPN");

// The add-address layout: kind, interface name, family byte, four-byte big-endian address, prefix
// byte.
Bytes address(int family, std::uint32_t value, int prefix) {
    return bytes({addAddress}) + ours + bytes({family}) + word(value) + bytes({prefix});
}

struct RefusedCase {
    const char* what;
    Bytes message;
    // A substring that must appear in the parser's reason, so wording can change around it.
    const char* reasonHas;
};

TEST(HelperProtocol, RefusesEveryMalformedRequestWithItsReason) {
    // The length limit is checked whatever the content; the "too long" case is otherwise a run of
    // up bytes. Interface names must be nonempty, at most 15 bytes, and free of '/' and spaces,
    // and ".." is refused. MTU must lie between 576 and 9000 inclusive. Family must be 4. Among
    // the prefixes tried, only 24 is taken. Addresses outside 10/8, 172.16/12, 192.168/16 and
    // 100.64/10 are refused, as are the /24's .0 and .255. The create case with two 127-byte names
    // exceeds the same 255-byte alias limit as the alias encoder.
    const RefusedCase cases[] = {
        {"empty", {}, "empty"},
        {"kind 0", bytes({0}) + ours, "unknown request"},
        {"kind 8", bytes({8}) + ours, "unknown request"},
        {"kind 255", bytes({255}), "unknown request"},
        {"too long", Bytes(helperMessageLimit + 1, up), "too long"},
        {"create without names", bytes({create}), "cut short"},
        {"create, name cut short", bytes({create}) + text("Pool") + bytes({20, 'a'}), "cut short"},
        {"create, more after", bytes({create}) + text("Pool") + text("Name") + bytes({0}),
         "followed by more"},
        {"create, empty name", bytes({create}) + text("Pool") + text(""), "not a valid name"},
        {"create, tab in name", bytes({create}) + text("Pool") + text("a\tb"), "not a valid name"},
        {"create, bad UTF-8", bytes({create}) + text("Pool") + bytes({2, 0xC3, 0x28}),
         "not a valid name"},
        {"create, names too long for the alias",
         bytes({create}) + text(std::string(127, 'p')) + text(std::string(127, 'n')), "too long"},
        {"no interface name", bytes({up}), "cut short"},
        {"interface name cut short", bytes({up, 11, 'O'}), "cut short"},
        {"empty interface name", bytes({up}) + text(""), "not one an adapter can have"},
        {"16-byte interface name", bytes({up}) + text("abcdefghijklmnop"),
         "not one an adapter can have"},
        {"slash in interface name", bytes({up}) + text("../eth0"), "not one an adapter can have"},
        {"space in interface name", bytes({up}) + text("Orvanti VPN"),
         "not one an adapter can have"},
        {"dot-dot interface name", bytes({markPrivate}) + text(".."),
         "not one an adapter can have"},
        {"up, more after", bytes({up}) + ours + bytes({0}), "followed by more"},
        {"remove, more after", bytes({remove}) + ours + bytes({1}), "followed by more"},
        {"MTU cut short", bytes({setMtu}) + ours + bytes({0, 0, 5}), "cut short"},
        {"MTU below 576", bytes({setMtu}) + ours + word(575), "MTU must be"},
        {"MTU above 9000", bytes({setMtu}) + ours + word(9001), "MTU must be"},
        {"MTU, more after", bytes({setMtu}) + ours + word(1412) + bytes({0}), "followed by more"},
        {"IPv6 family", address(6, 0xC0A82A01, 24), "only an IPv4 address"},
        {"family 0", address(0, 0xC0A82A01, 24), "only an IPv4 address"},
        {"address without family", bytes({addAddress}) + ours, "cut short"},
        {"address cut short", bytes({addAddress}) + ours + bytes({4, 192, 168}), "cut short"},
        {"address, more after", address(4, 0xC0A82A01, 24) + bytes({0}), "followed by more"},
        {"prefix 0", address(4, 0xC0A82A01, 0), "prefix length"},
        {"prefix 7", address(4, 0x0A000001, 7), "prefix length"},
        {"prefix 8", address(4, 0x0A000001, 8), "prefix length"},
        {"prefix 23", address(4, 0xC0A82A01, 23), "prefix length"},
        {"prefix 25", address(4, 0xC0A82A01, 25), "prefix length"},
        {"prefix 29, inside a LAN's /24", address(4, 0x0A090005, 29), "prefix length"},
        {"prefix 30", address(4, 0x0A090001, 30), "prefix length"},
        {"prefix 31", address(4, 0xC0A82A01, 31), "prefix length"},
        {"prefix 32", address(4, 0xC0A82A01, 32), "prefix length"},
        {"loopback", address(4, 0x7F000001, 24), "not in a private network"},
        {"this network", address(4, 0x00000001, 24), "not in a private network"},
        {"multicast", address(4, 0xE0000001, 24), "not in a private network"},
        {"limited broadcast", address(4, 0xFFFFFFFE, 24), "not in a private network"},
        {"link-local", address(4, 0xA9FE0101, 24), "not in a private network"},
        {"a public address", address(4, 0x08000001, 24), "not in a private network"},
        {"169.1.2.3", address(4, 0xA9010203, 24), "not in a private network"},
        {"just below 172.16/12", address(4, 0xAC0F0001, 24), "not in a private network"},
        {"just above 172.16/12", address(4, 0xAC200001, 24), "not in a private network"},
        {"just below 100.64/10", address(4, 0x643F0001, 24), "not in a private network"},
        {"just above 100.64/10", address(4, 0x64800001, 24), "not in a private network"},
        {"just above 192.168/16", address(4, 0xC0A90001, 24), "not in a private network"},
        {"network's own address", address(4, 0xC0A82A00, 24), "own address or broadcast"},
        {"network's broadcast", address(4, 0xC0A82AFF, 24), "own address or broadcast"},
    };
    for (const auto& refused : cases) {
        HelperRequest parsed = parseHelperRequest(refused.message);
        const auto* malformed = std::get_if<HelperMalformed>(&parsed);
        // A null result means the bytes parsed as a request; ASSERT stops at the first such case.
        ASSERT_NE(malformed, nullptr) << refused.what << " was taken";
        EXPECT_NE(malformed->reason.find(refused.reasonHas), std::string::npos)
            << refused.what << ": " << malformed->reason;
    }
}

TEST(HelperProtocol, ReadsEveryWellFormedRequest) {
    struct TakenCase {
        const char* what;
        Bytes message;
        HelperInterfaceRequest expected;
    };
    // Fields are kind, interface name, MTU, address and prefix. The address is stored in network
    // order, hence htonl against word's big-endian bytes. Fields that a kind does not use stay 0.
    const TakenCase cases[] = {
        {"up", bytes({up}) + ours, {HelperRequestKind::up, "Orvanti-VPN", 0, 0, 0}},
        {"MTU 576",
         bytes({setMtu}) + ours + word(576),
         {HelperRequestKind::setMtu, "Orvanti-VPN", 576, 0, 0}},
        {"MTU 9000",
         bytes({setMtu}) + ours + word(9000),
         {HelperRequestKind::setMtu, "Orvanti-VPN", 9000, 0, 0}},
        {"address /24",
         address(4, 0xC0A82A01, 24),
         {HelperRequestKind::addAddress, "Orvanti-VPN", 0, htonl(0xC0A82A01), 24}},
        {"10/8's last /24",
         address(4, 0x0AFFFF01, 24),
         {HelperRequestKind::addAddress, "Orvanti-VPN", 0, htonl(0x0AFFFF01), 24}},
        {"172.16/12's first /24",
         address(4, 0xAC100001, 24),
         {HelperRequestKind::addAddress, "Orvanti-VPN", 0, htonl(0xAC100001), 24}},
        {"172.16/12's last /24",
         address(4, 0xAC1FFFFE, 24),
         {HelperRequestKind::addAddress, "Orvanti-VPN", 0, htonl(0xAC1FFFFE), 24}},
        {"100.64/10's first /24",
         address(4, 0x64400001, 24),
         {HelperRequestKind::addAddress, "Orvanti-VPN", 0, htonl(0x64400001), 24}},
        {"100.64/10's last /24",
         address(4, 0x647FFF01, 24),
         {HelperRequestKind::addAddress, "Orvanti-VPN", 0, htonl(0x647FFF01), 24}},
        {"remove address",
         bytes({removeAddress}) + ours,
         {HelperRequestKind::removeAddress, "Orvanti-VPN", 0, 0, 0}},
        {"mark private",
         bytes({markPrivate}) + text("a.b_c-1"),
         {HelperRequestKind::markPrivate, "a.b_c-1", 0, 0, 0}},
        {"remove",
         bytes({remove}) + text("abcdefghijklmno"),
         {HelperRequestKind::remove, "abcdefghijklmno", 0, 0, 0}},
    };
    for (const auto& taken : cases) {
        HelperRequest parsed = parseHelperRequest(taken.message);
        const auto* request = std::get_if<HelperInterfaceRequest>(&parsed);
        ASSERT_NE(request, nullptr)
            << taken.what << ": " << std::get<HelperMalformed>(parsed).reason;
        EXPECT_EQ(*request, taken.expected) << taken.what;
        // Encoding must reproduce the exact input bytes, so parser and encoder agree byte for
        // byte.
        EXPECT_EQ(encodeHelperRequest(*request), taken.message) << taken.what;
    }
}

TEST(HelperProtocol, CreationCarriesTheExactNames) {
    // Creation carries UTF-16 names, including a surrogate pair, and parses back to the same
    // identity.
    AdapterIdentity identity{u"Orvanti VPN", u"Caf\u00e9 \U0001F600"};
    auto message = encodeHelperCreate(identity);
    ASSERT_TRUE(message);
    EXPECT_EQ(parseHelperRequest(*message), HelperRequest{HelperCreate{identity}});
    EXPECT_FALSE(encodeHelperCreate({u"Pool", u""})) << "no name";
    EXPECT_FALSE(encodeHelperCreate({u"Pool", std::u16string(200, u'x')})) << "too long";
    // The encoder applies the parser's checks; a /32 is refused before anything is sent.
    EXPECT_FALSE(encodeHelperRequest(
        {HelperRequestKind::addAddress, "Orvanti-VPN", 0, htonl(0xC0A82A01), 32}))
        << "what the helper would refuse is never sent";
}

TEST(HelperProtocol, RepliesRoundTripAndBadOnesAreRefused) {
    // A reply holds an errno value, a number and a text of up to 255 bytes; each row must survive
    // encoding and parsing unchanged.
    const HelperReply replies[] = {
        {0, 7, "Orvanti-VPN"},
        {EPERM, 0, "refused: eth0 is not the adapter this helper created"},
        {EINVAL, 0, std::string(255, 'x')},
    };
    for (const auto& reply : replies)
        EXPECT_EQ(parseHelperReply(encodeHelperReply(reply)), reply);
    // The text's single length byte limits it to 255, so 300 bytes are cut to 255 rather than
    // wrapping.
    EXPECT_EQ(parseHelperReply(encodeHelperReply({1, 0, std::string(300, 'y')}))->text.size(), 255u)
        << "a long text is cut, never sent unparseable";
    Bytes good = encodeHelperReply({0, 3, "abc"});
    // Refused replies: one byte missing, one byte extra, a first word of 0x10000, and empty input.
    EXPECT_FALSE(parseHelperReply(Bytes(good.begin(), good.end() - 1))) << "cut short";
    EXPECT_FALSE(parseHelperReply(good + bytes({0}))) << "followed by more";
    EXPECT_FALSE(parseHelperReply(word(0x10000) + word(0) + text(""))) << "no errno value";
    EXPECT_FALSE(parseHelperReply({}));
}

} // namespace
