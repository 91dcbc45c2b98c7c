/*
 * Manages TUN interfaces that stand for adapters, keeping each adapter's pool and name in the
 * interface alias. A link counts as an adapter only when its kind is "tun" and its alias decodes
 * to an identity. Creation picks a free interface name, attaches with TUNSETIFF exclusively and
 * sets the alias; createAdapter then makes the interface persistent, or hands the work to
 * HelperLink when the process lacks network admin. Delete and rename first re-read the link by
 * index to confirm it is still the adapter the record describes.
 */
#include "tun/linux/Adapters.h"

#include "platform/linux/Netlink.h"
#include "tun/linux/HelperLink.h"
#include "tun/linux/InterfaceName.h"
#include "tun/linux/UniqueDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netlink/route/link.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Candidate names tried before creation gives up with EEXIST.
constexpr unsigned maxNameAttempts = 100;

// Changes the alias of the link with this index through changeLink.
int setAlias(std::uint32_t index, const std::string& alias) {
    return changeLink(index,
                      [&](rtnl_link& changes) { rtnl_link_set_ifalias(&changes, alias.c_str()); });
}

// Attaches a probe to the interface: EBUSY when a session holds it.
int probeAttach(const std::string& interfaceName) {
    // Without IFF_TUN_EXCL, so attaching to the existing interface is allowed; the descriptor
    // closes on return, detaching the probe again.
    UniqueDescriptor tun(open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (tun.get() < 0)
        return errno;
    ifreq request{};
    // The request is zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
    // terminated.
    std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
    request.ifr_flags = static_cast<short>(tunInterfaceFlags());
    return ioctl(tun.get(), TUNSETIFF, &request) < 0 ? errno : 0;
}

} // namespace

// On success hands back the attached descriptor and a record; the interface lasts only while that
// descriptor is open unless it is made persistent, and both outputs are left untouched on failure.
int createAdapterQueue(const AdapterIdentity& identity, UniqueDescriptor& queue,
                       std::unique_ptr<WintunAdapterRecord>& created, const QueueCreation& how) {
    auto alias = encodeAdapterAlias(identity, how.keeper);
    if (!alias)
        return EINVAL;
    std::vector<LinkSummary> links;
    if (int rc = listLinks(links); rc != 0)
        return rc;
    // Checked against a snapshot from listLinks; a name taken afterwards is caught by
    // IFF_TUN_EXCL.
    auto taken = [&](const std::string& name) {
        return std::any_of(links.begin(), links.end(),
                           [&](const LinkSummary& link) { return link.name == name; });
    };
    std::string interfaceName;
    // Attempts 0 through 99 each give interfaceNameFor a new index, and the first candidate not
    // taken wins.
    for (unsigned attempt = 0; attempt < maxNameAttempts && interfaceName.empty(); ++attempt)
        if (std::string candidate = interfaceNameFor(identity.name, attempt, how.namePrefix);
            !taken(candidate))
            interfaceName = candidate;
    if (interfaceName.empty())
        return EEXIST;

    UniqueDescriptor tun(open("/dev/net/tun", O_RDWR | O_CLOEXEC));
    if (tun.get() < 0)
        return errno;
    ifreq request{};
    std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
    // IFF_TUN_EXCL: never attach to an interface that appeared meanwhile.
    request.ifr_flags = static_cast<short>(tunInterfaceFlags() | IFF_TUN_EXCL);
    if (ioctl(tun.get(), TUNSETIFF, &request) < 0)
        return errno;
    // The index is looked up by the name as it stands in the request after the ioctl.
    std::uint32_t index = if_nametoindex(request.ifr_name);
    if (index == 0)
        return errno;
    if (int rc = setAlias(index, *alias); rc != 0)
        return rc; // not persistent: the interface goes with the descriptor
    created = std::make_unique<WintunAdapterRecord>(
        WintunAdapterRecord{identity, std::string(request.ifr_name), index, nullptr});
    queue = std::move(tun);
    return 0;
}

// Without network admin the helper creates the adapter instead.
int createAdapter(const AdapterIdentity& identity, std::unique_ptr<WintunAdapterRecord>& created) {
    if (!holdsNetworkAdmin())
        return HelperLink::createAdapter(identity, created);
    UniqueDescriptor queue;
    std::unique_ptr<WintunAdapterRecord> record;
    if (int rc = createAdapterQueue(identity, queue, record); rc != 0)
        return rc;
    // Persistent: the adapter outlives this descriptor until it is deleted.
    if (ioctl(queue.get(), TUNSETPERSIST, 1) < 0) {
        int rc = errno;
        return rc;
    }
    created = std::move(record);
    return 0;
}

// The output is cleared only after listLinks succeeds, so a failed call leaves the caller's vector
// unchanged; listed records carry no helper.
int listAdapters(std::vector<WintunAdapterRecord>& adapters) {
    std::vector<LinkSummary> links;
    if (int rc = listLinks(links); rc != 0)
        return rc;
    adapters.clear();
    for (const auto& link : links)
        if (auto identity = decodeAdapterAlias(link.alias); identity && link.kind == "tun")
            adapters.push_back(WintunAdapterRecord{*identity, link.name, link.index, nullptr});
    return 0;
}

// Guards against a reused index: kind, interface name and pool must still match, while the adapter
// name is not compared, so a renamed adapter still passes.
int checkAdapter(const WintunAdapterRecord& adapter) {
    LinkSummary link;
    if (int rc = readLink(adapter.index, link); rc != 0)
        return rc;
    auto identity = decodeAdapterAlias(link.alias);
    bool same = link.kind == "tun" && link.name == adapter.interfaceName && identity &&
                identity->pool == adapter.identity.pool;
    return same ? 0 : ENODEV;
}

int deleteAdapter(const WintunAdapterRecord& adapter, bool forceCloseSessions) {
    if (int rc = checkAdapter(adapter); rc != 0)
        return rc;
    if (adapter.helper)
        return adapter.helper->removeAdapter(forceCloseSessions);
    // Without force, a probe that cannot attach (EBUSY while a session holds the interface) stops
    // the deletion before anything is removed.
    if (!forceCloseSessions)
        if (int rc = probeAttach(adapter.interfaceName); rc != 0)
            return rc;
    return deleteLink(adapter.index);
}

// Only the alias and kind are checked here, not the pool.
int readAdapterName(const WintunAdapterRecord& adapter, std::u16string& name) {
    LinkSummary link;
    if (int rc = readLink(adapter.index, link); rc != 0)
        return rc;
    auto identity = decodeAdapterAlias(link.alias);
    if (!identity || link.kind != "tun")
        return ENODEV;
    name = identity->name;
    return 0;
}

// The new alias is encoded and validated before the link is checked, and the record takes the new
// identity only once the alias is set.
int renameAdapter(WintunAdapterRecord& adapter, const std::u16string& name) {
    AdapterIdentity renamed{adapter.identity.pool, name};
    auto alias = encodeAdapterAlias(renamed);
    if (!alias)
        return EINVAL;
    if (int rc = checkAdapter(adapter); rc != 0)
        return rc;
    if (adapter.helper)
        return EPERM; // the helper keeps the names it was given
    if (int rc = setAlias(adapter.index, *alias); rc != 0)
        return rc;
    adapter.identity = renamed;
    return 0;
}
