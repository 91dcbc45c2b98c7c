/*
 * Checks two pure conversions used for Linux adapters: turning a UTF-16 adapter name plus an
 * attempt number into a kernel interface name, and packing an adapter's pool and name (optionally
 * followed by a helper record) into one tab-separated alias string and back. Each test walks a
 * table of cases. The naming cases compare exact strings. The alias cases check that encoding
 * round-trips, that an alias stays within 255 bytes, and that decoding refuses every string the
 * encoder could not have produced.
 */
#include "platform/linux/AdapterAlias.h"
#include "tun/linux/InterfaceName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row: the UTF-16 adapter name, the attempt number (0 adds no suffix) and the exact interface
// name expected.
struct NameCase {
    std::u16string adapterName;
    unsigned attempt;
    std::string interfaceName;
};

// Per the cases, each character other than ASCII letters, digits, '_', '.' and '-' becomes one
// '-'; é, the space and the emoji each give a single '-'. The result is cut to 15 bytes
// ("A-very-long-ada"). A nonzero attempt takes the last places: "A-very-long-" plus "-12" is 15.
// Names that end up empty or ".." fall back to "wintun".
TEST(InterfaceName, DerivesALinuxNameFromTheAdapterName) {
    const NameCase cases[] = {
        {u"Orvanti VPN", 0, "Orvanti-VPN"},
        {u"Orvanti VPN", 3, "Orvanti-VPN-3"},
        {u"A very long adapter name", 0, "A-very-long-ada"},
        {u"A very long adapter name", 12, "A-very-long--12"},
        {u"tab\tand/slash:colon", 0, "tab-and-slash-c"},
        {u"caf\u00e9 \U0001F600", 0, "caf---"},
        {u"..", 0, "wintun"},
        {u"", 0, "wintun"},
        {u"keep_these.-", 0, "keep_these.-"},
    };
    // The streamed expected name identifies which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(interfaceNameFor(c.adapterName, c.attempt), c.interfaceName) << c.interfaceName;
}

