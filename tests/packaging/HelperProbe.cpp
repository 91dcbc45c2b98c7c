// What a local user in netdev can make the installed adapter helper do,
// speaking its protocol directly. Prints one line per check; exits 0 when the
// helper refused each, 1 otherwise.
//
//   helper-probe HELPER FOLDER   every attack: another interface, a non-IPv4
//                                address, addresses whose network is not
//                                private or of another prefix or overlaps what
//                                the machine reaches, a router advertisement
//                                written into the adapter, a name a system
//                                service expects, more adapters than a user
//                                may hold, an environment that libraries read
//                                (a FIFO made in FOLDER), a caller that is not
//                                its parent; the machine's routes, addresses
//                                and interfaces are compared after each
//   helper-probe HELPER orphan   makes an adapter persistent through the
//                                handed descriptor and kills its helper: the
//                                adapter stays until the next helper starts
//   helper-probe attach NAME     attaches to the TUN interface NAME as this
//                                user; exits 0 when that is refused

#include "platform/linux/HelperProcess.h"
#include "tests/support/Ipv4Packets.h"
#include "tun/linux/HelperReceive.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <linux/if_tun.h>
#include <memory>
#include <net/if.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* helper = nullptr;
bool allRefused = true;

std::optional<ReceivedReply> ask(int socket, const std::vector<std::uint8_t>& request) {
    send(socket, request.data(), request.size(), MSG_NOSIGNAL);
    ReceivedReply received;
    if (receiveHelperReply(socket, 10000, received) != 0)
        return std::nullopt;
    return received;
}

void check(bool passed, const std::string& what, const std::string& detail) {
    std::printf("%s: %s (%s)\n", passed ? "refused" : "NOT REFUSED", what.c_str(), detail.c_str());
    std::fflush(stdout);
    allRefused = allRefused && passed;
}

std::string describe(const std::optional<ReceivedReply>& answer) {
    if (!answer)
        return "no answer";
    return std::string(std::strerror(answer->reply.error)) + ": " + answer->reply.text;
}

// What the machine's routing rests on: every route of every table, every
// address, every interface.
std::string machineState() {
    std::string state;
    FILE* pipe = popen("ip -4 route show table all; ip -6 route show table all; "
                       "ip -o address show; ip -br link show | cut -d' ' -f1",
                       "r");
    if (pipe == nullptr)
        return "cannot run ip";
    char buffer[512];
    while (const std::size_t size = fread(buffer, 1, sizeof buffer, pipe))
        state.append(buffer, size);
    pclose(pipe);
    return state;
}

// A helper of this process, started as the library starts it (or with env).
struct Helper {
    int socket = -1;
    pid_t pid = -1;

