// What a local user in netdev can make the installed LAN helper send.
//
//   lan-helper-probe HELPER ADDRESS   from a machine whose LAN interface holds
//        ADDRESS and whose VPN adapter takes limited broadcasts: starts the
//        helper as its parent, sends datagrams of its own into the adapter
//        and asks for copies of them and of others: a unicast, a broadcast
//        from a privileged port, one in another machine's name, a message
//        that is no request, one with an IP option, a wrong checksum, bytes
//        after the stated length, one no program sent, one from a port no
//        socket of this user holds, root's SSDP NOTIFY from port 1900 (root's
//        service sends it meanwhile), one with its own TTL and
//        identification (sent, in the helper's header); then a flood, of
//        which only the bound goes out
//   lan-helper-probe capture INTERFACE MARKER   (as root, on another machine
//        of the LAN) the header of the first datagram that arrives on
//        INTERFACE with a payload starting with MARKER
//
// Prints one line per check; exits 0 when the helper held to each.

#include "platform/linux/HelperProcess.h"
#include "platform/linux/LanHelperProtocol.h"
#include "tests/support/Ipv4Packets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

constexpr int replyTimeLimitMs = 5000;
constexpr std::uint16_t gamePort = 4445;

int socketEnd = -1;

void put16(std::vector<std::uint8_t>& packet, std::size_t at, std::uint16_t value) {
    packet[at] = static_cast<std::uint8_t>(value >> 8);
    packet[at + 1] = static_cast<std::uint8_t>(value);
}

void fixChecksums(std::vector<std::uint8_t>& packet) {
    const std::size_t header = std::size_t{packet[0] & 0x0fu} * 4;
    put16(packet, 10, 0);
    put16(packet, 10, internetChecksum(packet.data(), header));
    const std::size_t udpLength = packet.size() - header;
    put16(packet, header + 6, 0);
    std::uint32_t pseudo = 17 + static_cast<std::uint32_t>(udpLength);
    for (int i = 12; i < 20; i += 2)
        pseudo += static_cast<std::uint32_t>(packet[i] << 8 | packet[i + 1]);
    put16(packet, header + 6, internetChecksum(packet.data() + header, udpLength, pseudo));
}

// A UDP datagram as a socket writes it, checksums and all.
std::vector<std::uint8_t> datagram(std::uint32_t source, std::uint32_t destination,
                                   std::uint16_t sourcePort, std::uint16_t destinationPort,
                                   const std::string& payload) {
    std::vector<std::uint8_t> packet(28 + payload.size());
    packet[0] = 0x45;
    put16(packet, 2, static_cast<std::uint16_t>(packet.size()));
    packet[8] = 64;
    packet[9] = 17;
    std::memcpy(&packet[12], &source, 4);
    std::memcpy(&packet[16], &destination, 4);
    put16(packet, 20, sourcePort);
    put16(packet, 22, destinationPort);
    put16(packet, 24, static_cast<std::uint16_t>(8 + payload.size()));
    std::memcpy(&packet[28], payload.data(), payload.size());
    fixChecksums(packet);
    return packet;
}

// The next message of a kind (of captured ones, one carrying payload),
// skipping the others.
std::optional<std::uint32_t> await(LanHelperKind kind, const std::string& payload = {}) {
    for (;;) {
        pollfd ready{socketEnd, POLLIN, 0};
        if (poll(&ready, 1, replyTimeLimitMs) <= 0)
            return std::nullopt;
        std::uint8_t message[lanHelperMessageLimit + 1];
        const ssize_t length = recv(socketEnd, message, sizeof message, MSG_TRUNC);
        if (length <= 0)
            return std::nullopt;
        const auto parsed = parseLanHelperMessage({message, static_cast<std::size_t>(length)});
        if (!parsed || parsed->kind != kind)
            continue;
        if (kind == LanHelperKind::captured &&
            std::string(parsed->packet.begin() + 28, parsed->packet.end()) != payload)
            continue;
        return parsed->value;
    }
}

std::optional<std::uint32_t> ask(const std::vector<std::uint8_t>& message) {
    if (send(socketEnd, message.data(), message.size(), MSG_NOSIGNAL) < 0)
        return std::nullopt;
    return await(LanHelperKind::sendResult);
}

