/*
 * Reads and writes the helper's wire format. A Reader takes length-checked fields front to back,
 * and parseHelperRequest sorts a request into a create, an interface request or a reason for
 * refusal, checking names, MTU and address as it reads. Each encoder parses its own output back
 * and gives nullopt unless that succeeds, so the library sends only what the helper's parser
 * accepts. Replies carry an error, an index and at most 255 bytes of text.
 */
#include "tun/linux/HelperProtocol.h"

#include <arpa/inet.h>
#include <string_view>

namespace {

constexpr std::size_t maxInterfaceName = 15;

// Reads fields front to back; any read past the end marks the whole message bad.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes(bytes) {}

    // Each reader returns nullopt instead of reading past the end, and callers chain their reads
    // so that the first nullopt stops the rest.
    std::optional<std::uint8_t> byte() {
        if (position >= bytes.size())
            return std::nullopt;
        return bytes[position++];
    }
    std::optional<std::uint32_t> word() {
        // position never exceeds the size, so the subtraction cannot wrap. Bytes are taken most
        // significant first, so 00 00 05 DC reads as 1500.
        if (bytes.size() - position < 4)
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | bytes[position++];
        return value;
    }
    std::optional<std::string_view> text() {
        auto length = byte();
        if (!length || bytes.size() - position < *length)
            return std::nullopt;
        // The view points into the message, so it is valid only as long as those bytes are.
        std::string_view value(reinterpret_cast<const char*>(bytes.data() + position), *length);
        position += *length;
        return value;
    }
    bool atEnd() const { return position == bytes.size(); }

private:
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

void putWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

bool putText(std::vector<std::uint8_t>& out, std::string_view text) {
    // The length travels in one byte, so 255 bytes is the most a field can hold.
    if (text.size() > 0xFF)
        return false;
    out.push_back(static_cast<std::uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return true;
}

// What interfaceNameFor can give: 1 to 15 letters, digits, '-', '_' or '.'.
bool isInterfaceName(std::string_view name) {
    // Besides an empty name and one over 15 bytes, the names '.' and '..' are refused, even though
    // their characters are allowed.
    if (name.empty() || name.size() > maxInterfaceName || name == "." || name == "..")
        return false;
    for (char c : name) {
        bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
        if (!kept)
            return false;
    }
    return true;
}

struct PrivateRange {
    std::uint32_t network; // host byte order
    int prefix;
};

// The networks no one routes on the internet: a virtual LAN's address can
// never take the place of another machine's there.
constexpr PrivateRange privateRanges[] = {
    {0x0A000000, 8},  // 10.0.0.0/8
    {0xAC100000, 12}, // 172.16.0.0/12
    {0xC0A80000, 16}, // 192.168.0.0/16
    {0x64400000, 10}, // 100.64.0.0/10, carrier-grade NAT's shared space
};

// An address a member of a virtual LAN can hold: inside a private range, and
// neither its network's own address nor its broadcast.
const char* addressProblem(std::uint32_t networkOrder, int prefix) {
    std::uint32_t host = ntohl(networkOrder);
    bool inside = false;
    for (const auto& range : privateRanges)
        inside = inside || (host >> (32 - range.prefix)) == (range.network >> (32 - range.prefix));
    if (!inside)
        return "the address is not in a private network (10/8, 172.16/12, 192.168/16, 100.64/10)";
    // This is the mask of the host bits: with prefix 24 it is 0x000000FF, so x.y.z.0 and x.y.z.255
    // are refused. parseAddress passes only 24.
    std::uint32_t hostPart = ~(~std::uint32_t{0} << (32 - prefix));
    if ((host & hostPart) == 0 || (host & hostPart) == hostPart)
        return "the address is its network's own address or broadcast";
    return nullptr;
}

HelperRequest parseCreate(Reader& reader) {
    auto pool = reader.text();
    // Each field is read only when the one before it was there, and nothing may follow the name.
    auto name = pool ? reader.text() : std::nullopt;
    if (!name || !reader.atEnd())
        return HelperMalformed{"the adapter's names are cut short or followed by more"};
    auto poolName = utf16FromUtf8(*pool);
    auto adapterName = utf16FromUtf8(*name);
    if (!poolName || !adapterName || !isValidAdapterName(*poolName) ||
        !isValidAdapterName(*adapterName))
        return HelperMalformed{"the adapter's pool or name is not a valid name"};
    AdapterIdentity identity{*poolName, *adapterName};
    // Room for the record of the helper that keeps it, at its longest.
    constexpr std::uint64_t longest = ~std::uint64_t{0};
    // Checking against the largest keeper values means an identity accepted here cannot be too
    // long for its alias once the helper writes its real keeper.
    if (!encodeAdapterAlias(identity, AdapterKeeper{longest, longest, longest, longest}))
        return HelperMalformed{"the adapter's names are too long"};
    return HelperCreate{identity};
}

HelperRequest parseAddress(Reader& reader, HelperInterfaceRequest request) {
    auto family = reader.byte();
    if (!family)
        return HelperMalformed{"the address request is cut short"};
    if (*family != helperFamilyIpv4)
        return HelperMalformed{"only an IPv4 address may be set"};
    auto address = reader.word();
    auto prefix = address ? reader.byte() : std::nullopt;
    if (!prefix || !reader.atEnd())
        return HelperMalformed{"the address request is cut short or followed by more"};
    if (*prefix != helperPrefix)
        return HelperMalformed{"the prefix length must be " + std::to_string(helperPrefix) +
                               ", the one the program offers"};
    // The word was read as a host-order number, and the request keeps it in network order;
    // encodeHelperRequest undoes this with ntohl.
    request.address = htonl(*address);
    request.prefix = *prefix;
    if (const char* problem = addressProblem(request.address, request.prefix))
        return HelperMalformed{problem};
    return request;
}

} // namespace

HelperRequest parseHelperRequest(std::span<const std::uint8_t> message) {
    // Oversized messages are refused before any field is read.
    if (message.size() > helperMessageLimit)
        return HelperMalformed{"the request is too long"};
    Reader reader(message);
    auto kind = reader.byte();
    if (!kind)
        return HelperMalformed{"the request is empty"};
    // create carries a pool and a name rather than an interface name, so it is parsed on its own;
    // every other kind, from up to remove, names the interface first.
    if (*kind == static_cast<std::uint8_t>(HelperRequestKind::create))
        return parseCreate(reader);
    // Kinds outside up..remove are refused, including 0 and values past the enumeration.
    if (*kind < static_cast<std::uint8_t>(HelperRequestKind::up) ||
        *kind > static_cast<std::uint8_t>(HelperRequestKind::remove))
        return HelperMalformed{"unknown request " + std::to_string(*kind)};
    auto name = reader.text();
    if (!name)
        return HelperMalformed{"the interface name is cut short"};
    if (!isInterfaceName(*name))
        return HelperMalformed{"the interface name is not one an adapter can have"};
    HelperInterfaceRequest request;
    request.kind = static_cast<HelperRequestKind>(*kind);
    request.interfaceName = std::string(*name);
    // Only setMtu and addAddress carry more fields; the other kinds must end after the name.
    switch (request.kind) {
    case HelperRequestKind::setMtu: {
        auto mtu = reader.word();
        if (!mtu || !reader.atEnd())
            return HelperMalformed{"the MTU request is cut short or followed by more"};
        // The bounds are inclusive, so 576 and 9000 pass but 575 does not.
        if (*mtu < helperMinMtu || *mtu > helperMaxMtu)
            return HelperMalformed{"the MTU must be from " + std::to_string(helperMinMtu) + " to " +
                                   std::to_string(helperMaxMtu)};
        request.mtu = *mtu;
        return request;
    }
    case HelperRequestKind::addAddress:
        return parseAddress(reader, request);
    default:
        if (!reader.atEnd())
            return HelperMalformed{"the request is followed by more"};
        return request;
    }
}

std::optional<std::vector<std::uint8_t>> encodeHelperCreate(const AdapterIdentity& identity) {
    auto pool = utf8FromUtf16(identity.pool);
    auto name = utf8FromUtf16(identity.name);
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(HelperRequestKind::create)};
    if (!pool || !name || !putText(out, *pool) || !putText(out, *name))
        return std::nullopt;
    // Parsing the bytes back applies the helper's own checks, so a name the helper would refuse
    // fails here with nullopt instead of reaching it.
    if (!std::holds_alternative<HelperCreate>(parseHelperRequest(out)))
        return std::nullopt;
    return out;
}