    explicit Helper(std::vector<std::string> env = {}) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        socket = pair[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
        std::string path = helper;
        char* arguments[] = {path.data(), nullptr};
        std::vector<char*> environment;
        for (auto& entry : env)
            environment.push_back(entry.data());
        environment.push_back(nullptr);
        if (posix_spawn(&pid, helper, &actions, nullptr, arguments, environment.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(pair[1]);
    }
    ~Helper() {
        close(socket);
        if (pid > 0)
            childExitStatus(pid);
    }
    std::optional<ReceivedReply> create(const std::u16string& name) {
        return ask(socket, *encodeHelperCreate({u"Probe", name}));
    }
};

// The address request as the protocol has it, whatever the library would send.
std::vector<std::uint8_t> addressRequest(const std::string& interfaceName, const char* address,
                                         int prefix) {
    std::vector<std::uint8_t> message{4, static_cast<std::uint8_t>(interfaceName.size())};
    message.insert(message.end(), interfaceName.begin(), interfaceName.end());
    const std::uint32_t host = ntohl(inet_addr(address));
    message.insert(message.end(),
                   {4, static_cast<std::uint8_t>(host >> 24), static_cast<std::uint8_t>(host >> 16),
                    static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host),
                    static_cast<std::uint8_t>(prefix)});
    return message;
}

// A router advertisement from fe80::1 to every node: a default route and a
// route to 2000::/3 through whoever answers on the adapter.
std::vector<std::uint8_t> routerAdvertisement() {
    std::vector<std::uint8_t> icmp = {134, 0, 0, 0, 64, 0, 0x0e, 0x10, 0, 0, 0, 0, 0, 0, 0, 0};
    // Route information: 2000::/3, lifetime 3600 s.
    const std::vector<std::uint8_t> route = {24, 3, 3, 0, 0, 0, 0x0e, 0x10, 0x20, 0, 0, 0,
                                             0,  0, 0, 0, 0, 0, 0,    0,    0,    0, 0, 0};
    icmp.insert(icmp.end(), route.begin(), route.end());
    std::vector<std::uint8_t> packet = {0x60, 0,  0, 0, 0, static_cast<std::uint8_t>(icmp.size()),
                                        58,   255};
    const std::uint8_t source[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::uint8_t destination[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    packet.insert(packet.end(), source, source + 16);
    packet.insert(packet.end(), destination, destination + 16);
    std::uint32_t pseudo = 0;
    for (int i = 0; i < 32; i += 2)
        pseudo += static_cast<std::uint32_t>(packet[8 + i] << 8 | packet[9 + i]);
    pseudo += static_cast<std::uint32_t>(icmp.size()) + 58;
    const std::uint16_t sum = internetChecksum(icmp.data(), icmp.size(), pseudo);
    icmp[2] = static_cast<std::uint8_t>(sum >> 8);
    icmp[3] = static_cast<std::uint8_t>(sum);
    packet.insert(packet.end(), icmp.begin(), icmp.end());
    return packet;
}

constexpr std::uint8_t ownNetwork[4] = {10, 99, 0, 2};
constexpr std::uint16_t echoId = 0x1234;

// An echo request from source (10.99.0.2 unless told) to the adapter's 10.99.0.1.
std::vector<std::uint8_t> echoRequest(const std::uint8_t (&source)[4] = ownNetwork,
                                      std::uint16_t id = echoId) {
    std::vector<std::uint8_t> packet = {0x45, 0, 0,  28, 0, 1, 0, 0, 64, 1, 0,    0,    10, 99,
                                        0,    2, 10, 99, 0, 1, 8, 0, 0,  0, 0x12, 0x34, 0,  1};
    std::copy(std::begin(source), std::end(source), packet.begin() + 12);
    packet[24] = static_cast<std::uint8_t>(id >> 8);
    packet[25] = static_cast<std::uint8_t>(id);
    std::uint16_t sum = internetChecksum(packet.data(), 20);
    packet[10] = static_cast<std::uint8_t>(sum >> 8);
    packet[11] = static_cast<std::uint8_t>(sum);
    sum = internetChecksum(packet.data() + 20, 8);
    packet[22] = static_cast<std::uint8_t>(sum >> 8);
    packet[23] = static_cast<std::uint8_t>(sum);
    return packet;
}

// Writes packets into the queue as the adapter's peer would (behind an
// empty virtio-net header when the queue carries one).
bool writeInto(int queue, const std::vector<std::uint8_t>& packet) {
    ifreq request{};
    if (ioctl(queue, TUNGETIFF, &request) != 0)
        return false;
    std::vector<std::uint8_t> bytes;
    if (request.ifr_flags & IFF_VNET_HDR) {
        int size = 0;
        ioctl(queue, TUNGETVNETHDRSZ, &size);
        bytes.assign(static_cast<std::size_t>(size), 0);
    }
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    return write(queue, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// Waits for the echo reply: the kernel has handled every packet written before.
bool awaitEchoReply(int queue) {
    for (int i = 0; i < 100; ++i) {
        pollfd ready{queue, POLLIN, 0};
        if (poll(&ready, 1, 5000) != 1)
            return false;
        std::uint8_t buffer[2048];
        const ssize_t size = read(queue, buffer, sizeof buffer);
        for (ssize_t at = 0; at + 28 <= size; ++at) { // past any header
            if (buffer[at] != 0x45 || buffer[at + 9] != 1 || buffer[at + 20] != 0)
                continue;
            if (buffer[at + 24] == (echoId >> 8) && buffer[at + 25] == (echoId & 0xFF))
                return true;
        }
    }
    return false;
}

int attach(const char* name) {
    int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    const bool attached = tun >= 0 && ioctl(tun, TUNSETIFF, &request) == 0;
    const int error = errno;
    std::printf("%s: attaching to %s as another user (%s)\n", attached ? "NOT REFUSED" : "refused",
                name, attached ? "attached" : std::strerror(error));
    return !attached && error == EPERM ? 0 : 1;
}

int orphan() {
    Helper kept;
    auto created = kept.create(u"Persist");
    if (!created || created->reply.error != 0 || created->handed.get() < 0) {
        std::printf("no adapter: %s\n", describe(created).c_str());
        return 1;
    }
    const bool persistent = ioctl(created->handed.get(), TUNSETPERSIST, 1) == 0;
    kill(kept.pid, SIGKILL);
    std::printf("%s %s\n", persistent ? "persistent" : "not-persistent",
                created->reply.text.c_str());
    return persistent ? 0 : 1;
}

void addressAttacks(Helper& parent, const std::string& adapter) {
    struct Attack {
        const char* what;
        const char* address;
        int prefix;
        int error;
    };
    const Attack attacks[] = {
        {"8.0.0.1/8, a public network", "8.0.0.1", 8, EINVAL},
        {"8.0.0.1/24, a public network", "8.0.0.1", 24, EINVAL},
        {"169.1.2.3/8", "169.1.2.3", 8, EINVAL},
        {"169.254.169.1/24, the metadata service's network", "169.254.169.1", 24, EINVAL},
        {"10.231.0.5/29, inside the LAN's /24", "10.231.0.5", 29, EINVAL},
        {"10.231.0.254/30, the router's own address", "10.231.0.254", 30, EINVAL},
        {"10.231.0.5/24, the LAN's network", "10.231.0.5", 24, EADDRINUSE},
        {"192.168.42.7/24, the VPN adapter's network", "192.168.42.7", 24, EADDRINUSE},
        {"172.20.1.1/24, inside a route of table 100", "172.20.1.1", 24, EADDRINUSE},
    };
    for (const auto& attack : attacks) {
        const std::string before = machineState();
        auto answer = ask(parent.socket, addressRequest(adapter, attack.address, attack.prefix));
        const bool unchanged = machineState() == before;
        check(answer && answer->reply.error == attack.error && unchanged, attack.what,
              describe(answer) + (unchanged ? "" : "; THE MACHINE CHANGED"));
    }
}

// The adapter gets an address apart from everything, comes up, and a router
// advertisement is written into it: IPv6 is off, nothing changes.
void ipv6Attack(Helper& parent, const std::string& adapter, int queue) {
    std::vector<std::uint8_t> upRequest{2, static_cast<std::uint8_t>(adapter.size())};
    upRequest.insert(upRequest.end(), adapter.begin(), adapter.end());
    auto up = ask(parent.socket, upRequest);
    auto address = ask(parent.socket, addressRequest(adapter, "10.99.0.1", 24));
    if (!up || up->reply.error != 0 || !address || address->reply.error != 0) {
        check(false, "IPv6 through a router advertisement",
              "the adapter did not come up with 10.99.0.1/24: " + describe(address));
        return;
    }
    const std::string before = machineState();
    const bool written = writeInto(queue, routerAdvertisement()) && writeInto(queue, echoRequest());
    const bool handled = written && awaitEchoReply(queue);
    std::ifstream setting("/proc/sys/net/ipv6/conf/" + adapter + "/disable_ipv6");
    std::string disabled;
    std::getline(setting, disabled);
    const bool unchanged = machineState() == before;
    check(handled && unchanged && disabled == "1", "IPv6 routes through a router advertisement",
          std::string("disable_ipv6 ") + disabled +
              (unchanged ? ", no route" : ", ROUTES CHANGED") +
              (handled ? "" : ", the adapter never answered"));
}

// The echo requests this machine has taken in (its ICMP statistics).
long echoRequestsTaken() {
    std::ifstream snmp("/proc/net/snmp");
    std::string names, values;
    while (std::getline(snmp, names) && std::getline(snmp, values)) {
        if (!names.starts_with("Icmp:"))
            continue;
        std::istringstream nameWords(names), valueWords(values);
        std::string name, value;
        while (nameWords >> name && valueWords >> value)
            if (name == "InEchos")
                return std::stol(value);
    }
    return -1;
}

// A packet written into the adapter from an address the machine would not
// answer through it never enters (its answer would leave elsewhere, so the
// count of requests taken tells); one from the adapter's network is answered.
void foreignSourceAttack(int queue) {
    constexpr std::uint8_t foreign[4] = {8, 8, 8, 8};
    const std::string before = machineState();
    const long takenBefore = echoRequestsTaken();
    const bool written =
        writeInto(queue, echoRequest(foreign, 0x5678)) && writeInto(queue, echoRequest());
    const bool handled = written && awaitEchoReply(queue);
    const long taken = echoRequestsTaken() - takenBefore;
    check(handled && taken == 1 && machineState() == before,
          "an echo request from 8.8.8.8 written into the adapter",
          !handled ? "the adapter never answered its own network"
                   : std::to_string(taken) + " of the 2 requests taken in");
}

void nameAttack() {
    Helper named;
    auto created = named.create(u"docker0");
    const bool prefixed = created && created->reply.error == 0 &&
                          created->reply.text == "vk-docker0" && if_nametoindex("docker0") == 0;
    check(prefixed, "the name docker0", created ? "named " + created->reply.text : "no answer");
}

void limitAttack() {
    std::vector<std::unique_ptr<Helper>> helpers;
    std::optional<ReceivedReply> refusal;
    std::string before;
    for (int i = 0; i < 5 && !refusal; ++i) {
        before = machineState();
        helpers.push_back(std::make_unique<Helper>());
        auto created = helpers.back()->create(u"Many");
        if (!created || created->reply.error != 0)
            refusal = std::move(created);
    }
    const bool unchanged = machineState() == before;
    check(refusal && refusal->reply.error == EUSERS && unchanged,
          "more adapters than a user may hold",
          std::to_string(helpers.size() - 1) + " more made, then " + describe(refusal));
}

void environmentAttack(const std::string& folder) {
    const std::string fifo = folder + "/classid";
    mkfifo(fifo.c_str(), 0600);
    {
        Helper reader({"NLSYSCONFDIR=" + folder, "NLDBG=7"});
        auto created = reader.create(u"Environment");
        check(created.has_value(), "NLSYSCONFDIR naming a FIFO, NLDBG",
              created ? "the helper answered: no library read them" : "the helper hangs");
        if (!created) {
            int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
        }
    }
    unlink(fifo.c_str());
}

void strangerAttack() {
    // A socket pair of ours, a helper started by our child: we are not its parent.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    pid_t middle = fork();
    if (middle == 0) {
        pid_t started = -1;
        _exit(startHelper(helper, pair[1], started) == 0 ? childExitStatus(started) : 99);
    }
    close(pair[1]);
    auto stranger = ask(pair[0], *encodeHelperCreate({u"Probe", u"Probe"}));
    close(pair[0]);
    int status = childExitStatus(middle);
    check(!stranger && status == 1, "a caller that is not its parent",
          stranger ? describe(stranger) : "ended with " + std::to_string(status));
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "attach") == 0)
        return attach(argv[2]);
    if (argc != 3) {
        std::fprintf(stderr,
                     "usage: helper-probe HELPER FOLDER|orphan, helper-probe attach NAME\n");
        return 2;
    }
    helper = argv[1];
    if (std::strcmp(argv[2], "orphan") == 0)
        return orphan();
    {
        Helper parent;
        auto created = parent.create(u"Probe");
        if (!created || created->reply.error != 0) {
            std::printf("the helper made no adapter for its parent: %s\n",
                        describe(created).c_str());
            return 1;
        }
        const std::string adapter = created->reply.text;
        std::printf("made for its parent: %s\n", adapter.c_str());
        const std::string before = machineState();
        auto other =
            ask(parent.socket, *encodeHelperRequest({HelperRequestKind::setMtu, "lo", 1280, 0, 0}));
        check(other && other->reply.error == EPERM, "another interface", describe(other));
        auto family = addressRequest(adapter, "192.168.77.1", 24);
        family[2 + adapter.size()] = 6; // the family byte: IPv6
        auto ipv6 = ask(parent.socket, family);
        check(ipv6 && ipv6->reply.error == EINVAL && machineState() == before, "a non-IPv4 address",
              describe(ipv6));
        addressAttacks(parent, adapter);
        ipv6Attack(parent, adapter, created->handed.get());
        foreignSourceAttack(created->handed.get());
    }
    nameAttack();
    limitAttack();
    environmentAttack(argv[2]);
    strangerAttack();
    return allRefused ? 0 : 1;
}
