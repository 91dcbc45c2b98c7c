/*
 * Implements the transport's lifecycle and its peer and channel bookkeeping. Peers are owned in a
 * map keyed by PeerId, and each peer carries a bitmask of the uses that keep it open. Session
 * indices are registered in a separate map from index to peer id, and every session drop or peer
 * removal must release its index there. Messages to one's own peer id go through a local queue;
 * reliable messages go to a channel's sender; unreliable ones go out as frames or wait for a
 * session. poll then drives the cycle in a fixed order: route refresh, local delivery, receiving,
 * per-peer service, newcomer expiry, and sending the queued datagrams.
 */
#include "sdk/transport/Transport.h"

#include "sdk/os/LocalAddresses.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace sdk::transport {

namespace {
// Draws 64 random bits until a nonzero value comes, so 0 is never returned.
std::uint64_t randomNonZero64() {
    std::uint64_t value = 0;
    while (value == 0)
        randombytes_buf(&value, sizeof value);
    return value;
}
} // namespace

// Announced addresses replace discovery entirely, each taking the socket's own port. Otherwise
// this machine's IPv4 addresses come first, then its IPv6 ones. The result is empty when neither
// source yields any.
std::vector<Endpoint> Transport::localEndpoints() const {
    std::vector<Endpoint> endpoints;
    if (!settings.announcedAddresses.empty()) {
        for (const auto& address : settings.announcedAddresses)
            endpoints.push_back(Endpoint::fromBytes(address.bytes(), socket.port()));
        return endpoints;
    }
    for (const auto address : os::localIpv4Addresses())
        endpoints.push_back(Endpoint{address, socket.port()});
    for (const auto& address : os::localIpv6Addresses())
        endpoints.push_back(Endpoint::fromBytes(address, socket.port()));
    return endpoints;
}

// The socket is built in the initializer list from the moved settings, so a socket failure throws
// before libsodium or the keys are touched.
Transport::Transport(TransportSettings chosen)
    : settings(std::move(chosen)), socket(settings.port, settings.batchDatagrams),
      initiationLimiter(settings.initiationLimits) {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    // The keys are copied into the transport, then the secret is wiped both in the stored settings
    // and in the moved-from argument. A moved-from optional stays engaged and may still hold the
    // secret bytes.
    if (settings.keys) {
        keys = *settings.keys;
        sodium_memzero(settings.keys->secretKey.data(), settings.keys->secretKey.size());
        settings.keys.reset();
        if (chosen.keys) // what the move left behind
            sodium_memzero(chosen.keys->secretKey.data(), chosen.keys->secretKey.size());
    } else {
        keys = KeyPair::generate();
    }
    // The cookie checker and the own peer id are both derived from the public key, so they must
    // follow the choice of keys.
    cookies = CookieChecker(keys.publicKey);
    ownPeerId = peerIdOf(keys.publicKey);
    ciphers = availableCiphers(settings.allowAes);
    ownEndpoints = localEndpoints();
    lastRouteCheck = Clock::now();
    pollTime = lastRouteCheck;
    rebuildRoute(lastRouteCheck);
    // The work buffers are sized once here, so datagram handling can reuse them.
    plaintext.resize(maxDatagramSize);
    datagram.resize(maxDatagramSize);
    relayDatagram.resize(maxDatagramSize);
}

// A close frame goes to each connected peer before the secret key is wiped.
Transport::~Transport() {
    for (auto& [id, peer] : peers)
        if (peer->connected)
            sendFrame(*peer, Frame{FrameKind::close, {}, 0, 0, {}, 0, {}});
    sodium_memzero(keys.secretKey.data(), keys.secretKey.size());
}

// The pointer is owned by the peers map and stays valid until that entry is erased.
Peer* Transport::find(PeerId peer) const {
    const auto found = peers.find(peer);
    return found == peers.end() ? nullptr : found->second.get();
}

