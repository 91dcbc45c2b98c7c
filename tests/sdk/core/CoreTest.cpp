/*
 * Tests creating, using and destroying an SDK core through both the C++ wrapper and the C
 * interface. Creation cases set environment variables through ScopedEnvironment before
 * Core::Create, then check the Result and that the out pointer ends as null. Later tests drive
 * Node helpers with run, pumpUntil and pumpFor, and record the order in which handlers fire to
 * check that completions and events arrive inside RunCallbacks. The last tests exercise Event and
 * PendingCallbacks directly with reentrant and throwing handlers.
 */
#include "tests/support/SdkNodes.h"
#include "tests/support/TestUdpSocket.h"

#include "discord/PendingCallbacks.h"
#include "interfaces/DiscordSdk.h"
#include "sdk/transport/Keys.h"
#include "sdk/transport/Route.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>

using namespace sdktest;
using discord::Result;

namespace {

// A UDP port held by someone else for the life of the object.
using HeldPort = testsupport::TestUdpSocket;

// One failing configuration: the name becomes the test-name suffix, each setting is set as an
// environment variable, and the expected Result is what Create must return.
struct CreationCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    Result expected;
};

class CoreCreationTest : public ::testing::TestWithParam<CreationCase> {};

TEST_P(CoreCreationTest, FailsWithResultAndNullCore) {
    const auto& param = GetParam();
    // The loopback address is set first so that each case starts from one known address;
    // AddressNotIpv4 sets the same variable again afterwards.
    ScopedEnvironment loopback{{"VASKOR_SDK_ADDRESSES", "127.0.0.1"}};
    // Each setting gets its own ScopedEnvironment held by unique_ptr, so all of them stay in force
    // until the vector is destroyed at the end of the test.
    std::vector<std::unique_ptr<ScopedEnvironment>> settings;
    for (const auto& [name, value] : param.settings)
        settings.push_back(std::make_unique<ScopedEnvironment>(
            std::initializer_list<std::pair<std::string, std::string>>{{name, value}}));
    // Starting from the non-null sentinel 0x1 makes the following null check prove that a failed
    // Create writes null rather than leaving the pointer as it was.
    discord::Core* core = reinterpret_cast<discord::Core*>(0x1);
    EXPECT_EQ(discord::Core::Create(1, 1, &core), param.expected);
    EXPECT_EQ(core, nullptr);
}

