// The adapter helper as its parent and strangers meet it: the real program,
// started on a socket pair in a network namespace of the test's own.

#include "platform/linux/HelperProcess.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/RunCommand.h"
#include "tun/linux/HelperReceive.h"
#include "tun/linux/UniqueDescriptor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <ifaddrs.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Each test asks for an adapter with this identity, and the name it expects back is the second
// string with "vk-" in front and its space turned into a hyphen.
const AdapterIdentity identity{u"Orvanti VPN", u"Orvanti VPN"};

// Starts the build's helper with this socket as its standard input.
pid_t startTestHelper(int end) {
    // startHelper fills child and returns 0 on success; any other result yields -1, which callers
    // test with a greater-than-zero check.
    pid_t child = -1;
    return startHelper(VASKOR_TEST_ADAPTER_HELPER, end, child) == 0 ? child : -1;
}

// The helper's reply to one request, with the descriptor it handed over.
using Answer = ReceivedReply;

// The reply is read with a time limit of 10000 passed to receiveHelperReply, so a helper that
// never answers shows as nullopt instead of hanging the test.
std::optional<Answer> ask(int socket, const std::vector<std::uint8_t>& request) {
    if (send(socket, request.data(), request.size(), MSG_NOSIGNAL) < 0)
        return std::nullopt;
    Answer answer;
    if (receiveHelperReply(socket, 10000, answer) != 0)
        return std::nullopt;
    return answer;
}

// Requests that encodeHelperRequest refuses to encode throw, so a test cannot silently send an
// empty message; requests the encoder would not accept are built by hand further down.
std::vector<std::uint8_t> about(HelperRequestKind kind, const std::string& interfaceName,
                                std::uint32_t mtu = 0, const char* address = nullptr,
                                int prefix = 0) {
    // The fourth field is the address, filled below only when one is given, so requests without
    // one carry zero there.
    HelperInterfaceRequest request{kind, interfaceName, mtu, 0, prefix};
    if (address != nullptr)
        request.address = inet_addr(address);
    auto bytes = encodeHelperRequest(request);
    if (!bytes)
        throw std::runtime_error("the test's request does not encode");
    return *bytes;
}

// Gives -1 when the ioctl fails, for instance when no interface of that name exists.
int interfaceMtu(const char* name) {
    UniqueDescriptor probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    // The request was zeroed, so copying at most IFNAMSIZ - 1 bytes keeps the name terminated.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    return ioctl(probe.get(), SIOCGIFMTU, &request) == 0 ? request.ifr_mtu : -1;
}

// Every IPv4 address of the namespace, as "name a.b.c.d".
std::vector<std::string> addresses() {
    // Only AF_INET entries are kept, in getifaddrs' order, and the tests compare the whole list,
    // so an extra address anywhere fails them.
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (ifaddrs* item = list; item != nullptr; item = item->ifa_next)
        if (item->ifa_addr != nullptr && item->ifa_addr->sa_family == AF_INET)
            found.push_back(std::string(item->ifa_name) + " " +
                            inet_ntoa(reinterpret_cast<sockaddr_in*>(item->ifa_addr)->sin_addr));
    freeifaddrs(list);
    return found;
}