// The caller must have checked find first, since assignment into peers replaces any peer with the
// same id. The returned reference stays valid after the move because the Peer lives on the heap
// behind its unique_ptr.
Peer& Transport::addPeer(PeerId id, const PublicKey& key, bool opened) {
    auto peer = std::make_unique<Peer>();
    peer->id = id;
    peer->key = key;
    peer->opened = opened;
    peer->local = id == ownPeerId;
    // Each peer object gets a fresh nonzero incarnation.
    peer->incarnation = randomNonZero64();
    peer->openedAt = Clock::now();
    peer->lastReceived = peer->openedAt;
    peer->lastSent = peer->openedAt;
    // Every peer starts with the control channel, opened and reliable.
    peer->channels[Channel::control().key()].reliability = Reliability::reliable;
    peer->channels[Channel::control().key()].opened = true;
    auto& stored = *peer;
    peers[id] = std::move(peer);
    return stored;
}

// Session and handshake indices are released before the erase, so the indices map never points at
// a removed peer. The reference passed in dangles afterwards.
void Transport::removePeer(Peer& peer) {
    dropSessions(peer);
    if (peer.handshake)
        releaseIndex(peer.handshake->localIndex);
    if (peer.local)
        localMessages.clear();
    localBytes = 0;
    peers.erase(peer.id);
}

// A newcomer gets a deadline one peer time-out away, and its control receiver is held to 512-byte
// messages and 4096 held bytes. Ending newcomer status lifts these to maxReliableMessage, with
// held bytes bounded only by the largest size_t.
void Transport::setNewcomer(Peer& peer, bool newcomer) {
    peer.newcomer = newcomer;
    auto& control = peer.channels[Channel::control().key()];
    if (newcomer) {
        peer.newcomerDeadline = Clock::now() + settings.peerTimeout;
        control.receiver.limit(NewcomerBudget::messageBytes, NewcomerBudget::heldBytes);
    } else {
        control.receiver.limit(maxReliableMessage, static_cast<std::size_t>(-1));
    }
}

void Transport::admitPeer(PeerId id) {
    if (Peer* peer = find(id))
        setNewcomer(*peer, false);
}

std::size_t Transport::newcomerCount() const {
    return static_cast<std::size_t>(std::count_if(
        peers.begin(), peers.end(), [](const auto& p) { return p.second->newcomer; }));
}

// Counts each newcomer channel's receiver-held bytes plus its sender-queued bytes.
std::size_t Transport::newcomerHeldBytes() const {
    std::size_t bytes = 0;
    for (const auto& [id, peer] : peers)
        if (peer->newcomer)
            for (const auto& [key, channel] : peer->channels)
                bytes += channel.receiver.heldBytes() + channel.sender.queuedBytes();
    return bytes;
}

// An unknown peer or channel answers 0, the same as an empty queue.
std::size_t Transport::queuedBytes(PeerId id, Channel channel) const {
    const Peer* peer = find(id);
    if (!peer)
        return 0;
    const auto found = peer->channels.find(channel.key());
    return found == peer->channels.end() ? 0 : found->second.sender.queuedBytes();
}

// Retries until the random index is nonzero and not yet taken. Emplace both tests for collision
// and registers the index to this peer.
std::uint32_t Transport::newIndex(Peer& peer) {
    while (true) {
        const std::uint32_t index = randombytes_random();
        if (index != 0 && indices.emplace(index, peer.id).second)
            return index;
    }
}

void Transport::releaseIndex(std::uint32_t index) {
    indices.erase(index);
}

void Transport::dropSessions(Peer& peer) {
    for (const auto& session : peer.sessions)
        releaseIndex(session->localIndex);
    peer.sessions.clear();
}

// Keeps at most Peer::maxSessions sessions: the oldest, at the front, is dropped and its index
// released.
void Transport::addSession(Peer& peer, std::unique_ptr<Session> session) {
    peer.sessions.push_back(std::move(session));
    while (peer.sessions.size() > Peer::maxSessions) {
        releaseIndex(peer.sessions.front()->localIndex);
        peer.sessions.erase(peer.sessions.begin());
    }
}

// The loss event fires once per loss, and only for a peer that was connected or opened. With null
// events nothing is reported and lossReported stays false.
void Transport::markLost(Peer& peer, TransportEvents* events) {
    dropSessions(peer);
    peer.endpoint.reset();
    peer.relayedBy = 0;
    peer.pathRoundTrip.reset();
    peer.challenges.clear();
    const bool wasConnected = peer.connected;
    peer.connected = false;
    if (!peer.lossReported && events && (wasConnected || peer.opened)) {
        peer.lossReported = true;
        events->onPeerLost(peer.id);
    }
}

