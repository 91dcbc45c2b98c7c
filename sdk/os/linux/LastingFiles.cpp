/*
 * Implements the user's lasting files on Linux through POSIX calls, reporting failures as errno
 * wrapped in a std::error_code. The configuration folder comes from XDG_CONFIG_HOME or the home
 * directory and is made private with mode 0700. Reads refuse symlinks and are bounded by a size
 * limit. Writes go to a fresh sibling file that is flushed, renamed over the target, and then
 * followed by a flush of the folder. Locks are flock locks held through an OwnedHandle, so closing
 * the handle or ending the process releases them.
 */
#include "sdk/os/LastingFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace sdk::os {

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::string homeDirectory() {
    // Only an absolute HOME is used; otherwise the password entry is read. A 16384-byte buffer
    // that is too small makes getpwuid_r fail, giving an empty result.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

// The parent folder of path, or "." for a bare name.
std::string parentOf(const std::string& path) {
    // For example "a/b/c" gives "a/b", and "/a" gives "/".
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename reaches the disk too.
void syncFolder(const std::string& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    ::fsync(descriptor);
    ::close(descriptor);
}

bool writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes would loop forever, so it is reported as ENOSPC, giving the
        // caller's lastError a cause.
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

std::string configurationDirectory() {
    // A relative XDG_CONFIG_HOME is ignored, not resolved.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return std::string(config) + "/vaskor-sdk";
    const std::string home = homeDirectory();
    return home.empty() ? std::string() : home + "/.config/vaskor-sdk";
}

bool makePrivateDirectory(const std::string& path, std::string& failure) {
    // The parents as the base directory rules ask (0700), where missing.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        failure = "cannot create the folder " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        failure = path + " is not a folder";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        failure = "the folder " + path + " belongs to another user";
        return false;
    }
    // chmod runs only when group or other bits are set, so a folder that is already private is
    // left untouched.
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        failure = "cannot make the folder " + path + " private: " + std::strerror(errno);
        return false;
    }
    return true;
}

std::optional<std::string> readPrivateFile(const std::string& path, std::size_t maxBytes,
                                           std::error_code& error) {
    error.clear();
    // O_NOFOLLOW makes a symlink at the final name fail instead of being read.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        error = lastError();
        return std::nullopt;
    }
    std::optional<std::string> content;
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        error = lastError();
    } else if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
    } else if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        error = std::make_error_code(std::errc::file_too_large);
    } else {
        // A file others could read is made private again: the key stays ours
        // from now on, whatever it was before.
        if ((info.st_mode & 077) != 0)
            ::fchmod(descriptor, 0600);
        // One byte more than allowed is read, so a file that grew after fstat shows up as filled >
        // maxBytes. With maxBytes 4096, a 4097th byte gives file_too_large.
        std::string bytes(maxBytes + 1, '\0');
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const ssize_t got = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got < 0)
                    error = lastError();
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        if (!error && filled > maxBytes)
            error = std::make_error_code(std::errc::file_too_large);
        // Content is returned only with no error; a failed read yields nothing.
        if (!error) {
            bytes.resize(filled);
            content = std::move(bytes);
        }
    }
    ::close(descriptor);
    return content;
}

bool writePrivateFile(const std::string& path, std::string_view bytes, std::error_code& error) {
    error.clear();
    std::random_device random;
    const std::string fresh =
        path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(random() & 0xffffff);
    const int descriptor =
        ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        error = lastError();
        return false;
    }
    // fsync comes before rename, so the new name never points at data still unwritten.
    const bool written = writeAll(descriptor, bytes) && ::fsync(descriptor) == 0;
    if (!written)
        error = lastError();
    // A close error is recorded only when the write succeeded, so the first failure stays in
    // error.
    if (::close(descriptor) != 0 && written)
        error = lastError();
    if (!error && ::rename(fresh.c_str(), path.c_str()) != 0)
        error = lastError();
    // On any failure the temporary file is removed and path is left as it was.
    if (error) {
        ::unlink(fresh.c_str());
        return false;
    }
    // The folder flush makes the rename itself durable; its failure is not reported.
    syncFolder(parentOf(path));
    return true;
}

bool renameWithoutReplacing(const std::string& from, const std::string& to,
                            std::error_code& error) {
    error.clear();
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only EINVAL or ENOSYS, meaning RENAME_NOREPLACE is unavailable, lead to the fallback; other
    // errors, including file_exists, are returned.
    if (errno != EINVAL && errno != ENOSYS) {
        error = lastError();
        return false;
    }
    // A file system without it: a second name, then the first one goes.
    if (::link(from.c_str(), to.c_str()) != 0 || ::unlink(from.c_str()) != 0) {
        error = lastError();
        return false;
    }
    return true;
}

// flock belongs to the open file, not the process: two cores of one process
// exclude each other as two processes do.
FileLock FileLock::tryLock(const std::string& path, std::error_code& error) {
    error.clear();
    OwnedHandle file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) {
        error = lastError();
        return {};
    }
    // LOCK_NB returns EWOULDBLOCK when another holder exists, giving an unheld lock with error
    // left empty; EINTR retries.
    while (::flock(static_cast<int>(file.get()), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            error = lastError();
        return {};
    }
    return FileLock(std::move(file));
}

} // namespace sdk::os
