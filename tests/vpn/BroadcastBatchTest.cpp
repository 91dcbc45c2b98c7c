// A full lobby of eight real runs in one process (the real SDK over loopback,
// fake adapters): a broadcast from one run leaves its machine as one batch of
// seven datagrams, one system call, not seven.
//
// The test program defines sendmmsg itself and exports it, so the SDK copies
// it loads take this one: each call is recorded, then made as the system call.
#include "tests/support/Ipv4Packets.h"
#include "tests/support/fake-adapter/RunsInOneProcess.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Each run maps its own copies of the SDK and adapter libraries, kept for the
// life of the process by design.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:DiscordCreate\nleak:bindWintunApi\n";
}

namespace {

struct Datagram {
    std::size_t size;
    std::uint16_t port; // of its destination
};

// One sendmmsg call: its datagrams.
using SendCall = std::vector<Datagram>;

std::mutex callsLock;
std::vector<SendCall> calls;

std::uint16_t portOf(const msghdr& message) {
    if (message.msg_name == nullptr)
        return 0;
    const auto* address = static_cast<const sockaddr*>(message.msg_name);
    if (address->sa_family == AF_INET6)
        return ntohs(static_cast<const sockaddr_in6*>(message.msg_name)->sin6_port);
    if (address->sa_family == AF_INET)
        return ntohs(static_cast<const sockaddr_in*>(message.msg_name)->sin_port);
    return 0;
}

std::vector<SendCall> takeCalls() {
    std::lock_guard lock(callsLock);
    return std::exchange(calls, {});
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sendmmsg(int descriptor, mmsghdr* messages,
                                                               unsigned int count, int flags) {
    SendCall call;
    for (unsigned int i = 0; i < count; ++i) {
        std::size_t size = 0;
        for (std::size_t part = 0; part < messages[i].msg_hdr.msg_iovlen; ++part)
            size += messages[i].msg_hdr.msg_iov[part].iov_len;
        call.push_back(Datagram{size, portOf(messages[i].msg_hdr)});
    }
    {
        std::lock_guard lock(callsLock);
        calls.push_back(std::move(call));
    }
    return static_cast<int>(syscall(SYS_sendmmsg, descriptor, messages, count, flags));
}

namespace {

using testsupport::Packet;

TEST(FullLobby, ABroadcastToSevenMembersLeavesInOneSystemCall) {
    testsupport::RunsInOneProcess runs;
    ASSERT_NO_FATAL_FAILURE(runs.startHost());
    for (int member = 2; member <= 8; ++member)
        ASSERT_NO_FATAL_FAILURE(
            runs.join(("192.168.42." + std::to_string(member) + "/24").c_str()));
    ASSERT_NO_FATAL_FAILURE(runs.reachEveryone(0));
    ASSERT_FALSE(takeCalls().empty()) << "the SDK's sends did not come through the recorder";

    // A length no other datagram of the runs has: its copies are told apart
    // by their size (the packet and the transport's few dozen bytes).
    constexpr std::size_t length = 1111;
    const Packet broadcast = runs.udpFrom(0, "192.168.42.255", length);
    ASSERT_TRUE(runs.parties[0].adapter->inject(broadcast));
    ASSERT_TRUE(runs.reachesAllOthers(0, broadcast));

    std::vector<SendCall> carrying;
    for (const SendCall& call : takeCalls()) {
        SendCall copies;
        std::copy_if(call.begin(), call.end(), std::back_inserter(copies),
                     [&](const Datagram& d) { return d.size > length && d.size < length + 100; });
        if (!copies.empty())
            carrying.push_back(copies);
    }
    ASSERT_EQ(carrying.size(), 1u) << "the copies left in " << carrying.size() << " calls";
    std::set<std::uint16_t> ports;
    for (const Datagram& d : carrying[0])
        ports.insert(d.port);
    EXPECT_EQ(carrying[0].size(), 7u);
    EXPECT_EQ(ports.size(), 7u) << "one copy to each member";
}

} // namespace