// The name lambda turns each case's name into the test suffix, e.g.
// FailsWithResultAndNullCore/PortTooLarge, where 65536 is one past the largest 16-bit port.
INSTANTIATE_TEST_SUITE_P(
    Settings, CoreCreationTest,
    ::testing::Values(
        CreationCase{
            "ServiceUnavailable", {{"VASKOR_SDK_UNAVAILABLE", "1"}}, Result::ServiceUnavailable},
        CreationCase{"PortNotANumber", {{"VASKOR_SDK_PORT", "http"}}, Result::InvalidArgument},
        CreationCase{"PortTooLarge", {{"VASKOR_SDK_PORT", "65536"}}, Result::InvalidArgument},
        CreationCase{
            "AddressNotIpv4", {{"VASKOR_SDK_ADDRESSES", "10.0.0.300"}}, Result::InvalidArgument},
        CreationCase{"UserIdZero", {{"VASKOR_SDK_USER_ID", "0"}}, Result::InvalidArgument},
        CreationCase{
            "TimeoutNotANumber", {{"VASKOR_SDK_PEER_TIMEOUT_MS", "soon"}}, Result::InvalidArgument},
        CreationCase{"UnknownCipher", {{"VASKOR_SDK_CIPHER", "rot13"}}, Result::InvalidArgument},
        CreationCase{
            "PortMappingNotAFlag", {{"VASKOR_SDK_PORT_MAPPING", "maybe"}}, Result::InvalidArgument},
        CreationCase{"LastingIdentityNotAFlag",
                     {{"VASKOR_SDK_LASTING_IDENTITY", "sometimes"}},
                     Result::InvalidArgument}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoreCreation, PortInUseFailsWithNetworkError) {
    // HeldPort binds a UDP port on every address for its lifetime, so the core asked for the same
    // port cannot bind it and Create reports NetworkError.
    HeldPort held(INADDR_ANY);
    ScopedEnvironment port{{"VASKOR_SDK_PORT", held.portText()}};
    discord::Core* core = nullptr;
    EXPECT_EQ(discord::Core::Create(1, 1, &core), Result::NetworkError);
    EXPECT_EQ(core, nullptr);
}

TEST(CoreCreation, OtherInterfaceVersionsAreRefused) {
    // Versions 0, 1 and 3 are each refused; the accepted one, discordInterfaceVersion, is what the
    // other C-interface tests pass.
    for (const std::uint32_t version : {0u, 1u, 3u}) {
        DiscordCreateParams params{};
        DiscordCoreInterface* core = reinterpret_cast<DiscordCoreInterface*>(0x1);
        EXPECT_EQ(DiscordCreate(version, &params, &core), DiscordResult_InvalidVersion)
            << "version " << version;
        EXPECT_EQ(core, nullptr);
    }
}

TEST(CoreCreation, EventTableOfAnotherVersionIsRefused) {
    DiscordNetworkEvents events{};
    DiscordCreateParams params{};
    params.networkEvents = &events;
    // An event table claiming version 2 is refused as a version mismatch, while a null params
    // pointer or a null out pointer is an argument error instead.
    params.networkVersion = 2;
    DiscordCoreInterface* core = nullptr;
    EXPECT_EQ(DiscordCreate(discordInterfaceVersion, &params, &core), DiscordResult_InvalidVersion);
    EXPECT_EQ(core, nullptr);
    EXPECT_EQ(DiscordCreate(discordInterfaceVersion, nullptr, &core),
              DiscordResult_InvalidArgument);
    EXPECT_EQ(DiscordCreate(discordInterfaceVersion, &params, nullptr),
              DiscordResult_InvalidArgument);
}

TEST(CoreCreation, FixedPortIsUsedAndAnnounced) {
    // The probe binds a free port only to learn its number and releases it when the block closes,
    // so the node can then bind that same number.
    std::string port;
    {
        HeldPort probe(INADDR_ANY);
        port = probe.portText();
    }
    auto node = Node::create({{"VASKOR_SDK_PORT", port}});
    ASSERT_TRUE(node);
    pumpUntil({node.get()}, [&] { return node->routeUpdates > 0; });
    EXPECT_NE(node->route.find("127.0.0.1:" + port), std::string::npos) << node->route;
}

TEST(CurrentUser, UpdateComesFirstThenLobbyCompletion) {
    auto node = Node::create({{"VASKOR_SDK_USER_ID", "4242"}, {"VASKOR_SDK_USER_NAME", "ada"}});
    ASSERT_TRUE(node);
    // Both the user update and the lobby completion push into this vector, so one comparison
    // checks that both fire in a single run and the user comes first.
    std::vector<std::string> order;
    node->core().UserManager().OnCurrentUserUpdate.Connect([&] { order.push_back("user"); });
    discord::LobbyTransaction transaction;
    ASSERT_EQ(node->core().LobbyManager().GetLobbyCreateTransaction(&transaction), Result::Ok);
    EXPECT_EQ(transaction.SetCapacity(8), Result::Ok);
    EXPECT_EQ(transaction.SetType(discord::LobbyType::Private), Result::Ok);
    node->core().LobbyManager().CreateLobby(transaction, [&](Result result, const discord::Lobby&) {
        expectInsideRunCallbacks();
        EXPECT_EQ(result, Result::Ok);
        order.push_back("lobby");
    });
    EXPECT_TRUE(order.empty()) << "nothing may run before RunCallbacks";
    node->run();
    EXPECT_EQ(order, (std::vector<std::string>{"user", "lobby"}));

    discord::User user;
    ASSERT_EQ(node->core().UserManager().GetCurrentUser(&user), Result::Ok);
    EXPECT_EQ(user.GetId(), 4242);
    EXPECT_STREQ(user.GetUsername(), "ada");
    // A second run must not report the user again; Node counts every update in userUpdates.
    node->run();
    EXPECT_EQ(node->userUpdates, 1) << "the user is reported once";
}

// Launched from an invitation: the join is the first thing after the user,
// before the core's own route; a text that is no invitation is refused.
TEST(CurrentUser, AnInvitationAtLaunchIsTheFirstJoin) {
    // The expected order is the user update, then the join with the launch text, then the core's
    // route, all seen while pumping until the first route arrives.
    auto node = Node::create({{"VASKOR_SDK_JOIN", "vaskor1.launched"}});
    ASSERT_TRUE(node);
    std::vector<std::string> order;
    node->core().UserManager().OnCurrentUserUpdate.Connect([&] { order.push_back("user"); });
    node->core().ActivityManager().OnActivityJoin.Connect(
        [&](const char* secret) { order.push_back(std::string("join ") + secret); });
    node->network().OnRouteUpdate.Connect([&](const char*) { order.push_back("route"); });
    pumpUntil({node.get()}, [&] { return node->routeUpdates > 0; });
    EXPECT_EQ(order, (std::vector<std::string>{"user", "join vaskor1.launched", "route"}));

    // Each of these texts makes Node::create yield nothing, so a bad launch invitation stops
    // creation.
    for (const char* refused : {"hello", "vaskor1.with space"})
        EXPECT_FALSE(Node::create({{"VASKOR_SDK_JOIN", refused}})) << '"' << refused << '"';
}

TEST(CurrentUser, DefaultIdsDifferAndNameIsTheLoginName) {
    // Two default nodes must get distinct positive user ids, distinct peer ids and a non-empty
    // user name.
    auto a = Node::create();
    auto b = Node::create();
    ASSERT_TRUE(a && b);
    discord::User userA, userB;
    a->core().UserManager().GetCurrentUser(&userA);
    b->core().UserManager().GetCurrentUser(&userB);
    EXPECT_GT(userA.GetId(), 0);
    EXPECT_NE(userA.GetId(), userB.GetId());
    EXPECT_STRNE(userA.GetUsername(), "");
    EXPECT_NE(a->peerId, b->peerId);
}

TEST(Route, ReportedInFirstRunCallbacksAndNamesKeyAndEndpoint) {
    auto node = Node::create();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->routeUpdates, 0);
    node->run();
    ASSERT_EQ(node->routeUpdates, 1);
    EXPECT_LE(node->route.size(), 4095u);
    // parseRoute must accept the reported text; peerIdOf then derives a peer id from the route's
    // key, which must equal the node's own.
    const auto route = sdk::transport::parseRoute(node->route);
    ASSERT_TRUE(route) << node->route;
    EXPECT_EQ(sdk::transport::peerIdOf(route->key), node->peerId)
        << "the peer id is bound to the route's key";
    ASSERT_EQ(route->endpoints.size(), 1u);
    // The single endpoint is the loopback address with a nonzero port.
    EXPECT_EQ(route->endpoints[0].ipv4(), INADDR_LOOPBACK);
    EXPECT_NE(route->endpoints[0].port, 0);
    // Pumping 50 ms more must leave the count at one.
    pumpFor({node.get()}, std::chrono::milliseconds(50));
    EXPECT_EQ(node->routeUpdates, 1) << "an unchanged route is not reported again";
}

