// Datagrams at a steady rate, as a game sends them: to one address (a
// broadcast address allowed), SIZE bytes of payload, RATE a second, for
// SECONDS. Prints how many left.
//
//   build/bench/udp_pacer ADDRESS PORT SIZE RATE SECONDS

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

long numberOf(const char* text, long low, long high, const char* what) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < low || value > high) {
        std::fprintf(stderr, "udp_pacer: %s must be %ld to %ld\n", what, low, high);
        std::exit(2);
    }
    return value;
}

void addNanoseconds(timespec& at, long nanoseconds) {
    at.tv_nsec += nanoseconds;
    while (at.tv_nsec >= 1'000'000'000) {
        at.tv_nsec -= 1'000'000'000;
        ++at.tv_sec;
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: udp_pacer ADDRESS PORT SIZE RATE SECONDS\n");
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) {
        std::fprintf(stderr, "udp_pacer: %s is not an IPv4 address\n", argv[1]);
        return 2;
    }
    to.sin_port = htons(static_cast<std::uint16_t>(numberOf(argv[2], 1, 65535, "PORT")));
    const long size = numberOf(argv[3], 1, 1400, "SIZE");
    const long rate = numberOf(argv[4], 1, 1'000'000, "RATE");
    const long seconds = numberOf(argv[5], 1, 3600, "SECONDS");

    const int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (out < 0 || setsockopt(out, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        std::fprintf(stderr, "udp_pacer: no socket: %s\n", std::strerror(errno));
        return 1;
    }
    std::vector<char> payload(static_cast<std::size_t>(size), 'g');
    const long period = 1'000'000'000L / rate;
    const long total = rate * seconds;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    long sent = 0;
    for (long i = 0; i < total; ++i) {
        // Each datagram at its own time: a late one does not make the next early.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
        std::memcpy(payload.data(), &i, std::min<std::size_t>(sizeof i, payload.size()));
        if (sendto(out, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) == size)
            ++sent;
        addNanoseconds(next, period);
    }
    close(out);
    std::printf("%ld\n", sent);
    return sent == total ? 0 : 1;
}