// The adapter helper's names all begin with its prefix, which is never cut.
TEST(InterfaceName, APrefixComesFirstAndTheNameMakesRoom) {
    // The prefix is kept whole and the name is shortened to fit beside it and the suffix. For
    // example, "vk-" (3) + "Orvanti-VP" (10) + "-1" (2) makes 15; without a suffix,
    // "vk-Orvanti-VPN" is 14 and fits whole.
    const NameCase cases[] = {
        {u"Orvanti VPN", 0, "vk-Orvanti-VPN"},
        {u"Orvanti VPN", 1, "vk-Orvanti-VP-1"},
        {u"Orvanti VPN", 12, "vk-Orvanti-V-12"},
        {u"docker0", 0, "vk-docker0"},
        {u"A very long adapter name", 0, "vk-A-very-long-"},
        {u"", 0, "vk-wintun"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(interfaceNameFor(c.adapterName, c.attempt, "vk-"), c.interfaceName)
            << c.interfaceName;
}

// A 127-unit name is the longest accepted; the refusal test shows 128 is turned down.
TEST(AdapterAlias, KeepsThePoolAndTheExactName) {
    const AdapterIdentity identities[] = {
        {u"Orvanti VPN", u"Orvanti VPN"},
        {u"pool", u"caf\u00e9 \U0001F600 \u4e2d\u6587"},
        {u"p", std::u16string(127, u'n')},
    };
    for (const auto& identity : identities) {
        // Encoding yields an optional, which is empty when the identity cannot be stored.
        auto alias = encodeAdapterAlias(identity);
        ASSERT_TRUE(alias);
        EXPECT_LE(alias->size(), 255u);
        EXPECT_EQ(decodeAdapterAlias(*alias), identity);
    }
    // Exact layout: the word "wintun", then the pool, then the name, separated by single tabs.
    EXPECT_EQ(*encodeAdapterAlias({u"Orvanti VPN", u"Orvanti VPN"}),
              "wintun\tOrvanti VPN\tOrvanti VPN");
}

// The helper that keeps an adapter is recorded after the names; the names
// read as before, and a record that does not read back exactly is no alias of ours.
TEST(AdapterAlias, KeepsTheRecordOfTheHelperThatKeepsTheAdapter) {
    const AdapterIdentity identity{u"Orvanti VPN", u"Orvanti VPN"};
    // The four numbers are only round-tripped here; the test gives them no meaning.
    const AdapterKeeper keeper{4242, 987654321, 1000, 4026531836};
    const auto alias = encodeAdapterAlias(identity, keeper);
    ASSERT_TRUE(alias);
    // The record is appended as a fourth field: "helper" and four decimal numbers, separated by
    // single spaces.
    EXPECT_EQ(*alias, "wintun\tOrvanti VPN\tOrvanti VPN\thelper 4242 987654321 1000 4026531836");
    // The identity still decodes with the record present, so readers of names need not know about
    // it.
    EXPECT_EQ(decodeAdapterAlias(*alias), identity);
    EXPECT_EQ(decodeAdapterKeeper(*alias), keeper);
    // An alias without a record gives no keeper, but it still decodes as an identity.
    EXPECT_FALSE(decodeAdapterKeeper(*encodeAdapterAlias(identity))) << "no record";
    // Refused records: three or five numbers, a leading zero, a sign, a double space, a trailing
    // space, 2^64 (past 64 bits), the wrong keyword, and a trailing field.
    const char* const refused[] = {
        "wintun\tp\tn\thelper 1 2 3",    "wintun\tp\tn\thelper 1 2 3 4 5",
        "wintun\tp\tn\thelper 01 2 3 4", "wintun\tp\tn\thelper -1 2 3 4",
        "wintun\tp\tn\thelper +1 2 3 4", "wintun\tp\tn\thelper 1  2 3 4",
        "wintun\tp\tn\thelper 1 2 3 4 ", "wintun\tp\tn\thelper 1 2 3 18446744073709551616",
        "wintun\tp\tn\tkeeper 1 2 3 4",  "wintun\tp\tn\thelper 1 2 3 4\tmore",
    };
    for (const char* alias : refused) {
        // Both decoders refuse, so a bad record makes the whole alias not ours, not merely
        // keeperless.
        EXPECT_FALSE(decodeAdapterKeeper(alias)) << alias;
        EXPECT_FALSE(decodeAdapterAlias(alias)) << alias;
    }
}

// Refused identities: an empty pool or name, a 128-unit name, a tab (the separator), a lone
// surrogate that has no UTF-8 form, and a pool of 100 three-byte UTF-8 characters (300 bytes, over
// 255).
TEST(AdapterAlias, RefusesNamesItCannotKeep) {
    const AdapterIdentity refused[] = {
        {u"", u"name"},
        {u"pool", u""},
        {u"pool", std::u16string(128, u'n')},
        {u"pool", u"with\ttab"},
        {u"pool", u"lone \xD800 surrogate"},
        {std::u16string(100, u'\u4e2d'), u"too long in UTF-8"},
    };
    for (const auto& identity : refused)
        EXPECT_FALSE(encodeAdapterAlias(identity));
}

TEST(AdapterAlias, IgnoresAliasesThatAreNotOurs) {
    // Refused aliases: missing fields, an empty pool, a fourth field that is not a helper record,
    // and 0xC3 followed by 'o', which is not valid UTF-8.
    for (const char* alias : {"", "wintun", "wintun\tpool", "my uplink", "wintun\t\tname",
                              "wintun\tpool\tname\textra", "wintun\tpo\xC3ol\tname"})
        EXPECT_FALSE(decodeAdapterAlias(alias)) << alias;
    // Two names each short enough, together longer than an alias holds
    // (found by the fuzzer: it decoded, but would never encode again).
    const std::string tooLong = "wintun\t" + std::string(127, 'p') + "\t" + std::string(126, 'n');
    EXPECT_GT(tooLong.size(), 255u);
    EXPECT_FALSE(decodeAdapterAlias(tooLong));
}

} // namespace
