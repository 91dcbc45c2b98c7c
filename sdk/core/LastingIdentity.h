#pragma once

// The user's lasting identity: the core's key pair, made on the first run and
// kept in the user's configuration directory, so that the user id and the
// peer id derived from it stay the same from run to run. The file holds the
// secret key alone, nothing else of the user.
//
// Each core holds its identity while it runs: several cores of one user at
// once take slots of their own (identity-1, identity-2, ...), each the lowest
// one free, so that a core started again gets its own back when it can.

#include "sdk/os/LastingFiles.h"
#include "sdk/transport/Keys.h"

#include <cstdint>
#include <functional>
#include <string>

namespace sdk {

struct LastingIdentity {
    transport::KeyPair keys;
    // Held until the core ends; not held for an identity kept nowhere.
    os::FileLock lock;
    std::string path; // the file, or empty when kept nowhere
};

// At most this many cores of one user keep an identity at once; more take a
// new one each run.
inline constexpr int maxIdentitySlots = 64;

// The identity of the lowest free slot in directory, made when there is none
// yet. A line for a person goes to note when the file is damaged (kept beside
// it as <file>.damaged-<n>; a new identity takes its place) or when nothing
// can be kept (a new identity lasts for this run only).
LastingIdentity takeLastingIdentity(const std::string& directory,
                                    const std::function<void(const std::string&)>& note);

// A new identity for this core alone, kept nowhere.
LastingIdentity freshIdentity();

// What an identity file holds, and the reverse (nothing for anything else).
std::string identityText(const transport::KeyPair& keys);
std::optional<transport::KeyPair> identityOfText(std::string_view text);

// The user id that goes with a public key: positive, 63 bits of its hash.
std::int64_t userIdOf(const transport::PublicKey& key);

} // namespace sdk
