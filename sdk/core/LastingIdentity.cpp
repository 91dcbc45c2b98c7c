/*
 * Keeps the core's key pair in per-user slot files (identity-1, identity-2, ...) so that it
 * survives restarts. takeLastingIdentity locks the lowest free slot, and identityInSlot reads that
 * slot's file or replaces it. A file whose text fails identityOfText is renamed aside rather than
 * overwritten. The file format is fixed by identityText, and identityOfText accepts only its exact
 * output. Buffers that held the secret are zeroed once used. When no slot can be used, the core
 * gets a freshIdentity with no lock and an empty path.
 */
#include "sdk/core/LastingIdentity.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace sdk {

namespace {

constexpr std::string_view header = "vaskor-sdk identity 1\nsecret-key ";
constexpr int base64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
// Far more than a well-formed file: anything longer is damaged.
constexpr std::size_t maxFileBytes = 1024;

transport::KeyPair keysOfSecret(const transport::SecretKey& secret) {
    transport::KeyPair keys;
    keys.secretKey = secret;
    // Only the secret is stored on disk; the public half is recomputed here as the Curve25519
    // base-point multiple of the secret.
    crypto_scalarmult_base(keys.publicKey.data(), keys.secretKey.data());
    return keys;
}

// Wipes the bytes of a text that held a secret key.
void wipe(std::string& text) {
    sodium_memzero(text.data(), text.size());
    text.clear();
}

// A free name beside path for a damaged file, which is kept for a person to look at.
std::optional<std::string> keepDamaged(const std::string& path, std::error_code& error) {
    // Tries <path>.damaged-1 up to .damaged-100. A taken name fails with file_exists and moves on
    // to the next number; any other error gives up at once and leaves that error in the caller's
    // error_code.
    for (int n = 1; n <= 100; ++n) {
        const std::string aside = path + ".damaged-" + std::to_string(n);
        if (os::renameWithoutReplacing(path, aside, error))
            return aside;
        if (error != std::errc::file_exists)
            return std::nullopt;
    }
    return std::nullopt;
}

std::string slotPath(const std::string& directory, int slot) {
    return directory + "/identity-" + std::to_string(slot);
}

// The identity kept in the slot whose lock is held: read, or made when
// there is none or it is damaged.
LastingIdentity identityInSlot(const std::string& path, os::FileLock lock,
                               const std::function<void(const std::string&)>& note) {
    std::error_code error;
    std::optional<std::string> text = os::readPrivateFile(path, maxFileBytes, error);
    if (text) {
        std::optional<transport::KeyPair> keys = identityOfText(*text);
        wipe(*text);
        if (keys)
            return LastingIdentity{*keys, std::move(lock), path};
    }
    // Reaching here with text means the read worked but parsing failed. Without text, only a
    // missing file counts as "none yet"; any other read error also moves the file aside.
    if (text || error != std::errc::no_such_file_or_directory) {
        // An oversized file counts as damaged, like unparsable text. Other read errors, such as a
        // permission error, are reported with the system's message instead.
        const bool damaged = text || error == std::errc::file_too_large;
        const std::string what =
            damaged ? std::string("is damaged") : "cannot be read (" + error.message() + ")";
        std::error_code moveError;
        const auto aside = keepDamaged(path, moveError);
        if (!aside) {
            // Never written over: the file stays as it is for a person to see.
            note("the identity in " + path + " " + what + " and cannot be moved aside (" +
                 moveError.message() + "); this run takes a new identity that is not kept");
            return freshIdentity();
        }
        note("the identity in " + path + " " + what + "; it is kept as " + *aside +
             " and a new identity takes its place");
    }
    LastingIdentity identity{transport::KeyPair::generate(), std::move(lock), path};
    std::string made = identityText(identity.keys);
    const bool kept = os::writePrivateFile(path, made, error);
    wipe(made);
    if (!kept) {
        note("cannot keep the new identity in " + path + " (" + error.message() +
             "); it lasts for this run only");
        // When the write fails, the result matches freshIdentity's: no lock and an empty path, so
        // nothing claims the slot for this key.
        identity.lock = {};
        identity.path.clear();
    }
    return identity;
}

} // namespace

