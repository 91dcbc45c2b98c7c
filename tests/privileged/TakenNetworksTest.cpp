/*
 * Checks overlapProblem, which compares a candidate adapter network against networks and routes
 * already in use and returns a message naming the clash, or nothing. A clash counts both when the
 * candidate lies inside a taken network and when it contains one.
 */
#include "privileged/adapter-helper/TakenNetworks.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

TakenNetwork taken(const char* address, int prefix, const char* where) {
    // inet_addr yields network byte order, the same form the candidate addresses below are given
    // in.
    return {inet_addr(address), prefix, where};
}

// Overlap either way: the adapter's network inside a taken one, around it, or
// the same; networks side by side do not.
TEST(TakenNetworks, AnOverlapEitherWayIsRefusedAndNamesWhatItOverlaps) {
    const std::vector<TakenNetwork> machine = {
        taken("10.9.0.0", 24, "eth0's network 10.9.0.0/24"),
        taken("172.16.0.0", 12, "the route to 172.16.0.0/12 (table 100)"),
        taken("192.168.77.5", 32, "the route to 192.168.77.5/32 (table main)"),
    };
    struct Case {
        const char* address;
        int prefix;
        const char* overlaps; // null: none
    };
    const Case cases[] = {
        {"10.9.0.5", 24, "eth0's network"}, {"10.9.0.1", 24, "eth0's network"},
        {"10.9.1.1", 24, nullptr},          {"10.8.255.1", 24, nullptr},
        {"172.20.5.1", 24, "(table 100)"},  {"172.31.255.1", 24, "(table 100)"},
        {"172.32.0.1", 24, nullptr},        {"192.168.77.1", 24, "192.168.77.5/32"},
        {"192.168.78.1", 24, nullptr},      {"10.0.0.1", 8, "eth0's network"},
    };
    for (const auto& c : cases) {
        const auto problem = overlapProblem(inet_addr(c.address), c.prefix, machine);
        if (c.overlaps == nullptr) {
            // gtest evaluates the streamed message only when the check fails, so *problem is read
            // only when problem holds a value.
            EXPECT_FALSE(problem) << c.address << ": " << *problem;
            continue;
        }
        ASSERT_TRUE(problem) << c.address << " was taken";
        EXPECT_NE(problem->find(c.overlaps), std::string::npos) << *problem;
        // The first six characters identify the candidate, for example 10.9.0 from 10.9.0.5.
        EXPECT_NE(problem->find(std::string(c.address).substr(0, 6)), std::string::npos)
            << "names the refused network: " << *problem;
    }
    EXPECT_FALSE(overlapProblem(inet_addr("10.9.0.5"), 24, {})) << "nothing taken";
}

} // namespace
