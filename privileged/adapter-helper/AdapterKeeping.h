#pragma once

// The adapters the helper hands over must not outlive the helper: the user it
// serves holds the queue's descriptor and may make the interface persistent,
// or kill the helper (it runs as that user). Each adapter's alias names its
// helper (AdapterAlias.h); every helper, as it starts, removes the adapters
// whose helper is gone, and counts the ones each user holds.

#include "platform/linux/AdapterAlias.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Every interface the helper makes begins with this, a prefix no system
// service expects ("docker0", "eth0", "wg0" are never ours to take).
constexpr std::string_view helperNamePrefix = "vk-";

// Adapters one user may hold at once, through as many helpers.
constexpr std::size_t adaptersPerUser = 4;

// This process as the keeper of the adapter it makes.
AdapterKeeper thisKeeper();

// False only when the keeper is known to be gone: no process of that pid, or
// one started at another time. A keeper of another pid namespace cannot be
// judged from here and counts as alive.
bool keeperAlive(const AdapterKeeper& keeper);

// Removes every adapter of ours (a TUN interface whose name has our prefix
// and whose alias names a keeper) whose keeper is gone. Returns how many.
std::size_t removeOrphanedAdapters();

// The live adapters whose keeper serves this user.
std::size_t adaptersOfUser(std::uint64_t user);