// Idempotent. Clearing lossReported lets a later loss be reported again.
void Transport::markConnected(Peer& peer, TransportEvents& events) {
    if (peer.connected)
        return;
    peer.connected = true;
    peer.lossReported = false;
    peer.lastProbe = {}; // the first probe at once: the round trip, and our reflexive address
    events.onPeerConnected(peer.id);
}

// The other end is a new peer object: what was in flight belonged to the old one.
void Transport::startOver(Peer& peer, TransportEvents* events) {
    // markLost runs only when the peer was connected. dropSessions below also covers a peer that
    // never connected.
    if (peer.connected)
        markLost(peer, events);
    dropSessions(peer);
    // Reset after markLost, so the new incarnation's own loss can still be reported.
    peer.lossReported = false;
    for (auto& [key, channel] : peer.channels) {
        channel.sender.restart();
        channel.receiver.restart();
        channel.acknowledgementDue = false;
    }
}

// Wall-clock nanoseconds, made strictly increasing: if the last value was 1000 and the clock reads
// 990, the result is 1001.
std::uint64_t Transport::nextTimestamp() {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    lastTimestamp = std::max(lastTimestamp + 1, static_cast<std::uint64_t>(now));
    return lastTimestamp;
}

// A use already held answers peerExists. For an existing non-local peer, a route that fails to
// parse or carries another key is rejected before any state changes.
TransportStatus Transport::openPeer(PeerId id, std::string_view routeText, PeerUse use) {
    const auto useBit = static_cast<std::uint8_t>(use);
    if (Peer* existing = find(id)) {
        if (existing->uses & useBit)
            return TransportStatus::peerExists;
        if (!existing->local) {
            const auto route = parseRoute(routeText);
            if (!route || route->key != existing->key)
                return TransportStatus::invalidRoute;
            setCandidates(*existing, route->endpoints);
        }
        existing->uses |= useBit;
        if (use == PeerUse::program)
            restoreChannels(*existing);
        if (existing->newcomer)
            setNewcomer(*existing, false);
        // A peer that exists but was never opened, such as one let in by the key filter, becomes
        // opened here. It is only initiated when it is not already connected.
        if (!existing->opened) {
            existing->opened = true;
            existing->openedAt = Clock::now();
            if (!existing->local && !existing->connected)
                sendInitiation(*existing, existing->openedAt);
        }
        return TransportStatus::ok;
    }
    // The own peer takes the own key and needs no route.
    if (id == ownPeerId) {
        addPeer(id, keys.publicKey, true).uses = useBit;
        return TransportStatus::ok;
    }
    const auto route = parseRoute(routeText);
    // The route's key must hash to the requested id.
    if (!route || peerIdOf(route->key) != id)
        return TransportStatus::invalidRoute;
    Peer& peer = addPeer(id, route->key, true);
    peer.uses = useBit;
    setCandidates(peer, route->endpoints);
    if (use == PeerUse::program)
        restoreChannels(peer);
    sendInitiation(peer, Clock::now());
    return TransportStatus::ok;
}

// The local peer accepts any route unchanged. A peer that was not opened is taken over for the
// program use.
TransportStatus Transport::updatePeer(PeerId id, std::string_view routeText) {
    Peer* peer = find(id);
    if (!peer)
        return TransportStatus::unknownPeer;
    if (peer->local)
        return TransportStatus::ok;
    const auto route = parseRoute(routeText);
    if (!route || route->key != peer->key)
        return TransportStatus::invalidRoute;
    setCandidates(*peer, route->endpoints);
    if (!peer->opened)
        peer->uses |= static_cast<std::uint8_t>(PeerUse::program);
    if (peer->uses & static_cast<std::uint8_t>(PeerUse::program))
        restoreChannels(*peer);
    peer->opened = true;
    if (peer->newcomer)
        setNewcomer(*peer, false);
    // The current endpoint counts as still there only for a direct path listed in the new route. A
    // relayed peer never counts, so it is always initiated again.
    const bool stillThere = peer->relayedBy == 0 && peer->endpoint &&
                            std::find(route->endpoints.begin(), route->endpoints.end(),
                                      *peer->endpoint) != route->endpoints.end();
    // Ask at the new endpoints at once; the session in use carries on meanwhile.
    if (!peer->connected || !stillThere)
        sendInitiation(*peer, Clock::now());
    return TransportStatus::ok;
}

