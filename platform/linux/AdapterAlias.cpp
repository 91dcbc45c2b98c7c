/*
 * Converts names between UTF-16 and UTF-8, and builds or reads back the interface alias that
 * carries an adapter's pool, its name and, optionally, its keeper's record. Encoding validates
 * both names, joins the fields with tabs and refuses anything over the kernel's alias size.
 * Decoding checks the tag and splits on the first two tabs. When a further tab follows, it accepts
 * the alias only if the whole of it parses as a keeper record. isValidAdapterName rejects every
 * control character, so a name never holds a tab and the tab positions alone locate each field.
 */
#include "platform/linux/AdapterAlias.h"

#include <charconv>

namespace {

constexpr std::string_view aliasTag = "wintun";
constexpr char separator = '\t';
constexpr std::size_t maxAliasBytes = 255; // IFALIASZ less the NUL
constexpr std::size_t maxNameUnits = 127;  // 128 wide characters with the NUL
constexpr std::string_view keeperTag = "helper ";

// UTF-8 by code point range: one byte below 0x80, two below 0x800, three below 0x10000, else four.
// For example, U+00E9 gives 0xC3 0xA9.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::optional<std::string> utf8FromUtf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate must be followed by a low one, and the pair combines into one code
        // point. For example, 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i
        // steps past the low half.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return std::nullopt;
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::optional<std::u16string> utf16FromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the sequence length. A continuation byte (10xxxxxx), or
        // any byte from 0xF8 up, matches none of these patterns and yields 0.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size())
            return std::nullopt;
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        // Rejects overlong forms, values past 0x10FFFF and encoded surrogates. For example, C0 80
        // decodes to 0, which is below the two-byte minimum of 0x80.
        static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        // Above the BMP the value splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600,
        // which gives 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

bool isValidAdapterName(std::u16string_view name) {
    // The length counts UTF-16 units, so a character outside the BMP uses two of the 127. Refusing
    // every code below 0x20 keeps the tab separator out of names.
    if (name.empty() || name.size() > maxNameUnits)
        return false;
    for (char16_t c : name)
        if (c < 0x20 || c == 0x7F)
            return false;
    return utf8FromUtf16(name).has_value();
}

std::optional<std::string> encodeAdapterAlias(const AdapterIdentity& identity,
                                              const std::optional<AdapterKeeper>& keeper) {
    if (!isValidAdapterName(identity.pool) || !isValidAdapterName(identity.name))
        return std::nullopt;
    // The dereferences below hold because both names were just validated, and validation includes
    // a successful conversion. For example, pool "Pool", name "Net" and keeper {12, 34, 1000, 5}
    // encode as "wintun", tab, "Pool", tab, "Net", tab, "helper 12 34 1000 5".
    std::string alias(aliasTag);
    alias += separator;
    alias += *utf8FromUtf16(identity.pool);
    alias += separator;
    alias += *utf8FromUtf16(identity.name);
    if (keeper) {
        alias += separator;
        alias += keeperTag;
        alias += std::to_string(keeper->pid) + ' ' + std::to_string(keeper->startTime) + ' ' +
                 std::to_string(keeper->user) + ' ' + std::to_string(keeper->pidNamespace);
    }
    // The limit is checked after building, on UTF-8 bytes. Valid names alone can exceed it, since
    // 127 units of up to three bytes each can reach 381 bytes.
    if (alias.size() > maxAliasBytes)
        return std::nullopt;
    return alias;
}

std::optional<AdapterIdentity> decodeAdapterAlias(std::string_view alias) {
    // Longer than the kernel keeps: not one of ours, and encoding would refuse it.
    if (alias.size() > maxAliasBytes || alias.size() <= aliasTag.size() ||
        alias.substr(0, aliasTag.size()) != aliasTag || alias[aliasTag.size()] != separator)
        return std::nullopt;
    // rest starts after the tag's tab, and its first tab ends the pool.
    std::string_view rest = alias.substr(aliasTag.size() + 1);
    std::size_t split = rest.find(separator);
    if (split == std::string_view::npos)
        return std::nullopt;
    auto pool = utf16FromUtf8(rest.substr(0, split));
    std::string_view nameText = rest.substr(split + 1);
    // A tab after the name means a keeper record follows. A malformed record rejects the whole
    // alias rather than being ignored.
    if (std::size_t record = nameText.find(separator); record != std::string_view::npos) {
        if (!decodeAdapterKeeper(alias))
            return std::nullopt;
        nameText = nameText.substr(0, record);
    }
    auto name = utf16FromUtf8(nameText);
    // The decoded names must pass the same validation as encoding, so an alias holding an empty,
    // overlong or control-character name is refused.
    if (!pool || !name || !isValidAdapterName(*pool) || !isValidAdapterName(*name))
        return std::nullopt;
    return AdapterIdentity{*pool, *name};
}

std::optional<AdapterKeeper> decodeAdapterKeeper(std::string_view alias) {
    if (alias.size() > maxAliasBytes || alias.substr(0, aliasTag.size()) != aliasTag)
        return std::nullopt;
    // The record follows the third tab: neither name holds one.
    std::size_t at = alias.size();
    // Scans for the third tab. With fewer than three tabs, at stays at the end, the record is
    // empty and the tag test below fails.
    for (int tabs = 0, i = 0; i < static_cast<int>(alias.size()); ++i)
        if (alias[i] == separator && ++tabs == 3) {
            at = static_cast<std::size_t>(i) + 1;
            break;
        }
    std::string_view record = alias.substr(std::min(at, alias.size()));
    if (record.substr(0, keeperTag.size()) != keeperTag)
        return std::nullopt;
    record.remove_prefix(keeperTag.size());
    std::uint64_t fields[4] = {};
    const char* next = record.data();
    const char* end = record.data() + record.size();
    // Reads four unsigned decimal fields separated by exactly one space, with nothing after the
    // last. A value past 2^64 - 1 makes from_chars report an error.
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && (next == end || *next++ != ' '))
            return std::nullopt;
        // Digits only: from_chars would also take a sign or leave a space in.
        if (next == end || *next < '0' || *next > '9')
            return std::nullopt;
        auto [stop, error] = std::from_chars(next, end, fields[i]);
        // No leading zeros: a record reads back as it was written.
        if (error != std::errc{} || (*next == '0' && stop - next > 1))
            return std::nullopt;
        next = stop;
    }
    if (next != end)
        return std::nullopt;
    return AdapterKeeper{fields[0], fields[1], fields[2], fields[3]};
}