bool waitUntilGone(const char* name) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // if_nametoindex gives 0 once no interface has the name; the name is checked every 10 ms for
    // up to 10 seconds.
    while (if_nametoindex(name) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The output of a shell command run in the calling thread's namespace.
std::string shell(const std::string& command) {
    return testsupport::runCommand(command).get().output;
}

// What the machine's routing depends on: every route of every table, every
// address, every interface.
std::string machineState() {
    // Taken as text before and after a refused request; any change in routes, addresses or links
    // makes the two strings differ.
    return shell("ip -4 route show table all; ip -6 route show table all; ip address show; "
                 "ip -o link show | cut -d' ' -f2");
}

// A helper started as the library starts it, by this process, with env as
// its environment.
struct StartedHelper {
    UniqueDescriptor ours;
    pid_t pid = -1;

    // With env empty the helper starts with an empty environment: the array holds only its
    // terminating null.
    explicit StartedHelper(std::vector<std::string> env = {}) {
        int pair[2];
        // If socketpair fails, pid stays -1 and ours stays empty, which callers catch by checking
        // pid.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        ours.reset(pair[0]);
        UniqueDescriptor theirs(pair[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // dup2 gives the duplicate no close-on-exec flag, so the helper keeps its end as
        // descriptor 0 while the SOCK_CLOEXEC originals close at exec.
        posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
        std::string path = VASKOR_TEST_ADAPTER_HELPER;
        char* arguments[] = {path.data(), nullptr};
        std::vector<char*> environment;
        for (auto& entry : env)
            environment.push_back(entry.data());
        environment.push_back(nullptr);
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, arguments, environment.data()) != 0)
            pid = -1;
        // theirs closes when the constructor returns, so once the helper ends, reads on ours
        // report the end.
        posix_spawn_file_actions_destroy(&actions);
    }
    // Our end is closed before the wait: the helper is waiting for its next request, and only
    // end-of-file on its input lets it finish, so waiting first would block.
    ~StartedHelper() {
        ours.reset();
        if (pid > 0)
            childExitStatus(pid);
    }
    std::optional<Answer> create(const AdapterIdentity& identity) {
        return ask(ours.get(), *encodeHelperCreate(identity));
    }
};

class AdapterHelperTest : public testing::Test {
protected:
    void SetUp() override { SKIP_UNLESS_NETWORK_ADMIN(); }
};

TEST_F(AdapterHelperTest, ServesItsParentsAdapterAloneAndRemovesItWhenTheParentLetsGo) {
    inFreshNetworkNamespace([] {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        UniqueDescriptor ours(pair[0]), theirs(pair[1]);
        pid_t helper = startTestHelper(theirs.get());
        ASSERT_GT(helper, 0);
        // Dropping our copy of the helper's end lets recv on ours see the end when the helper
        // exits, instead of blocking forever.
        theirs.reset();

        auto created = ask(ours.get(), *encodeHelperCreate(identity));
        ASSERT_TRUE(created);
        ASSERT_EQ(created->reply.error, 0) << created->reply.text;
        EXPECT_EQ(created->reply.text, "vk-Orvanti-VPN");
        EXPECT_EQ(created->reply.index, if_nametoindex("vk-Orvanti-VPN"));
        ASSERT_GE(created->handed.get(), 0) << "the interface's queue comes with the reply";

        for (const auto& request :
             {about(HelperRequestKind::up, "vk-Orvanti-VPN"),
              about(HelperRequestKind::setMtu, "vk-Orvanti-VPN", 1412),
              about(HelperRequestKind::addAddress, "vk-Orvanti-VPN", 0, "10.77.0.1", 24)}) {
            auto answer = ask(ours.get(), request);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->reply.error, 0) << answer->reply.text;
        }
        EXPECT_EQ(interfaceMtu("vk-Orvanti-VPN"), 1412);
        // The exact list shows the address went to the adapter alone and nothing was added to lo.
        EXPECT_EQ(addresses(),
                  (std::vector<std::string>{"lo 127.0.0.1", "vk-Orvanti-VPN 10.77.0.1"}));

        struct Refusal {
            const char* what;
            std::vector<std::uint8_t> request;
            int error;
        };
        // A valid request for the adapter, corrupted afterwards: byte 0 is the kind, byte 1 the
        // name length 14, bytes 2 to 15 the name, so byte 16 is the family, changed from 4 to 6.
        auto ipv6 = about(HelperRequestKind::addAddress, "vk-Orvanti-VPN", 0, "10.77.0.9", 24);
        ipv6[1 + 1 + 14] = 6; // the family byte after the interface name
        const Refusal refusals[] = {
            {"another interface's MTU", about(HelperRequestKind::setMtu, "lo", 1280), EPERM},
            {"another interface's address",
             about(HelperRequestKind::addAddress, "lo", 0, "10.78.0.1", 24), EPERM},
            {"removing another interface", about(HelperRequestKind::remove, "lo"), EPERM},
            {"an IPv6 family", ipv6, EINVAL},
            {"a second address",
             about(HelperRequestKind::addAddress, "vk-Orvanti-VPN", 0, "10.77.0.2", 24), EEXIST},
            {"a second adapter", *encodeHelperCreate({u"Other", u"Other"}), EEXIST},
            {"garbage", {0xFF, 0x00, 0x13}, EINVAL},
        };
        for (const auto& refusal : refusals) {
            auto answer = ask(ours.get(), refusal.request);
            ASSERT_TRUE(answer) << refusal.what;
            EXPECT_EQ(answer->reply.error, refusal.error) << refusal.what;
            EXPECT_FALSE(answer->reply.text.empty()) << refusal.what << ": a reason is given";
        }
        // 65536 is Linux's default loopback MTU, so the refused setMtu of 1280 left lo untouched.
        EXPECT_EQ(interfaceMtu("lo"), 65536) << "nothing changed";
        EXPECT_EQ(addresses(),
                  (std::vector<std::string>{"lo 127.0.0.1", "vk-Orvanti-VPN 10.77.0.1"}));
        EXPECT_EQ(if_nametoindex("Other"), 0u);

        // Our end closes as when the program ends or crashes; our copy of the
        // queue stays open, so the helper's removal alone takes the interface.
        ours.reset();
        EXPECT_TRUE(waitUntilGone("vk-Orvanti-VPN"));
        EXPECT_EQ(childExitStatus(helper), 0);
    });
}