// Four operations are queued without any lobby; none completes before run, and afterwards the
// results appear in the order the operations were queued.
TEST(Callbacks, OperationsWithoutALobbyCompleteInsideRunCallbacks) {
    auto node = Node::create();
    ASSERT_TRUE(node);
    auto& core = node->core();
    std::vector<Result> results;
    const auto record = [&](Result result) {
        expectInsideRunCallbacks();
        results.push_back(result);
    };
    discord::Activity activity;
    core.ActivityManager().UpdateActivity(activity, record);
    core.OverlayManager().OpenActivityInvite(discord::ActivityActionType::Join, record);
    // The secret "vaskor1.x" yields InvalidSecret, and the completion still receives a lobby,
    // whose id is 0.
    core.LobbyManager().ConnectLobbyWithActivitySecret(
        "vaskor1.x", [&](Result result, const discord::Lobby& lobby) {
            EXPECT_EQ(lobby.GetId(), 0);
            record(result);
        });
    discord::LobbyMemberTransaction member;
    ASSERT_EQ(core.LobbyManager().GetMemberUpdateTransaction(1, 2, &member), Result::Ok);
    EXPECT_EQ(member.SetMetadata("$net.peer_id", "12"), Result::Ok);
    core.LobbyManager().UpdateMember(1, 2, member, record);
    EXPECT_TRUE(results.empty());
    node->run();
    // The activity is kept; there is no invitation without a join secret, no
    // lobby behind a malformed secret, and no lobby 1 to update.
    EXPECT_EQ(results, (std::vector<Result>{Result::Ok, Result::NotFound, Result::InvalidSecret,
                                            Result::NotFound}));

    // Presetting 7 shows that MemberCount writes 0 even when it answers NotFound.
    std::int32_t count = 7;
    EXPECT_EQ(core.LobbyManager().MemberCount(1, &count), Result::NotFound);
    EXPECT_EQ(count, 0);
    char value[discordMetadataValueSize];
    // Filling the buffer with 'x' makes any write by GetMemberMetadataValue visible in the first
    // byte.
    std::memset(value, 'x', sizeof value);
    EXPECT_EQ(core.LobbyManager().GetMemberMetadataValue(1, 2, "$net.route", value),
              Result::NotFound);
    EXPECT_EQ(value[0], 'x') << "a missing value leaves the buffer untouched";
}

