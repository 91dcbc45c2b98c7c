// The library in a thread without CAP_NET_ADMIN, as in the window's process:
// its adapter is made and changed by the adapter helper, and carries packets.

#include "interfaces/WintunExports.h"
#include "tests/support/Ipv4Packets.h"
#include "tests/support/NetworkNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Lowers the calling thread's effective set: CAP_NET_ADMIN stays permitted,
// so the thread could raise it again, but the library sees it missing.
void dropNetworkAdmin() {
    // With pid 0 the header addresses the calling thread; version 3 splits each set into
    // _LINUX_CAPABILITY_U32S_3 32-bit words.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, sets) != 0)
        throw std::runtime_error("capget");
    // CAP_NET_ADMIN is 12, so this clears bit 12 of word 0 in the effective set only; the
    // permitted and inheritable sets are written back unchanged.
    sets[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    if (syscall(SYS_capset, &header, sets) != 0)
        throw std::runtime_error("capset");
}

// Names the adapter helper the library starts, for the test's length.
class HelperChoice {
public:
    // The variable is overwritten if present, and the destructor unsets it rather than restoring
    // any earlier value.
    explicit HelperChoice(const char* path) { setenv("VASKOR_ADAPTER_HELPER", path, 1); }
    ~HelperChoice() { unsetenv("VASKOR_ADAPTER_HELPER"); }
};

class HelperMode : public testing::Test {
protected:
    // The check runs before each test; the capability is dropped later, and only on the thread
    // that runs inside the fresh namespace.
    void SetUp() override { SKIP_UNLESS_NETWORK_ADMIN(); }
};

TEST_F(HelperMode, TheHelperMakesTheAdapterThatCarriesPacketsAndRemovesIt) {
    HelperChoice helper(VASKOR_TEST_ADAPTER_HELPER);
    // Everything, the capability drop included, happens inside the lambda handed to
    // inFreshNetworkNamespace.
    inFreshNetworkNamespace([] {
        dropNetworkAdmin();
        // Proof that this thread cannot do it alone.
        int direct = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ASSERT_GE(direct, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "probe");
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        // Creating a tun interface with TUNSETIFF must fail with EPERM on this thread, so any
        // adapter that appears below came through the helper.
        EXPECT_NE(ioctl(direct, TUNSETIFF, &request), 0);
        EXPECT_EQ(errno, EPERM);
        close(direct);

        WintunAdapterHandle adapter =
            WintunCreateAdapter(u"Test", u"Helper Test", nullptr, nullptr);
        ASSERT_NE(adapter, nullptr) << std::strerror(errno);
        // The helper's "vk-" prefix plus the derived name, as the naming test shows.
        ASSERT_NE(if_nametoindex("vk-Helper-Test"), 0u);
        EXPECT_TRUE(VaskorSetAdapterMtu(adapter, 1412));
        // The second argument is the session's ring capacity.
        WintunSessionHandle session = WintunStartSession(adapter, 0x20000);
        ASSERT_NE(session, nullptr) << std::strerror(errno);
        // A second session on the same adapter is refused with EBUSY.
        EXPECT_EQ(WintunStartSession(adapter, 0x20000), nullptr);
        EXPECT_EQ(errno, EBUSY) << "one session per adapter";
        ASSERT_TRUE(VaskorAddAdapterAddress(adapter, ipv4Address("10.77.0.1"), htonl(0xFFFFFF00)));
        EXPECT_FALSE(VaskorAddAdapterAddress(adapter, ipv4Address("10.77.0.5"), htonl(0xFFFFFF00)))
            << "one address at a time";
        VaskorMarkAdapterPrivate(adapter);

        UdpSocket socket(ipv4Address("10.77.0.1"), 4000);
        ASSERT_EQ(socket.sendTo(ipv4Address("10.77.0.2"), 5000, sequencePayload(7, 100)), 0);
        bool seen = false;
        // Polls for up to two seconds, sleeping 1 ms when the ring is empty. Every packet taken is
        // released, whether or not it matches.
        for (auto deadline = std::chrono::steady_clock::now() + 2s;
             !seen && std::chrono::steady_clock::now() < deadline;) {
            WintunDword size = 0;
            if (std::uint8_t* packet = WintunReceivePacket(session, &size)) {
                auto summary = summarise(packet, size);
                seen = summary && summary->destinationPort == 5000 && summary->sequence == 7;
                WintunReleaseReceivePacket(session, packet);
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        EXPECT_TRUE(seen) << "the packet the kernel routed into the adapter";
        // A hand-built datagram from .2:5000 to .1:4000 carrying sequence 8, written into the
        // adapter for the socket to receive.
        auto incoming =
            udpPacket(ipv4Address("10.77.0.2"), ipv4Address("10.77.0.1"), 5000, 4000, 200, 8);
        // The order is allocate, fill, send; the room is sized to the whole packet.
        std::uint8_t* room = WintunAllocateSendPacket(session, incoming.size());
        ASSERT_NE(room, nullptr);
        std::copy(incoming.begin(), incoming.end(), room);
        WintunSendPacket(session, room);
        auto delivered = socket.receive(2s);
        ASSERT_TRUE(delivered);
        EXPECT_EQ(sequenceOf(*delivered), 8u);

        EXPECT_TRUE(VaskorRemoveAdapterAddress(adapter, ipv4Address("10.77.0.1")));
        // Deleting fails with EBUSY while a session is open; after WintunEndSession it succeeds
        // and the interface is gone. The handle still needs WintunFreeAdapter afterwards.
        EXPECT_FALSE(WintunDeleteAdapter(adapter, 0, nullptr));
        EXPECT_EQ(errno, EBUSY) << "a session holds it";
        WintunEndSession(session);
        EXPECT_TRUE(WintunDeleteAdapter(adapter, 0, nullptr));
        EXPECT_EQ(if_nametoindex("vk-Helper-Test"), 0u);
        WintunFreeAdapter(adapter);
    });
}

TEST_F(HelperMode, FreeingTheOnlyHandleTakesTheAdapterAlong) {
    HelperChoice helper(VASKOR_TEST_ADAPTER_HELPER);
    inFreshNetworkNamespace([] {
        dropNetworkAdmin();
        WintunAdapterHandle adapter =
            WintunCreateAdapter(u"Test", u"Helper Test", nullptr, nullptr);
        ASSERT_NE(adapter, nullptr) << std::strerror(errno);
        ASSERT_NE(if_nametoindex("vk-Helper-Test"), 0u);
        // No delete call is made; freeing the handle alone must remove the interface.
        WintunFreeAdapter(adapter); // the helper ends with it and removes the interface
        EXPECT_EQ(if_nametoindex("vk-Helper-Test"), 0u);
    });
}

TEST_F(HelperMode, EachReasonTheHelperCannotStartHasItsOwnCode) {
    char unrunnable[] = "/tmp/vaskor-helper-XXXXXX";
    // mkstemp fills in the XXXXXX and creates the file empty; chmod then leaves it with no execute
    // bit.
    int file = mkstemp(unrunnable);
    ASSERT_GE(file, 0);
    close(file);
    chmod(unrunnable, 0644); // no execute bit for anyone, root included
    struct Case {
        const char* helper;
        std::uint32_t code;
    };
    // A missing path and a non-executable file each map to their own code, reported through errno.
    const Case cases[] = {
        {"/nonexistent/vaskor-adapter-helper", wintunHelperMissing},
        {unrunnable, wintunHelperNotAllowed},
    };
    for (const auto& each : cases) {
        HelperChoice helper(each.helper);
        inFreshNetworkNamespace([&] {
            dropNetworkAdmin();
            // Cleared first, so a stale errno cannot match the expected code.
            errno = 0;
            EXPECT_EQ(WintunCreateAdapter(u"Test", u"Helper Test", nullptr, nullptr), nullptr);
            EXPECT_EQ(static_cast<std::uint32_t>(errno), each.code) << each.helper;
            // A failed start must leave no interface behind.
            EXPECT_EQ(if_nametoindex("vk-Helper-Test"), 0u);
        });
    }
    // Removes the temporary file made by mkstemp.
    unlink(unrunnable);
}

} // namespace
