#include "vpn/NetworkRun.h"

#include "platform/Wait.h"
#include "vpn/PeerProtocol.h"
#include "vpn/Vpn.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// The application's client id at the game platform, fixed at build time.
constexpr discord::ClientId clientId = 1'180'424'242'424'242'424;

// Without the SDK's wait handle a pass sleeps this long, as the loop always
// did: the stop flag and the invite request are seen within it.
constexpr std::chrono::milliseconds plainSleep{1};

// With the handles a pass waits for work, but never longer than this: work
// no handle shows (the router's port mapping, which RunCallbacks takes up)
// waits no longer, and an idle run wakes about once a second.
constexpr std::chrono::milliseconds longestWait{1000};

// The places of the handles in the run's wait.
enum WaitPlace : std::size_t { wakePlace, sdkPlace, adapterPlace, lanPlace, waitPlaces };

} // namespace

NetworkRun::NetworkRun(Vpn& vpn)
    : vpn(vpn), nextAddress(vpn.configuredHostAddress()),
      discovery(Discovery::readSetting(std::getenv(lanDiscoveryVariable)).value_or(true)) {}

NetworkRun::~NetworkRun() {
    // Destroying the core leaves the lobby and drops every subscription;
    // only then does the adapter go, taking its address with it.
    core.reset();
    routeText.clear();
    knownPeers.clear();
    adapter.reset();
}

void NetworkRun::failRun(const char* text) {
    vpn.fail(text);
}

void NetworkRun::run() {
    if (!readDiscoverySetting() || !createCore())
        return;
    core->NetworkManager().GetPeerId(&ownPeerId);
    activity = discord::Activity();
    activity.SetApplicationId(clientId);
    subscribe();
    if (vpn.isHostRun())
        requestHostLobby();

    while (!vpn.stopRequested())
        pass();
}

bool NetworkRun::createCore() {
    discord::Core* created = nullptr;
    const discord::Result result = discord::Core::Create(
        clientId, static_cast<std::uint64_t>(discord::CreateFlags::NoRequireDiscord), &created);
    if (result != discord::Result::Ok || !created) {
        vpn.fail("Cannot instantiate discord service. Make sure discord is running.");
        return false;
    }
    core.reset(created);
    return true;
}

void NetworkRun::subscribe() {
    discord::LobbyManager& lobbies = core->LobbyManager();
    core->NetworkManager().OnRouteUpdate.Connect(guarded(&NetworkRun::onRouteUpdate));
    core->NetworkManager().OnMessage.Connect(guarded(&NetworkRun::onPeerMessage));
    lobbies.OnLobbyDelete.Connect(guarded(&NetworkRun::onLobbyDeleteStop));
    lobbies.OnMemberDisconnect.Connect(guarded(&NetworkRun::onMemberDisconnect));
    lobbies.OnMemberConnect.Connect(guarded(&NetworkRun::onMemberConnect));
    lobbies.OnLobbyDelete.Connect(guarded(&NetworkRun::onLobbyDeleteReport));
    lobbies.OnMemberUpdate.Connect(guarded(&NetworkRun::onMemberUpdate));
    core->UserManager().OnCurrentUserUpdate.Connect(guarded(&NetworkRun::onCurrentUserUpdate));
    core->ActivityManager().OnActivityJoin.Connect(guarded(&NetworkRun::onActivityJoin));
}

void NetworkRun::requestHostLobby() {
    discord::LobbyManager& lobbies = core->LobbyManager();
    discord::LobbyTransaction transaction;
    lobbies.GetLobbyCreateTransaction(&transaction);
    transaction.SetCapacity(peer::lobbyCapacity);
    transaction.SetType(discord::LobbyType::Private);
    lobbies.CreateLobby(transaction, guarded(&NetworkRun::onLobbyCreated));
}

// The wait opens the pass, so that what the pass's callbacks queued (the
// acknowledgements, the forwarding) goes out before the next wait. A pass
// looks only where the wait found work: a lone packet costs no call that
// finds nothing.
void NetworkRun::pass() {
    const ReadyHandles ready = waitForWork();
    deliveredThisPass = false;
    core->RunCallbacks();
    refuse(sourceCheck.expire());
    if (!connected || !adapter) {
        outboundLeft = false; // no adapter to read: the next wait may sleep
        return;
    }
    if (vpn.takeInviteRequest())
        core->OverlayManager().OpenActivityInvite(discord::ActivityActionType::Join,
                                                  [](discord::Result) {});
    try {
        // The adapter first: a datagram a program sent on both sides goes to
        // the members from the adapter, and its LAN twin is then passed over.
        // What went into the adapter may have brought its answer already (an
        // echo reply, a TCP acknowledgement): read at once, not a pass later.
        const bool adapterMayHoldPackets =
            ready.has(adapterPlace) || deliveredThisPass || outboundLeft;
        outboundLeft = false;
        if (adapterMayHoldPackets)
            outboundLeft = !forwardOutbound();
        discovery.keepMemberships();
        if (ready.has(lanPlace) || !discovery.readyHandle())
            copyLanDiscovery();
    } catch (const AdapterRemoved& removed) {
        // Its wait handle stays ready: the run ends here rather than spin.
        failRun(removed.what());
        return;
    }
    core->NetworkManager().Flush();
}

// Waits instead of sleeping: a packet from the adapter, work for the SDK (its
// timers included) or the stop flag and an invite request set by the window's
// thread end the wait at once, and an idle run sleeps. Packets the last turn
// left in the adapter end it at once too. An SDK without a wait handle keeps
// the plain sleep, and then every source counts as ready.
ReadyHandles NetworkRun::waitForWork() {
    discord::WaitHandle sdkHandle{};
    if (core->GetWaitHandle(&sdkHandle) != discord::Result::Ok) {
        std::this_thread::sleep_for(plainSleep);
        vpn.clearWake();
        return ReadyHandles::all();
    }
    std::array<WaitableHandle, waitPlaces> handles{};
    handles[wakePlace] = vpn.wakeHandle();
    handles[sdkPlace] = waitableOf(sdkHandle);
    handles[adapterPlace] = connected && adapter ? waitableOf(adapter->readWaitHandle()) : nullptr;
    handles[lanPlace] = discovery.readyHandle();
    const ReadyHandles ready =
        waitForAny(handles, outboundLeft ? std::chrono::milliseconds(0) : longestWait);
    if (ready.has(wakePlace))
        vpn.clearWake();
    return ready;
}