TEST_F(AdapterHelperTest, RefusesACallerThatIsNotItsParent) {
    inFreshNetworkNamespace([] {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        UniqueDescriptor stranger(pair[0]), handed(pair[1]);
        // This process holds the other end; a child of ours starts the helper.
        pid_t middle = fork();
        if (middle == 0) {
            pid_t helper = startTestHelper(handed.get());
            _exit(helper > 0 ? childExitStatus(helper) : 99);
        }
        handed.reset();
        ASSERT_GT(middle, 0);
        auto request = *encodeHelperCreate(identity);
        // The send result is not checked; the poll below is what shows whether anything came back.
        send(stranger.get(), request.data(), request.size(), MSG_NOSIGNAL);
        pollfd ready{stranger.get(), POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 10000), 1) << "neither an answer nor the end";
        // The helper ended with our request unread: the kernel reports a reset.
        std::uint8_t byte = 0;
        errno = 0;
        ssize_t answer = recv(stranger.get(), &byte, 1, MSG_DONTWAIT);
        EXPECT_TRUE(answer == 0 || (answer < 0 && errno == ECONNRESET))
            << "no answer, only the end: " << answer << " " << std::strerror(errno);
        EXPECT_EQ(if_nametoindex("vk-Orvanti-VPN"), 0u) << "nothing was created";
        stranger.reset();
        EXPECT_EQ(childExitStatus(middle), 1) << "the helper refused and ended";
    });
}

TEST_F(AdapterHelperTest, TheAdapterGoesWhenItsProgramIsKilled) {
    inFreshNetworkNamespace([] {
        int ready[2];
        // The pipe tells this process when the child's adapter exists; a 'y' is written only after
        // creation succeeded.
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        UniqueDescriptor readEnd(ready[0]), writeEnd(ready[1]);
        pid_t program = fork();
        if (program == 0) {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0 ||
                startTestHelper(pair[1]) <= 0)
                _exit(1);
            close(pair[1]);
            auto created = ask(pair[0], *encodeHelperCreate(identity));
            char done = created && created->reply.error == 0 ? 'y' : 'n';
            [[maybe_unused]] auto written = write(writeEnd.get(), &done, 1);
            // The child sits in pause holding its end of the helper socket, so the adapter stays
            // until the kill.
            for (;;)
                pause();
        }
        ASSERT_GT(program, 0);
        // With our write end closed, the read returns 0 instead of blocking if the child dies
        // before writing, and the assertion fails.
        writeEnd.reset();
        char done = 0;
        ASSERT_EQ(read(readEnd.get(), &done, 1), 1);
        ASSERT_EQ(done, 'y');
        ASSERT_NE(if_nametoindex("vk-Orvanti-VPN"), 0u);
        kill(program, SIGKILL);
        // childExitStatus reports a kill by signal as 128 plus the signal number.
        EXPECT_EQ(childExitStatus(program), 128 + SIGKILL);
        EXPECT_TRUE(waitUntilGone("vk-Orvanti-VPN")) << "the killed program's adapter remains";
    });
}