// Clearing a use the peer does not hold leaves the bits unchanged. The close frame and removal
// happen only when the last use goes.
TransportStatus Transport::closePeer(PeerId id, PeerUse use) {
    Peer* peer = find(id);
    if (!peer)
        return TransportStatus::unknownPeer;
    peer->uses &= static_cast<std::uint8_t>(~static_cast<std::uint8_t>(use));
    if (peer->uses != 0)
        return TransportStatus::ok;
    if (peer->connected)
        sendFrame(*peer, Frame{FrameKind::close, {}, 0, 0, {}, 0, {}});
    removePeer(*peer);
    return TransportStatus::ok;
}

// The local peer is never forgotten. A restart within the peer time-out keeps the peer object, so
// no close frame is sent to it.
void Transport::forgetPeer(PeerId id) {
    Peer* peer = find(id);
    if (!peer || peer->local)
        return;
    // A new run of the peer's program (a program started again with its
    // lasting key) is what made the member go: the member is forgotten, and
    // the new run stays, as a newcomer that has yet to prove itself.
    const bool restarted =
        peer->restartedAt && Clock::now() - *peer->restartedAt < settings.peerTimeout;
    if (peer->connected && !restarted)
        sendFrame(*peer, Frame{FrameKind::close, {}, 0, 0, {}, 0, {}});
    // The program keeps the peer id and opens it again only by updating it,
    // when its member is admitted again: its channels come back with it.
    if (peer->uses & static_cast<std::uint8_t>(PeerUse::program)) {
        auto& channels = forgottenChannels[id];
        channels.clear();
        // Only opened channels whose key has bit 0x100 clear are saved, rebuilt from the key's low
        // byte. The same test selects the channels erased on a restart below.
        for (const auto& [key, state] : peer->channels)
            if (state.opened && (key & 0x100) == 0)
                channels.emplace_back(Channel{static_cast<std::uint8_t>(key), false},
                                      state.reliability);
        // Past maxForgotten entries, the lowest PeerIds are erased first, since the map is ordered
        // by id.
        while (forgottenChannels.size() > maxForgotten)
            forgottenChannels.erase(forgottenChannels.begin());
    }
    // The restarted run stays as a newcomer with no uses, not opened, and keeps only the channels
    // whose key has bit 0x100 set.
    if (restarted) {
        std::erase_if(peer->channels, [](const auto& entry) { return (entry.first & 0x100) == 0; });
        peer->uses = 0;
        peer->opened = false;
        peer->restartedAt.reset();
        setNewcomer(*peer, true);
        return;
    }
    removePeer(*peer);
}

// Each saved channel is reopened, then the entry is erased, so restoration happens once.
// openChannel's status is ignored here.
void Transport::restoreChannels(Peer& peer) {
    const auto forgotten = forgottenChannels.find(peer.id);
    if (forgotten == forgottenChannels.end())
        return;
    for (const auto& [channel, reliability] : forgotten->second)
        openChannel(peer.id, channel, reliability);
    forgottenChannels.erase(forgotten);
}

// The channel state is created when missing. Reopening with the same reliability succeeds, but an
// opened channel refuses a different reliability. A closed channel may be reopened with either.
TransportStatus Transport::openChannel(PeerId id, Channel channel, Reliability reliability) {
    Peer* peer = find(id);
    if (!peer)
        return TransportStatus::unknownPeer;
    auto& state = peer->channels[channel.key()];
    if (state.opened && state.reliability != reliability)
        return TransportStatus::channelExists;
    state.opened = true;
    state.reliability = reliability;
    return TransportStatus::ok;
}

TransportStatus Transport::closeChannel(PeerId id, Channel channel) {
    Peer* peer = find(id);
    if (!peer)
        return TransportStatus::unknownPeer;
    const auto found = peer->channels.find(channel.key());
    // The control channel can never be closed.
    if (found == peer->channels.end() || !found->second.opened || channel == Channel::control())
        return TransportStatus::unknownChannel;
    found->second.opened = false;
    return TransportStatus::ok;
}