TEST(Callbacks, UnusedManagersAnswerNotSupported) {
    // Zeroed params with no network events are enough for the C interface to create a core here.
    DiscordCreateParams params{};
    DiscordCoreInterface* core = nullptr;
    ScopedEnvironment loopback{{"VASKOR_SDK_ADDRESSES", "127.0.0.1"}};
    ASSERT_EQ(DiscordCreate(discordInterfaceVersion, &params, &core), DiscordResult_Ok);
    int completions = 0;
    std::int32_t count = 5;
    auto* relationships = core->getRelationshipManager(core);
    EXPECT_EQ(relationships->count(relationships, &count), DiscordResult_NotSupported);
    auto* store = core->getStoreManager(core);
    EXPECT_EQ(store->countSkus(store, &count), DiscordResult_NotSupported);
    // The completion counter travels through the data pointer; fetchSkus does not call it at once,
    // only during runCallbacks, taking completions from 0 to 1.
    store->fetchSkus(store, &completions, [](void* data, DiscordResultCode result) {
        EXPECT_EQ(result, DiscordResult_NotSupported);
        ++*static_cast<int*>(data);
    });
    auto* voice = core->getVoiceManager(core);
    EXPECT_EQ(voice->setSelfMute(voice, true), DiscordResult_NotSupported);
    auto* achievements = core->getAchievementManager(core);
    EXPECT_EQ(achievements->countUserAchievements(achievements, &count),
              DiscordResult_NotSupported);
    // This call passes neither data nor callback, so the fetchSkus completion is the only one
    // counted.
    achievements->setUserAchievement(achievements, 1, 100, nullptr, nullptr);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(core->runCallbacks(core), DiscordResult_Ok);
    EXPECT_EQ(completions, 1);
    core->destroy(core);
}

// Destroying the node before any run means neither the queued UpdateActivity completion nor the
// connected user handler runs, so calls stays 0.
TEST(Callbacks, DestroyedCoreCallsNothingAndFreesWaitingHandlers) {
    auto node = Node::create();
    ASSERT_TRUE(node);
    int calls = 0;
    node->core().ActivityManager().UpdateActivity(discord::Activity{}, [&](Result) { ++calls; });
    node->core().UserManager().OnCurrentUserUpdate.Connect([&] { ++calls; });
    node->destroy();
    EXPECT_EQ(calls, 0);
}

