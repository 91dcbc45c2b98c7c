#pragma once

// Adapters as persistent TUN interfaces whose alias keeps the pool and the
// adapter name. Every operation returns 0 or an errno value.

#include "platform/linux/AdapterAlias.h"
#include "tun/linux/QueueSetup.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class HelperLink;
class UniqueDescriptor;

struct WintunAdapterRecord {
    AdapterIdentity identity;
    std::string interfaceName;
    std::uint32_t index = 0;
    // Set when the adapter helper created the interface for this process,
    // which holds no CAP_NET_ADMIN: every change to the interface goes through
    // it, and the interface goes when the last record of it is freed.
    std::shared_ptr<HelperLink> helper;
};

// Creates the interface itself when this thread holds CAP_NET_ADMIN, a
// persistent one; else has the adapter helper create it.
int createAdapter(const AdapterIdentity& identity, std::unique_ptr<WintunAdapterRecord>& created);

// How the adapter helper makes the interfaces it hands over: every name
// begins with its prefix, and the alias names the helper that keeps it.
struct QueueCreation {
    std::string_view namePrefix;
    std::optional<AdapterKeeper> keeper;
};

// Creates the interface attached to queue and not persistent: it lives while
// its queue is open. Needs CAP_NET_ADMIN. The descriptor is made here alone,
// with tunInterfaceFlags().
int createAdapterQueue(const AdapterIdentity& identity, UniqueDescriptor& queue,
                       std::unique_ptr<WintunAdapterRecord>& created,
                       const QueueCreation& how = {});

// Our adapters in the calling thread's network namespace, of every pool.
int listAdapters(std::vector<WintunAdapterRecord>& adapters);

// ENODEV when the record's interface is gone or is no longer this adapter.
int checkAdapter(const WintunAdapterRecord& adapter);

// Without forceCloseSessions, fails with EBUSY while a session is attached.
int deleteAdapter(const WintunAdapterRecord& adapter, bool forceCloseSessions);

// The name the interface's alias holds now (another handle may have renamed it).
int readAdapterName(const WintunAdapterRecord& adapter, std::u16string& name);

int renameAdapter(WintunAdapterRecord& adapter, const std::u16string& name);
