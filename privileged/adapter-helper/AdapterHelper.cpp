/*
 * Serves one adapter per helper: a creation request makes a TUN interface, secures it and hands
 * its queue over, and later requests may change only that interface. State moves from no adapter,
 * to an adapter held with its queue, to removed. Creation is refused once adapter or removed is
 * set, and a change is refused unless adapter is set and removed is not. A creation that fails
 * after the interface exists goes through abandon, which deletes the interface and clears the
 * state so that another creation may try. The destructor deletes the interface unless it was
 * already removed.
 */
#include "privileged/adapter-helper/AdapterHelper.h"

#include "platform/AddressConfig.h"
#include "platform/linux/FirewallZone.h"
#include "platform/linux/Netlink.h"
#include "privileged/adapter-helper/AdapterKeeping.h"
#include "privileged/adapter-helper/TakenNetworks.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/if_tun.h>
#include <netlink/route/link.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

HelperReply failure(int error, std::string text) {
    return HelperReply{error, 0, std::move(text)};
}

HelperReply systemFailure(const char* what, int error) {
    return failure(error, std::string(what) + ": " + std::strerror(error));
}

// Turns a prefix length into a netmask in network byte order; for example, 24 gives 0xFFFFFF00
// before htonl. Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart.
std::uint32_t maskOf(int prefix) {
    return htonl(prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix));
}

// Writes "1" into one of the interface's settings and reads it back.
int switchOn(const std::string& path) {
    {
        // The inner scope closes the writer before the read-back. A failed write gives EACCES, and
        // a different value read back gives EIO.
        std::ofstream setting(path);
        if (!(setting << "1\n" << std::flush))
            return EACCES;
    }
    std::ifstream check(path);
    std::string value;
    return std::getline(check, value) && value == "1" ? 0 : EIO;
}

// The adapter carries IPv4 alone: with IPv6 on, one router advertisement
// written into its queue would give the machine IPv6 routes through it. Off
// before the interface first comes up, so it never gets an IPv6 address or route.
int turnOffIpv6(const std::string& interfaceName) {
    struct stat status {};
    // Only a missing /proc/sys/net/ipv6 means no IPv6. Any other stat failure still goes on to the
    // write, which then reports its own error.
    if (stat("/proc/sys/net/ipv6", &status) != 0 && errno == ENOENT)
        return 0; // a kernel without IPv6
    return switchOn("/proc/sys/net/ipv6/conf/" + interfaceName + "/disable_ipv6");
}

// What is written into the adapter enters the machine only from an address
// the machine would answer through it (strict reverse-path filtering): the
// queue's user cannot make the machine take a packet from anywhere else.
int filterForeignSources(const std::string& interfaceName) {
    return switchOn("/proc/sys/net/ipv4/conf/" + interfaceName + "/rp_filter");
}

} // namespace

AdapterHelper::~AdapterHelper() {
    removeInterface();
}

HelperReply AdapterHelper::handle(const HelperRequest& request, UniqueDescriptor& handOver) {
    // A malformed request is answered without touching any state, and anything that is not a
    // creation goes to change.
    if (const auto* malformed = std::get_if<HelperMalformed>(&request))
        return failure(EINVAL, "malformed request: " + malformed->reason);
    if (const auto* creation = std::get_if<HelperCreate>(&request))
        return create(*creation, handOver);
    return change(std::get<HelperInterfaceRequest>(request));
}

