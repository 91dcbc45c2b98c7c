// The adapter entry points: creation, lookup, names and deletion.

#include "interfaces/WintunExports.h"
#include "tun/linux/Adapters.h"
#include "tun/linux/Logger.h"

#include "platform/linux/InterfaceLuid.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

// The caller's NUL-terminated name, read no further than Wintun's limit.
std::optional<std::u16string> nameArgument(const WintunWchar* text) {
    // A null pointer is rejected like an invalid name.
    if (text == nullptr)
        return std::nullopt;
    std::u16string name;
    // Reads at most wintunMaxAdapterName units, and a name with no NUL inside that limit is
    // rejected, not cut short.
    for (std::uint32_t i = 0; i < wintunMaxAdapterName; ++i) {
        if (text[i] == u'\0')
            return isValidAdapterName(name) ? std::optional(name) : std::nullopt;
        name += text[i];
    }
    return std::nullopt;
}

// The pool and adapter names of a call, or nothing (logged) when either is invalid.
std::optional<AdapterIdentity> identityArgument(const WintunWchar* pool, const WintunWchar* name) {
    // Both names are parsed first, so either one being bad gives a single log line.
    auto poolName = nameArgument(pool);
    auto adapterName = nameArgument(name);
    if (!poolName || !adapterName) {
        logFailure("Invalid pool or adapter name", EINVAL);
        return std::nullopt;
    }
    return AdapterIdentity{*poolName, *adapterName};
}

// Runs an entry point's body; no C++ exception crosses the C interface.
template <class Result, class Body> Result guarded(Result failed, Body&& body) {
    try {
        return body();
    } catch (...) {
        logFailure("Out of memory", ENOMEM);
        return failed;
    }
}

// The heap copy becomes the caller's handle, released by WintunFreeAdapter.
WintunAdapterRecord* copyOf(const WintunAdapterRecord& adapter) {
    return new WintunAdapterRecord(adapter);
}

} // namespace

