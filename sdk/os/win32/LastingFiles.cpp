/*
 * Gives the per-user configuration folder and private folders, reads and atomically replaces
 * private files, renames without overwriting, and takes an exclusive lock on a file. Handles are
 * held by a local owner that closes them on every return path. Creation calls build security
 * attributes first and fail if those cannot be made. System failures come back as std::error_code
 * via lastError, or as failure text for folders. writePrivateFile writes, flushes and closes a
 * uniquely named sibling file before one replacing move, so readers see either the old or the
 * whole new content.
 */
#include "sdk/os/LastingFiles.h"

#include "sdk/os/win32/Security.h"
#include "sdk/os/win32/Text.h"

#include <windows.h>

#include <random>

namespace sdk::os {

namespace {

// Must run right after the failing call, before anything else can change the thread's last error.
std::error_code lastError() {
    return win32::genericError(GetLastError());
}

// Owns one HANDLE and closes it when destroyed unless it is INVALID_HANDLE_VALUE; copying is
// deleted so no handle is closed twice.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle(handle) {}
    ~FileHandle() {
        if (valid())
            CloseHandle(handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    bool valid() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle; }
    // Closes now; false when the close itself failed.
    bool close() {
        const bool closed = CloseHandle(handle) != 0;
        // Marked invalid whether or not the close succeeded, so the destructor never closes it
        // again.
        handle = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle;
};

} // namespace

std::string configurationDirectory() {
    // 32768 wide characters is the largest environment value the system allows, so any value fits.
    wchar_t value[32768] = {};
    const DWORD length =
        GetEnvironmentVariableW(L"LOCALAPPDATA", value, sizeof value / sizeof value[0]);
    // A result as large as the buffer is the size the value would need, not a length; both that
    // and zero yield an empty string.
    if (length == 0 || length >= sizeof value / sizeof value[0])
        return {};
    return win32::withForwardSlashes(win32::utf8Of(value, length)) + "/Vaskor SDK";
}

// Made with this user's own protected list; one found there must already
// let in nobody else, as the control folder must.
bool makePrivateDirectory(const std::string& path, std::string& failure) {
    win32::PrivateAttributes attributes(true);
    if (!attributes.get()) {
        failure = "cannot tell who this user is, to make the folder " + path;
        return false;
    }
    const std::wstring wide = win32::wideOf(path);
    // An existing entry is accepted here and then checked, since it may not have been made by this
    // call.
    if (!CreateDirectoryW(wide.c_str(), attributes.get()) &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
        failure = "cannot create the folder " + path + ": " + win32::errorText(GetLastError());
        return false;
    }
    const DWORD kind = GetFileAttributesW(wide.c_str());
    // Reparse points are refused so that a link cannot stand in for the folder and lead elsewhere.
    if (kind == INVALID_FILE_ATTRIBUTES || !(kind & FILE_ATTRIBUTE_DIRECTORY) ||
        (kind & FILE_ATTRIBUTE_REPARSE_POINT)) {
        failure = path + " is not a folder";
        return false;
    }
    if (!win32::pathOwnedByThisUserAlone(wide)) {
        failure = "the folder " + path + " is not this user's alone";
        return false;
    }
    return true;
}

std::optional<std::string> readPrivateFile(const std::string& path, std::size_t maxBytes,
                                           std::error_code& error) {
    error.clear();
    // Only other readers may share the handle, so no writer can change the file while it is read.
    FileHandle file(CreateFileW(win32::wideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        error = lastError();
        return std::nullopt;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        error = lastError();
        return std::nullopt;
    }
    // The limit is checked before allocating: with maxBytes 4096, a 5000 byte file fails as
    // file_too_large without reading.
    if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        error = std::make_error_code(std::errc::file_too_large);
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled),
                      &got, nullptr)) {
            error = lastError();
            return std::nullopt;
        }
        // Zero bytes means the file ended early, having shrunk after its size was taken; the
        // string is cut to what was read.
        if (got == 0)
            break;
        filled += got;
    }
    bytes.resize(filled);
    return bytes;
}

bool writePrivateFile(const std::string& path, std::string_view bytes, std::error_code& error) {
    error.clear();
    win32::PrivateAttributes attributes(false);
    if (!attributes.get()) {
        error = std::make_error_code(std::errc::permission_denied);
        return false;
    }
    std::random_device random;
    // The process id and 24 random bits make the temporary name unique, so CREATE_NEW does not
    // meet another writer's file.
    const std::wstring fresh =
        win32::wideOf(path + ".new-" + std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(random() & 0xffffff));
    FileHandle file(CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, attributes.get(), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        error = lastError();
        return false;
    }
    DWORD written = 0;
    const bool whole =
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size() && FlushFileBuffers(file.get());
    if (!whole) {
        error = lastError();
        if (GetLastError() == ERROR_SUCCESS) // a short write
            error = std::make_error_code(std::errc::no_space_on_device);
    }
    // A failed close only replaces the error when the write had succeeded, so the first failure is
    // kept.
    if (!file.close() && whole)
        error = lastError();
    // The move replaces the target in one step and returns only once it is written through to
    // disk.
    if (!error && !MoveFileExW(fresh.c_str(), win32::wideOf(path).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = lastError();
    if (error) {
        // On any failure the temporary file is removed, and the target keeps its old content.
        DeleteFileW(fresh.c_str());
        return false;
    }
    return true;
}

bool renameWithoutReplacing(const std::string& from, const std::string& to,
                            std::error_code& error) {
    error.clear();
    // With no flags the move fails when `to` exists, instead of overwriting it.
    if (MoveFileExW(win32::wideOf(from).c_str(), win32::wideOf(to).c_str(), 0))
        return true;
    error = lastError();
    return false;
}

// A byte range lock of the handle: a second handle to the file, in this
// process or another, cannot take it; the system drops it with the handle.
FileLock FileLock::tryLock(const std::string& path, std::error_code& error) {
    error.clear();
    win32::PrivateAttributes attributes(false);
    // OPEN_ALWAYS creates the lock file if it is missing; sharing read and write lets other
    // openers get a handle, so only the byte lock decides who holds it.
    HANDLE file = CreateFileW(win32::wideOf(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, attributes.get(), OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = lastError();
        return {};
    }
    OwnedHandle owned(reinterpret_cast<Handle>(file));
    OVERLAPPED whole{};
    // Locks one byte at offset zero, the offset given by the zeroed OVERLAPPED, without waiting.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        // Another holder of the lock returns an empty lock with the error left clear; any other
        // failure also sets the error.
        if (GetLastError() != ERROR_LOCK_VIOLATION && GetLastError() != ERROR_IO_PENDING)
            error = lastError();
        return {};
    }
    return FileLock(std::move(owned));
}

} // namespace sdk::os
