#pragma once

// The user's own lasting files: a private folder in the user's configuration
// directory, files only the user may read that are written whole or not at
// all, and locks that the system drops when the process holding them dies.

#include "sdk/os/Handle.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace sdk::os {

// Where the SDK keeps what outlasts a run, not created: Linux
// $XDG_CONFIG_HOME/vaskor-sdk (when it is an absolute path), else
// ~/.config/vaskor-sdk; Windows %LOCALAPPDATA%/Vaskor SDK (the machine's own
// folder of the user, which a roaming profile does not carry to another PC).
// Empty when the user has no such directory.
std::string configurationDirectory();

// Creates path (and its missing parents) when missing and makes it private:
// Linux mode 0700, Windows an access list of this user alone. False, with a
// text for a person in failure, when it is not a folder of this user.
bool makePrivateDirectory(const std::string& path, std::string& failure);

// The whole file at path, at most maxBytes: nothing with error set when it
// cannot be read (no_such_file_or_directory when it is not there,
// file_too_large past maxBytes).
std::optional<std::string> readPrivateFile(const std::string& path, std::size_t maxBytes,
                                           std::error_code& error);

// Puts bytes at path whole or not at all: a new file that only this user may
// read (0600) beside it, written and flushed to the disk, then renamed over
// path. On failure (a full disk) path is as it was and the new file is gone.
bool writePrivateFile(const std::string& path, std::string_view bytes, std::error_code& error);

// Renames from to to, but never over a file that is there (file_exists).
bool renameWithoutReplacing(const std::string& from, const std::string& to, std::error_code& error);

// A lock on the file at path (created when missing, 0600), held by this
// object alone: a second lock on the same file fails, in this process or
// another, until this one is destroyed or its process ends in any way.
class FileLock {
public:
    FileLock() = default;
    // Without waiting: not held when another holds it (error empty) or the
    // file cannot be had (error set).
    static FileLock tryLock(const std::string& path, std::error_code& error);

    bool held() const { return handle.valid(); }

private:
    explicit FileLock(OwnedHandle handle) : handle(std::move(handle)) {}
    OwnedHandle handle;
};

} // namespace sdk::os