std::optional<std::vector<std::uint8_t>>
encodeHelperRequest(const HelperInterfaceRequest& request) {
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(request.kind)};
    if (!putText(out, request.interfaceName))
        return std::nullopt;
    if (request.kind == HelperRequestKind::setMtu)
        putWord(out, request.mtu);
    if (request.kind == HelperRequestKind::addAddress) {
        out.push_back(helperFamilyIpv4);
        // ntohl turns the stored network-order address into a number that putWord writes most
        // significant byte first, which gives the same bytes as network order.
        putWord(out, ntohl(request.address));
        out.push_back(static_cast<std::uint8_t>(request.prefix));
    }
    if (!std::holds_alternative<HelperInterfaceRequest>(parseHelperRequest(out)))
        return std::nullopt;
    return out;
}

std::vector<std::uint8_t> encodeHelperReply(const HelperReply& reply) {
    std::vector<std::uint8_t> out;
    putWord(out, static_cast<std::uint32_t>(reply.error));
    putWord(out, reply.index);
    std::string_view text(reply.text);
    // The text is cut to 255 bytes, so putText cannot refuse it and its result need not be
    // checked.
    putText(out, text.substr(0, 0xFF));
    return out;
}

std::optional<HelperReply> parseHelperReply(std::span<const std::uint8_t> message) {
    if (message.size() > helperMessageLimit)
        return std::nullopt;
    Reader reader(message);
    auto error = reader.word();
    auto index = error ? reader.word() : std::nullopt;
    auto text = index ? reader.text() : std::nullopt;
    // Errors above 0xFFFF are refused, so the cast to int below keeps the value as it was sent.
    if (!text || !reader.atEnd() || *error > 0xFFFF)
        return std::nullopt;
    return HelperReply{static_cast<int>(*error), *index, std::string(*text)};
}