LastingIdentity takeLastingIdentity(const std::string& directory,
                                    const std::function<void(const std::string&)>& note) {
    // sodium_init returns 0 or 1 on success (1 when already started), so calling it again here and
    // in freshIdentity is harmless.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    std::string failure;
    if (directory.empty())
        failure = "this user has no configuration folder";
    else if (!os::makePrivateDirectory(directory, failure))
        failure = failure.empty() ? "cannot use " + directory : failure;
    else {
        // A slot whose lock another core holds gives no lock and no error, so the loop tries the
        // next slot. A real locking error stops the search and is reported.
        for (int slot = 1; slot <= maxIdentitySlots; ++slot) {
            const std::string path = slotPath(directory, slot);
            std::error_code error;
            os::FileLock lock = os::FileLock::tryLock(path + ".lock", error);
            if (lock.held())
                return identityInSlot(path, std::move(lock), note);
            if (error) {
                failure = "cannot lock " + path + ".lock: " + error.message();
                break;
            }
        }
        if (failure.empty())
            failure = "every identity in " + directory + " is in use";
    }
    note("no lasting identity (" + failure + "); this run takes a new identity that is not kept");
    return freshIdentity();
}

LastingIdentity freshIdentity() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    return LastingIdentity{transport::KeyPair::generate(), {}, {}};
}

std::string identityText(const transport::KeyPair& keys) {
    // The length from sodium_base64_ENCODED_LEN counts the terminating NUL.
    std::string encoded(sodium_base64_ENCODED_LEN(keys.secretKey.size(), base64Variant), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), keys.secretKey.data(), keys.secretKey.size(),
                      base64Variant);
    // Trims the string back to the characters actually written, dropping that NUL.
    encoded.resize(std::strlen(encoded.c_str()));
    std::string text = std::string(header) + encoded + "\n";
    wipe(encoded);
    return text;
}

// Exactly the form identityText writes: a cut, padded or altered file is damaged.
std::optional<transport::KeyPair> identityOfText(std::string_view text) {
    if (!text.starts_with(header) || !text.ends_with('\n'))
        return std::nullopt;
    // The part between the header and the final newline must be exactly the unpadded base64 of one
    // secret key, with nothing left over after decoding.
    const std::string_view encoded = text.substr(header.size(), text.size() - header.size() - 1);
    transport::SecretKey secret{};
    std::size_t length = 0;
    const char* end = nullptr;
    if (encoded.size() != sodium_base64_ENCODED_LEN(secret.size(), base64Variant) - 1 ||
        sodium_base642bin(secret.data(), secret.size(), encoded.data(), encoded.size(), nullptr,
                          &length, &end, base64Variant) != 0 ||
        length != secret.size() || end != encoded.data() + encoded.size())
        return std::nullopt;
    transport::KeyPair keys = keysOfSecret(secret);
    sodium_memzero(secret.data(), secret.size());
    // Re-encoding and comparing rejects other spellings that decode to the same bytes, such as a
    // last character whose unused low bits differ. Each key therefore has exactly one accepted
    // file.
    std::string canonical = identityText(keys);
    const bool oneSpelling = canonical == text;
    wipe(canonical);
    if (!oneSpelling) {
        sodium_memzero(keys.secretKey.data(), keys.secretKey.size());
        return std::nullopt;
    }
    return keys;
}

std::int64_t userIdOf(const transport::PublicKey& key) {
    std::uint8_t hash[crypto_generichash_BYTES_MIN];
    static constexpr char context[] = "vaskor user id";
    crypto_generichash(hash, sizeof hash, key.data(), key.size(),
                       reinterpret_cast<const unsigned char*>(context), sizeof context - 1);
    std::uint64_t id = 0;
    // Reads the first eight hash bytes as a little-endian number, with hash[0] least significant.
    for (int i = 7; i >= 0; --i)
        id = (id << 8) | hash[i];
    // Clearing the top bit keeps the value positive as an int64. A result of 0 becomes 1, so the
    // id is always at least 1.
    id &= 0x7fffffffffffffffULL;
    return static_cast<std::int64_t>(id == 0 ? 1 : id);
}

} // namespace sdk