extern "C" {

WintunAdapterHandle WintunCreateAdapter(const WintunWchar* pool, const WintunWchar* name,
                                        const WintunGuid* /*requestedGuid*/,
                                        WintunBool* /*rebootRequired*/) {
    // The requested GUID names the adapter's instance on Windows; Linux has none.
    return guarded<WintunAdapterHandle>(nullptr, [&]() -> WintunAdapterHandle {
        const std::optional<AdapterIdentity> identity = identityArgument(pool, name);
        if (!identity)
            return nullptr;
        std::unique_ptr<WintunAdapterRecord> created;
        if (int rc = createAdapter(*identity, created); rc != 0) {
            logFailure("Failed to create adapter", rc);
            return nullptr;
        }
        // Ownership passes to the caller, who frees the handle with WintunFreeAdapter.
        return created.release();
    });
}

// Finds the adapter by listing every adapter and matching pool and name together, then returns a
// heap copy of the match.
WintunAdapterHandle WintunOpenAdapter(const WintunWchar* pool, const WintunWchar* name) {
    return guarded<WintunAdapterHandle>(nullptr, [&]() -> WintunAdapterHandle {
        const std::optional<AdapterIdentity> identity = identityArgument(pool, name);
        if (!identity)
            return nullptr;
        std::vector<WintunAdapterRecord> adapters;
        if (int rc = listAdapters(adapters); rc != 0) {
            logFailure("Failed to list adapters", rc);
            return nullptr;
        }
        auto found = std::find_if(adapters.begin(), adapters.end(), [&](const auto& adapter) {
            return adapter.identity == *identity;
        });
        if (found == adapters.end()) {
            errno = ENOENT; // not worth a log line: looking is how callers find out
            return nullptr;
        }
        return copyOf(*found);
    });
}

// A callback returning zero stops the walk early, and the call still returns 1.
WintunBool WintunEnumAdapters(const WintunWchar* pool, WintunEnumCallback callback,
                              WintunLParam param) {
    return guarded<WintunBool>(0, [&]() -> WintunBool {
        auto poolName = nameArgument(pool);
        if (!poolName || callback == nullptr) {
            logFailure("Invalid pool or callback", EINVAL);
            return 0;
        }
        std::vector<WintunAdapterRecord> adapters;
        if (int rc = listAdapters(adapters); rc != 0) {
            logFailure("Failed to list adapters", rc);
            return 0;
        }
        for (auto& adapter : adapters) {
            // The handle lives for the length of the callback, as in Wintun.
            if (adapter.identity.pool == *poolName && !callback(&adapter, param))
                break;
        }
        return 1;
    });
}

// The handle was allocated with new by create or open, so delete releases it; deleting the adapter
// does not.
void WintunFreeAdapter(WintunAdapterHandle adapter) {
    delete adapter;
}

// Deletion leaves the handle allocated; the caller must still free it.
WintunBool WintunDeleteAdapter(WintunAdapterHandle adapter, WintunBool forceCloseSessions,
                               WintunBool* /*rebootRequired*/) {
    return guarded<WintunBool>(0, [&]() -> WintunBool {
        if (adapter == nullptr) {
            logFailure("Invalid adapter", EINVAL);
            return 0;
        }
        if (int rc = deleteAdapter(*adapter, forceCloseSessions != 0); rc != 0) {
            logFailure("Failed to delete adapter", rc);
            return 0;
        }
        return 1;
    });
}

// Deletes every adapter in the pool with sessions force-closed, keeps going after a failure, and
// sets errno from the last logged failure.
WintunBool WintunDeletePoolDriver(const WintunWchar* pool, WintunBool* /*rebootRequired*/) {
    // The TUN driver belongs to the kernel; what the pool owns is its adapters.
    return guarded<WintunBool>(0, [&]() -> WintunBool {
        auto poolName = nameArgument(pool);
        if (!poolName) {
            logFailure("Invalid pool name", EINVAL);
            return 0;
        }
        std::vector<WintunAdapterRecord> adapters;
        if (int rc = listAdapters(adapters); rc != 0) {
            logFailure("Failed to list adapters", rc);
            return 0;
        }
        int failure = 0;
        for (const auto& adapter : adapters)
            if (adapter.identity.pool == *poolName)
                if (int rc = deleteAdapter(adapter, true); rc != 0)
                    failure = logFailure("Failed to delete adapter", rc);
        if (failure != 0) {
            errno = failure;
            return 0;
        }
        return 1;
    });
}

// Does nothing when either pointer is null; the LUID is derived from the interface index.
void WintunGetAdapterLUID(WintunAdapterHandle adapter, WintunLuid* luid) {
    if (adapter != nullptr && luid != nullptr)
        *luid = luidFromInterfaceIndex(adapter->index);
}

// The name is read from the interface's alias each time, so a rename made through another handle
// shows here; the buffer must hold the name plus its terminator.
WintunBool WintunGetAdapterName(WintunAdapterHandle adapter, WintunWchar* name) {
    return guarded<WintunBool>(0, [&]() -> WintunBool {
        if (adapter == nullptr || name == nullptr) {
            logFailure("Invalid adapter or buffer", EINVAL);
            return 0;
        }
        std::u16string current;
        if (int rc = readAdapterName(*adapter, current); rc != 0) {
            logFailure("Failed to read adapter name", rc);
            return 0;
        }
        std::copy(current.begin(), current.end(), name); // at most 127 units
        name[current.size()] = u'\0';
        return 1;
    });
}

// An invalid name is rejected before the adapter is looked at.
WintunBool WintunSetAdapterName(WintunAdapterHandle adapter, const WintunWchar* name) {
    return guarded<WintunBool>(0, [&]() -> WintunBool {
        auto newName = nameArgument(name);
        if (adapter == nullptr || !newName) {
            logFailure("Invalid adapter or name", EINVAL);
            return 0;
        }
        if (int rc = renameAdapter(*adapter, *newName); rc != 0) {
            logFailure("Failed to set adapter name", rc);
            return 0;
        }
        return 1;
    });
}

WintunDword WintunGetRunningDriverVersion(void) {
    // The kernel's TUN driver: its module version ("1.6" gives 0x00010006)
    // where it has one, else 1.0 while the driver answers at all.
    struct stat device {};
    // Without the device node the driver counts as absent, and 0 is returned.
    if (stat("/dev/net/tun", &device) != 0) {
        logFailure("TUN driver not available", errno);
        return 0;
    }
    std::ifstream versionFile("/sys/module/tun/version");
    unsigned major = 0, minor = 0;
    char dot = 0;
    // A missing or unparsable version file, or a separator other than a dot, falls through to 1.0.
    if (versionFile >> major >> dot >> minor && dot == '.')
        return (major << 16) | (minor & 0xFFFF);
    return 0x00010000;
}

void WintunSetLogger(WintunLoggerCallback callback) {
    setLogger(callback);
}

} // extern "C"