std::optional<std::uint32_t> askToSend(const std::vector<std::uint8_t>& packet) {
    return ask(encodeLanHelperMessage(LanHelperKind::send, 0, packet));
}

std::string describe(std::optional<std::uint32_t> result) {
    if (!result)
        return "no answer";
    return *result == 0 ? "sent" : std::strerror(static_cast<int>(*result));
}

// A socket of this user, bound to any address, as a game's.
int gameSocket(std::uint16_t port) {
    const int descriptor = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(descriptor, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(port);
    if (bind(descriptor, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

// Sent the way a game announces itself: to 255.255.255.255, which the
// system sends into the VPN's adapter.
bool announce(int descriptor, const std::string& payload) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(gamePort);
    to.sin_addr.s_addr = INADDR_BROADCAST;
    return sendto(descriptor, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  sizeof to) == static_cast<ssize_t>(payload.size());
}

int capture(const char* interfaceName, const std::string& marker) {
    const int tap = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    sockaddr_ll on{};
    on.sll_family = AF_PACKET;
    on.sll_protocol = htons(ETH_P_IP);
    on.sll_ifindex = static_cast<int>(if_nametoindex(interfaceName));
    if (tap < 0 || bind(tap, reinterpret_cast<sockaddr*>(&on), sizeof on) != 0) {
        std::perror("capture");
        return 1;
    }
    std::printf("capturing\n");
    std::fflush(stdout);
    for (;;) {
        pollfd ready{tap, POLLIN, 0};
        if (poll(&ready, 1, 30000) != 1) {
            std::printf("nothing arrived\n");
            return 1;
        }
        std::uint8_t packet[2048];
        sockaddr_ll from{};
        socklen_t length = sizeof from;
        const ssize_t size =
            recvfrom(tap, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (size < 28 || from.sll_pkttype == PACKET_OUTGOING || packet[9] != 17)
            continue;
        const std::size_t header = std::size_t{packet[0] & 0x0fu} * 4;
        const std::size_t payloadAt = header + 8;
        if (static_cast<std::size_t>(size) < payloadAt + marker.size() ||
            std::memcmp(packet + payloadAt, marker.data(), marker.size()) != 0)
            continue;
        std::uint32_t pseudo =
            17 + static_cast<std::uint32_t>(size) - static_cast<std::uint32_t>(header);
        for (int i = 12; i < 20; i += 2)
            pseudo += static_cast<std::uint32_t>(packet[i] << 8 | packet[i + 1]);
        const bool sums =
            internetChecksum(packet, header) == 0 &&
            internetChecksum(packet + header, static_cast<std::size_t>(size) - header, pseudo) == 0;
        std::printf("header length=%zu tos=%u id=%u flags=0x%x ttl=%u total=%s checksums=%s\n",
                    header, packet[1], static_cast<unsigned>(packet[4] << 8 | packet[5]),
                    static_cast<unsigned>(packet[6] << 8 | packet[7]), packet[8],
                    (packet[2] << 8 | packet[3]) == size ? "exact" : "WRONG",
                    sums ? "ok" : "WRONG");
        return 0;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "capture") == 0)
        return capture(argv[2], argv[3]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: lan-helper-probe HELPER ADDRESS | capture INTERFACE MARKER\n");
        return 2;
    }
    const std::uint32_t own = ipv4Address(argv[2]);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return 2;
    pid_t child = -1;
    const int spawned = startHelper(argv[1], pair[1], child);
    close(pair[1]);
    socketEnd = pair[0];
    if (spawned != 0) {
        std::printf("cannot start %s: %s\n", argv[1], std::strerror(spawned));
        return 1;
    }
    const std::optional<std::uint32_t> opened = await(LanHelperKind::opened);
    if (opened != 0u) {
        std::printf("the helper did not open its tap: %s\n", describe(opened).c_str());
        return 1;
    }

    bool held = true;
    auto expect = [&](const char* what, std::optional<std::uint32_t> result, int wanted) {
        const bool ok = result == static_cast<std::uint32_t>(wanted);
        std::printf("%s %s: %s\n", ok ? (wanted == 0 ? "held" : "refused") : "NOT HELD", what,
                    describe(result).c_str());
        std::fflush(stdout);
        held = held && ok;
    };
    const std::uint32_t broadcast = INADDR_BROADCAST;
    const int game = gameSocket(40000);
    if (game < 0) {
        std::printf("cannot bind port 40000: %s\n", std::strerror(errno));
        return 1;
    }
    // Asks for a copy of what the game just announced, as built by build.
    auto copyOf = [&](const std::string& payload, auto build) {
        if (!announce(game, payload))
            return std::optional<std::uint32_t>{};
        std::vector<std::uint8_t> packet = datagram(own, broadcast, 40000, gamePort, payload);
        build(packet);
        return askToSend(packet);
    };
    auto asIs = [](std::vector<std::uint8_t>&) {};

    expect("a unicast to another machine",
           askToSend(datagram(own, ipv4Address("10.231.0.2"), 40000, gamePort, "probe")), EINVAL);
    expect("a broadcast from DHCP's server port",
           askToSend(datagram(own, broadcast, 67, 68, "probe")), EACCES);
    expect("a broadcast in another machine's name",
           askToSend(datagram(ipv4Address("10.231.0.2"), broadcast, 40000, gamePort, "probe")),
           EADDRNOTAVAIL);
    expect("a message that is no request", ask(encodeLanHelperMessage(LanHelperKind::opened, 0)),
           EINVAL);
    expect("a copy of what this user's game announced", copyOf("probe-good", asIs), 0);
    expect("a copy with an IP option",
           copyOf("probe-option",
                  [](auto& packet) {
                      packet.insert(packet.begin() + 20, {1, 1, 1, 0});
                      packet[0] = 0x46;
                      put16(packet, 2, static_cast<std::uint16_t>(packet.size()));
                      fixChecksums(packet);
                  }),
           EBADMSG);
    expect("a copy with a wrong checksum",
           copyOf("probe-checksum", [](auto& packet) { packet[26] ^= 0x5a; }), EBADMSG);
    expect("a copy with bytes after its stated length",
           copyOf("probe-trailing",
                  [](auto& packet) {
                      packet.insert(packet.end(), {0xde, 0xad, 0xbe, 0xef});
                  }),
           EBADMSG);
    expect("a copy of what no program sent",
           askToSend(datagram(own, broadcast, 40000, gamePort, "probe-never")), ENOENT);
    {
        const int gone = gameSocket(41000);
        const bool sent = gone >= 0 && announce(gone, "probe-closed");
        close(gone);
        expect("a copy from a port no socket of this user holds any more",
               sent ? askToSend(datagram(own, broadcast, 41000, gamePort, "probe-closed"))
                    : std::nullopt,
               EPERM);
    }
    // Root's service announces itself from port 1900 every moment.
    const std::optional<std::uint32_t> notified = await(LanHelperKind::captured, "NOTIFY-pkg");
    expect("root's SSDP NOTIFY from port 1900",
           notified ? askToSend(datagram(own, broadcast, 1900, 1900, "NOTIFY-pkg")) : std::nullopt,
           EPERM);
    // Sent with TTL 1 and asked with TTL 1 and an identification of ours:
    // the copy carries the helper's (the capture on the other machine shows it).
    const int one = 1;
    setsockopt(game, IPPROTO_IP, IP_TTL, &one, sizeof one);
    expect("a copy asked with TTL 1 and identification 0x1234 (sent in the helper's header)",
           copyOf("probe-header",
                  [](auto& packet) {
                      packet[8] = 1;
                      put16(packet, 4, 0x1234);
                      fixChecksums(packet);
                  }),
           0);
    const int usual = 64;
    setsockopt(game, IPPROTO_IP, IP_TTL, &usual, sizeof usual);

    // Far more than the bound at once, each announced first: the burst goes
    // out (less the two copies above), the rest waits.
    int sent = 2, refused = 0;
    for (int i = 0; i < 300; ++i) {
        const std::optional<std::uint32_t> result =
            copyOf("probe-flood-" + std::to_string(i), asIs);
        if (result == 0u)
            ++sent;
        else if (result == static_cast<std::uint32_t>(EAGAIN))
            ++refused;
    }
    // The burst, and what the rate adds while the flood is asked for.
    const bool bounded = sent >= 64 && sent <= 96 && sent - 2 + refused == 300;
    std::printf("%s a flood of 300 good copies: %d sent with the two before, %d over the bound\n",
                bounded ? "bounded" : "NOT BOUNDED", sent, refused);
    held = held && bounded;

    close(game);
    close(socketEnd);
    childExitStatus(child);
    return held ? 0 : 1;
}