// Checks run in order: peer, opened channel, size by reliability, then the local, reliable or
// unreliable route.
TransportStatus Transport::send(PeerId id, Channel channel, std::span<const std::uint8_t> message) {
    Peer* peer = find(id);
    if (!peer)
        return TransportStatus::unknownPeer;
    const auto found = peer->channels.find(channel.key());
    if (found == peer->channels.end() || !found->second.opened)
        return TransportStatus::unknownChannel;
    auto& state = found->second;
    const bool reliable = state.reliability == Reliability::reliable;
    if (message.size() > (reliable ? maxReliableMessage : maxUnreliableMessage))
        return TransportStatus::tooLarge;
    if (peer->local) {
        // The same bound as a reliable channel's queue: a program that sends
        // to itself without running callbacks cannot grow it without end.
        if (localBytes + message.size() > maxReliableQueued)
            return TransportStatus::queueFull;
        localBytes += message.size();
        localMessages.push_back(LocalMessage{channel, {message.begin(), message.end()}});
        return TransportStatus::ok;
    }
    // A reliable message is queued first, and leaves at once only when the peer has a current
    // session. Otherwise flush or poll sends it later.
    if (reliable) {
        if (!state.sender.push(message))
            return TransportStatus::queueFull;
        if (peer->current())
            sendReliable(*peer, Clock::now());
        return TransportStatus::ok;
    }
    // Without a session or a path, the unreliable message is handed to keepWaiting rather than
    // dropped.
    if (!peer->current() || !pathTo(*peer))
        return keepWaiting(*peer, channel, message);
    const HeldDatagrams held(*this);
    return sendFrame(*peer, Frame{FrameKind::unreliable, channel, 0, 0, message, 0, {}})
               ? TransportStatus::ok
               : TransportStatus::sendFailed;
}

// Local peers and peers without a current session are skipped. Acknowledgements go out before
// reliable data, and sendQueued runs while the hold is still active.
void Transport::flush() {
    const TimePoint now = Clock::now();
    const HeldDatagrams held(*this);
    for (auto& [id, peer] : peers) {
        if (peer->local || !peer->current())
            continue;
        sendAcknowledgements(*peer);
        sendReliable(*peer, now);
    }
    socket.sendQueued();
}

// pollTime is set first because it is the liveness clock. Local messages are delivered before the
// network, and the limiter starts its poll before any initiation is received. Each peer is
// serviced after receiving, so its timers see this poll's arrivals, and the held datagrams leave
// last.
void Transport::poll(TransportEvents& events) {
    const TimePoint now = Clock::now();
    pollTime = now;
    const HeldDatagrams held(*this);
    refreshRoute(now, events);
    deliverLocal(events);
    initiationLimiter.startPoll();
    receiveDatagrams(events);
    for (auto& [id, peer] : peers)
        service(*peer, now, events);
    dropExpiredNewcomers(now, events);
    socket.sendQueued();
}

bool Transport::isOpenedBy(PeerId id, PeerUse use) const {
    const Peer* peer = find(id);
    return peer && (peer->uses & static_cast<std::uint8_t>(use)) != 0;
}

std::optional<PublicKey> Transport::keyOf(PeerId id) const {
    const Peer* peer = find(id);
    if (!peer)
        return std::nullopt;
    return peer->key;
}

// Path fields are filled only for a connected peer, but the round trip is reported even when
// disconnected. The local peer is reported connected with no path.
std::optional<PeerPathInfo> Transport::pathOf(PeerId id) const {
    const Peer* peer = find(id);
    if (!peer)
        return std::nullopt;
    PeerPathInfo info;
    info.connected = peer->local || peer->connected;
    if (const auto path = peer->connected ? pathTo(*peer) : std::nullopt) {
        info.relayed = !path->direct();
        info.relay = path->relay;
        info.endpoint = path->endpoint;
    }
    info.roundTrip = peer->pathRoundTrip;
    return info;
}

// The local peer always counts as connected.
bool Transport::isConnected(PeerId id) const {
    const Peer* peer = find(id);
    return peer && (peer->local || peer->connected);
}

} // namespace sdk::transport