HelperReply AdapterHelper::create(const HelperCreate& request, UniqueDescriptor& handOver) {
    // Allows one adapter per helper for its whole life, even after that adapter was removed.
    if (adapter || removed)
        return failure(EEXIST, "this helper already created its adapter");
    const AdapterKeeper keeper = thisKeeper();
    // A keeper record with a zero start time or namespace could not be judged alive later, so
    // creation stops before any interface exists.
    if (keeper.startTime == 0 || keeper.pidNamespace == 0)
        return failure(EIO, "the helper cannot read its own start time in /proc");
    // Orphans are removed first, so adapters of helpers that are gone do not count against the
    // user's limit.
    removeOrphanedAdapters();
    const std::string limitText = "refused: this user already holds " +
                                  std::to_string(adaptersPerUser) +
                                  " adapters, the most one user may";
    // This count comes before ours exists, so 4 adapters already held (4 >= 4) refuse. The recount
    // further down includes ours and refuses only above 4.
    if (adaptersOfUser(keeper.user) >= adaptersPerUser)
        return failure(EUSERS, limitText);
    UniqueDescriptor created;
    // On success this fills created and adapter. EPERM gets its own message, naming the missing
    // capability.
    if (int rc = createAdapterQueue(request.identity, created, adapter,
                                    QueueCreation{helperNamePrefix, keeper});
        rc != 0) {
        if (rc == EPERM)
            return failure(EPERM, "the adapter helper holds no CAP_NET_ADMIN");
        return systemFailure("cannot create the adapter", rc);
    }
    // From here on the interface exists, so each failure goes through abandon to delete it.
    queue = std::move(created);
    // Only the caller's user may attach to it, also once our queue is closed.
    if (ioctl(queue.get(), TUNSETOWNER, static_cast<unsigned long>(getuid())) != 0)
        return abandon(systemFailure("cannot make the adapter its user's", errno));
    if (int rc = turnOffIpv6(adapter->interfaceName); rc != 0)
        return abandon(systemFailure("cannot turn IPv6 off on the adapter, so there is none", rc));
    if (int rc = filterForeignSources(adapter->interfaceName); rc != 0)
        return abandon(systemFailure(
            "cannot filter the adapter's packets by their source, so there is none", rc));
    // Helpers of one user that started together each counted before the others
    // made theirs: counted again with our own, none passes the limit.
    if (adaptersOfUser(keeper.user) > adaptersPerUser)
        return abandon(failure(EUSERS, limitText));
    // The caller gets a close-on-exec duplicate, while queue stays with the helper and keeps the
    // interface alive.
    handOver.reset(fcntl(queue.get(), F_DUPFD_CLOEXEC, 0));
    if (handOver.get() < 0)
        return abandon(systemFailure("cannot hand the adapter over", errno));
    return HelperReply{0, adapter->index, adapter->interfaceName};
}

HelperReply AdapterHelper::abandon(HelperReply reply) {
    // The link is deleted only if checkAdapter still finds it as recorded. removed stays false, so
    // another creation may follow.
    if (adapter && checkAdapter(*adapter) == 0)
        deleteLink(adapter->index);
    queue.reset();
    adapter.reset();
    return reply;
}

HelperReply AdapterHelper::change(const HelperInterfaceRequest& request) {
    if (!adapter || removed)
        return failure(ENODEV, "this helper has no adapter");
    // The request must name exactly this interface, and checkAdapter must still find it, before
    // anything changes.
    if (request.interfaceName != adapter->interfaceName)
        return failure(EPERM, "refused: " + request.interfaceName +
                                  " is not the adapter this helper created (" +
                                  adapter->interfaceName + ")");
    if (int rc = checkAdapter(*adapter); rc != 0)
        return systemFailure("the adapter is gone", rc);
    const std::uint32_t index = adapter->index;
    int rc = 0;
    switch (request.kind) {
    case HelperRequestKind::up:
        rc = setLinkUp(index);
        break;
    case HelperRequestKind::setMtu:
        rc = changeLink(index,
                        [&](rtnl_link& changes) { rtnl_link_set_mtu(&changes, request.mtu); });
        break;
    case HelperRequestKind::addAddress: {
        // Only one address is tracked, so a second one needs a removal first.
        if (address != 0)
            return failure(EEXIST, "the adapter already has an address: remove it first");
        std::vector<TakenNetwork> taken;
        if (int read = readTakenNetworks(index, taken); read != 0)
            return systemFailure("cannot read the machine's routes and addresses", read);
        // The machine's routes and addresses are read afresh for each request, and the new network
        // must overlap none of them.
        if (auto problem = overlapProblem(request.address, request.prefix, taken))
            return failure(EADDRINUSE, *problem);
        std::uint32_t context = 0, instance = 0;
        // address is recorded only once the kernel has accepted it.
        rc = addInterfaceAddress(request.address, maskOf(request.prefix), index, context, instance);
        if (rc == 0)
            address = request.address;
        break;
    }
    case HelperRequestKind::removeAddress:
        if (address == 0)
            return failure(ENOENT, "the adapter has no address");
        rc = deleteInterfaceAddress(address, index);
        // An address that is already gone counts as removed, so the record is cleared either way.
        if (rc == 0 || rc == ENOENT) {
            address = 0;
            rc = 0;
        }
        break;
    case HelperRequestKind::markPrivate:
        putInterfaceIntoHomeZone(adapter->interfaceName);
        break;
    case HelperRequestKind::remove:
        // After removal finished() returns true and every later request is refused; this reply
        // still carries the old index.
        removeInterface();
        break;
    case HelperRequestKind::create:
        return failure(EINVAL, "malformed request");
    }
    if (rc != 0)
        return systemFailure("the change was refused", rc);
    return HelperReply{0, index, {}};
}

void AdapterHelper::removeInterface() {
    if (adapter && !removed && checkAdapter(*adapter) == 0)
        deleteLink(adapter->index);
    // removed becomes true only when there was an adapter. A second call, such as the destructor
    // after a remove request, skips the deletion.
    removed = adapter != nullptr;
    queue.reset();
}