// The adapter's network is a private /24 that overlaps nothing the machine
// reaches, either way: not another interface's network, not a route of any
// table (the default route aside). Every refusal leaves the machine as it was.
TEST_F(AdapterHelperTest, RefusesANetworkThatOverlapsWhatTheMachineReaches) {
    inFreshNetworkNamespace([] {
        shell("ip tuntap add dev lan0 mode tun && ip link set lan0 up && "
              "ip address add 10.9.0.2/24 dev lan0 && ip route add default via 10.9.0.1 && "
              "ip route add 172.20.0.0/16 dev lan0 table 100 && "
              "ip route add 192.168.77.5/32 dev lan0 && "
              "ip route add unreachable 100.80.0.0/12");
        ASSERT_NE(if_nametoindex("lan0"), 0u);
        StartedHelper helper;
        ASSERT_GT(helper.pid, 0);
        auto created = helper.create(identity);
        ASSERT_TRUE(created);
        ASSERT_EQ(created->reply.error, 0) << created->reply.text;
        struct Case {
            const char* what;
            const char* address;
            int prefix;
            int error;
            const char* reasonHas;
        };
        const Case cases[] = {
            {"inside the LAN's network", "10.9.0.5", 24, EADDRINUSE, "lan0's network 10.9.0.0/24"},
            {"the router's own address", "10.9.0.1", 24, EADDRINUSE, "lan0's network"},
            {"inside a route of another table", "172.20.5.1", 24, EADDRINUSE, "(table 100)"},
            {"around a narrower route", "192.168.77.1", 24, EADDRINUSE,
             "the route to 192.168.77.5/32"},
            {"inside an unreachable route", "100.81.0.1", 24, EADDRINUSE, "100.80.0.0/12"},
            {"a public network", "8.0.0.1", 24, EINVAL, "not in a private network"},
            {"link-local", "169.254.169.1", 24, EINVAL, "not in a private network"},
            {"a prefix the program does not offer", "10.9.0.5", 29, EINVAL, "prefix length"},
            {"a wide prefix", "10.50.0.1", 8, EINVAL, "prefix length"},
        };
        const std::string before = machineState();
        for (const auto& c : cases) {
            HelperInterfaceRequest request{HelperRequestKind::addAddress, "vk-Orvanti-VPN", 0,
                                           inet_addr(c.address), c.prefix};
            // What the library would never send, written as the protocol has it.
            std::vector<std::uint8_t> message{static_cast<std::uint8_t>(request.kind), 14};
            message.insert(message.end(), request.interfaceName.begin(),
                           request.interfaceName.end());
            const std::uint32_t host = ntohl(request.address);
            message.insert(message.end(),
                           {4, static_cast<std::uint8_t>(host >> 24),
                            static_cast<std::uint8_t>(host >> 16),
                            static_cast<std::uint8_t>(host >> 8), static_cast<std::uint8_t>(host),
                            static_cast<std::uint8_t>(c.prefix)});
            auto answer = ask(helper.ours.get(), message);
            ASSERT_TRUE(answer) << c.what;
            EXPECT_EQ(answer->reply.error, c.error) << c.what << ": " << answer->reply.text;
            EXPECT_NE(answer->reply.text.find(c.reasonHas), std::string::npos)
                << c.what << ": " << answer->reply.text;
            // Compared after each refusal, so a single case that changes anything is named by its
            // description.
            EXPECT_EQ(machineState(), before) << c.what << " changed the machine";
        }
        auto taken = ask(helper.ours.get(), about(HelperRequestKind::addAddress, "vk-Orvanti-VPN",
                                                  0, "10.10.0.1", 24));
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->reply.error, 0) << "a /24 apart from all: " << taken->reply.text;
    });
}

// Named with our prefix whatever the adapter's name, IPv4 only from the start,
// and attachable only by the caller's user.
TEST_F(AdapterHelperTest, TheAdapterIsOursByNameIpv4OnlyAndItsUsers) {
    inFreshNetworkNamespace([] {
        StartedHelper helper;
        // The name comes from the second string only, as "vk-docker0" shows, so a name another
        // service relies on is never taken.
        auto created = helper.create({u"Pool", u"docker0"});
        ASSERT_TRUE(created);
        ASSERT_EQ(created->reply.error, 0) << created->reply.text;
        EXPECT_EQ(created->reply.text, "vk-docker0");
        EXPECT_EQ(if_nametoindex("docker0"), 0u) << "a name a system service expects stays free";
        // The sysctl files under /proc are named by interface, so they show the adapter's own
        // settings right after creation.
        std::ifstream setting("/proc/sys/net/ipv6/conf/vk-docker0/disable_ipv6");
        std::string value;
        std::getline(setting, value);
        EXPECT_EQ(value, "1") << "IPv6 is off on the adapter";
        std::ifstream filter("/proc/sys/net/ipv4/conf/vk-docker0/rp_filter");
        std::getline(filter, value);
        EXPECT_EQ(value, "1") << "only its own sources enter through it";
        auto up = ask(helper.ours.get(), about(HelperRequestKind::up, "vk-docker0"));
        ASSERT_TRUE(up);
        EXPECT_EQ(shell("ip -6 address show dev vk-docker0"), "") << "no IPv6 address once up";
        const std::string details = shell("ip -d link show vk-docker0");
        const passwd* user = getpwuid(getuid());
        ASSERT_NE(user, nullptr);
        // The detailed link listing of a tun device names its owner as " user NAME ", which must
        // match the user running the test.
        EXPECT_NE(details.find(std::string(" user ") + user->pw_name + " "), std::string::npos)
            << "only its user may attach: " << details;
    });
}