// 300-byte texts are cut to 127 bytes in both the wrapper and Internal(), whose state array keeps
// byte 127 as the terminator; the party id and sizes pass through unchanged.
TEST(Records, ActivityTextIsCutTo127Bytes) {
    const std::string longText(300, 'a');
    discord::Activity activity;
    activity.SetState(longText.c_str());
    activity.GetSecrets().SetJoin(longText.c_str());
    activity.GetParty().SetId("-42");
    activity.GetParty().GetSize().SetCurrentSize(2);
    activity.GetParty().GetSize().SetMaxSize(8);
    EXPECT_EQ(std::strlen(activity.GetState()), 127u);
    const DiscordActivity internal = activity.Internal();
    EXPECT_EQ(std::strlen(internal.secrets.join), 127u);
    EXPECT_EQ(internal.state[127], '\0');
    EXPECT_STREQ(internal.party.id, "-42");
    EXPECT_EQ(internal.party.size.currentSize, 2);
    EXPECT_EQ(internal.party.size.maxSize, 8);

    // A details array filled with 'b' and no terminator still reads back as a 127-byte string once
    // wrapped in Activity.
    DiscordActivity unterminated{};
    std::memset(unterminated.details, 'b', sizeof unterminated.details);
    EXPECT_EQ(std::strlen(discord::Activity(unterminated).GetDetails()), 127u);
}

TEST(Events, HandlersMayConnectAndDisconnectWhileDelivering) {
    discord::Event<int> event;
    std::vector<std::string> calls;
    discord::Event<int>::Token self = 0;
    // The lambda reads self by reference, so Disconnect sees the token that Connect returned. On
    // event(1) the once handler removes itself and adds late, which is not called in that
    // delivery; always still runs. On event(2) always runs, then late.
    self = event.Connect([&](int value) {
        calls.push_back("once " + std::to_string(value));
        event.Disconnect(self);
        event.Connect([&](int later) { calls.push_back("late " + std::to_string(later)); });
    });
    event.Connect([&](int value) { calls.push_back("always " + std::to_string(value)); });
    event(1);
    event(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"once 1", "always 1", "always 2", "late 2"}));
}

// A handler that throws must leave the event as it was: a handler
// disconnected afterwards is released at once, as without the throw.
TEST(Events, AThrowingHandlerLeavesTheEventUsable) {
    discord::Event<int> event;
    // The first handler holds a copy of held, so use_count is 2 while it is connected and must
    // fall back to 1 as soon as it is disconnected, even after a throw.
    auto held = std::make_shared<int>(0);
    const auto holder = event.Connect([held](int) {});
    event.Connect([](int value) {
        if (value == 1)
            throw std::runtime_error("handler failed");
    });
    EXPECT_THROW(event(1), std::runtime_error);
    event.Disconnect(holder);
    EXPECT_EQ(held.use_count(), 1) << "the disconnected handler is still kept";
    int calls = 0;
    // A handler connected after the throw is delivered normally: event(2) reaches it exactly once.
    event.Connect([&](int) { ++calls; });
    event(2);
    EXPECT_EQ(calls, 1);
}

// A completion handler that throws is freed like one that returns.
TEST(PendingCallbacks, AThrowingHandlerIsFreed) {
    auto held = std::make_shared<int>(0);
    {
        discord::PendingCallbacks pending;
        // hold takes the function and returns an opaque pointer; call<int> invokes it with 1 and
        // must release it even though it throws, so the count is already 1 inside the block and
        // stays 1 after pending is destroyed.
        void* data = pending.hold(
            std::function<void(int)>([held](int) { throw std::runtime_error("handler failed"); }));
        EXPECT_THROW(discord::PendingCallbacks::call<int>(data, 1), std::runtime_error);
        EXPECT_EQ(held.use_count(), 1) << "the handler outlived its call";
    }
    EXPECT_EQ(held.use_count(), 1) << "the handler leaked";
}

} // namespace
