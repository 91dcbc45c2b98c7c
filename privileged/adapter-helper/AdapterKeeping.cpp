/*
 * Reads /proc and the kernel's link list to find the adapters helpers keep and to judge whether
 * their keepers still run. keptAdapters lists the links afresh on each call, taking TUN links with
 * our prefix whose alias decodes as a keeper record. removeOrphanedAdapters deletes those whose
 * keeper is gone, and adaptersOfUser counts the live ones for one user.
 */
#include "privileged/adapter-helper/AdapterKeeping.h"

#include "platform/linux/Netlink.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives the inode of the process's pid namespace link, or 0 when it cannot be read.
std::uint64_t pidNamespaceOf(const std::string& process) {
    struct stat status {};
    return stat(("/proc/" + process + "/ns/pid").c_str(), &status) == 0 ? status.st_ino : 0;
}

// Field 22 of /proc/PID/stat, after the command name in parentheses, which
// may itself hold spaces and parentheses.
std::optional<std::uint64_t> startTimeOf(const std::string& process) {
    std::ifstream file("/proc/" + process + "/stat");
    std::string line;
    if (!std::getline(file, line))
        return std::nullopt;
    // The last ')' closes the command name, so a name such as "a) b" cannot shift the fields.
    const std::size_t nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos)
        return std::nullopt;
    std::istringstream fields(line.substr(nameEnd + 1));
    std::string field;
    // Fields 3 to 21, then the start time.
    for (int i = 3; i <= 21; ++i)
        if (!(fields >> field))
            return std::nullopt;
    std::uint64_t start = 0;
    if (!(fields >> start))
        return std::nullopt;
    return start;
}

struct KeptAdapter {
    std::uint32_t index = 0;
    AdapterKeeper keeper;
};

std::vector<KeptAdapter> keptAdapters() {
    std::vector<LinkSummary> links;
    std::vector<KeptAdapter> kept;
    // When the links cannot be listed the result is empty, so nothing is removed and no adapter is
    // counted.
    if (listLinks(links) != 0)
        return kept;
    for (const auto& link : links) {
        if (link.kind != "tun" || !link.name.starts_with(helperNamePrefix))
            continue;
        if (auto keeper = decodeAdapterKeeper(link.alias))
            kept.push_back({link.index, *keeper});
    }
    return kept;
}

} // namespace

AdapterKeeper thisKeeper() {
    return AdapterKeeper{static_cast<std::uint64_t>(getpid()), startTimeOf("self").value_or(0),
                         getuid(), pidNamespaceOf("self")};
}

bool keeperAlive(const AdapterKeeper& keeper) {
    if (keeper.pidNamespace != pidNamespaceOf("self"))
        return true;
    // No live process has pid 0 or a pid beyond pid_t's range, so such a record names none.
    if (keeper.pid == 0 || keeper.pid > 0x7FFFFFFF)
        return false;
    const pid_t pid = static_cast<pid_t>(keeper.pid);
    // Signal 0 only probes: ESRCH means no such process, while EPERM still shows that one exists.
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    // A /proc that hides other users' processes says nothing: alive.
    const std::optional<std::uint64_t> start = startTimeOf(std::to_string(pid));
    // The same pid with another start time is a reused pid, so the keeper is gone.
    return !start || *start == keeper.startTime;
}

std::size_t removeOrphanedAdapters() {
    std::size_t removed = 0;
    // A failed deletion leaves the adapter in place and is not counted.
    for (const auto& adapter : keptAdapters())
        if (!keeperAlive(adapter.keeper) && deleteLink(adapter.index) == 0)
            ++removed;
    return removed;
}

std::size_t adaptersOfUser(std::uint64_t user) {
    std::size_t count = 0;
    for (const auto& adapter : keptAdapters())
        if (adapter.keeper.user == user && keeperAlive(adapter.keeper))
            ++count;
    return count;
}