// A helper killed while its user keeps the adapter persistent: the next
// helper to start removes it.
TEST_F(AdapterHelperTest, AnAdapterWhoseHelperIsGoneGoesWhenTheNextHelperStarts) {
    inFreshNetworkNamespace([] {
        unsigned orphan = 0;
        {
            StartedHelper first;
            auto created = first.create(identity);
            ASSERT_TRUE(created);
            ASSERT_EQ(created->reply.error, 0) << created->reply.text;
            // TUNSETPERSIST on the handed queue keeps the interface after every descriptor of it
            // closes, which makes the killed helper leave an orphan behind.
            ASSERT_EQ(ioctl(created->handed.get(), TUNSETPERSIST, 1), 0);
            orphan = created->reply.index;
            // The kill comes before first's destructor, which then closes our end and reaps the
            // killed helper.
            kill(first.pid, SIGKILL);
        }
        ASSERT_EQ(if_nametoindex("vk-Orvanti-VPN"), orphan)
            << "persistent, it outlived its helper until another starts";
        StartedHelper next;
        auto created = next.create(identity);
        ASSERT_TRUE(created);
        ASSERT_EQ(created->reply.error, 0) << created->reply.text;
        // The name is the same, so only a new index shows that the orphan was removed before a new
        // interface was created.
        EXPECT_NE(created->reply.index, orphan) << "the orphan was removed first";
        char name[IF_NAMESIZE];
        EXPECT_EQ(if_indextoname(orphan, name), nullptr);
    });
}

TEST_F(AdapterHelperTest, OneUserHoldsAtMostFourAdapters) {
    inFreshNetworkNamespace([] {
        // The helpers are held through pointers, so the vector's growth never moves or copies one;
        // the declared destructor leaves StartedHelper without an implicit move.
        std::vector<std::unique_ptr<StartedHelper>> helpers;
        for (int i = 0; i < 4; ++i) {
            helpers.push_back(std::make_unique<StartedHelper>());
            auto created = helpers.back()->create(identity);
            ASSERT_TRUE(created);
            ASSERT_EQ(created->reply.error, 0) << i << ": " << created->reply.text;
        }
        const std::string before = machineState();
        StartedHelper fifth;
        auto refused = fifth.create(identity);
        ASSERT_TRUE(refused);
        // The fifth creation fails with EUSERS, and the machine state must equal the one taken
        // with four adapters.
        EXPECT_EQ(refused->reply.error, EUSERS) << refused->reply.text;
        EXPECT_NE(refused->reply.text.find("already holds 4 adapters"), std::string::npos);
        EXPECT_EQ(machineState(), before);
        // The destructor closes that helper's socket and waits for it to exit, so its adapter is
        // gone before the next creation.
        helpers.pop_back(); // its helper ends and takes its adapter along
        StartedHelper again;
        auto created = again.create(identity);
        ASSERT_TRUE(created);
        EXPECT_EQ(created->reply.error, 0) << created->reply.text;
    });
}

// The caller's environment is gone before any library's start-up code runs:
// libnl's would block on a FIFO named by NLSYSCONFDIR.
TEST_F(AdapterHelperTest, NoLibraryReadsTheCallersEnvironment) {
    // mkdtemp replaces the six X characters and creates the folder that will hold the FIFO.
    char folder[] = "/tmp/vaskor-helper-env-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/classid";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    inFreshNetworkNamespace([&] {
        // If the helper read NLSYSCONFDIR, opening the classid FIFO for reading would block with
        // no writer, and the creation below would get no answer.
        StartedHelper helper({"NLSYSCONFDIR=" + std::string(folder), "NLDBG=4"});
        auto created = helper.create(identity);
        EXPECT_TRUE(created) << "the helper never answered: it read the caller's environment";
        if (!created) {
            // Free it: a writer lets the blocked read go on.
            int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                close(writer);
        }
    });
    unlink(fifo.c_str());
    rmdir(folder);
}

} // namespace
