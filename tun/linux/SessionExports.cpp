// The session entry points: the packet path.

#include "interfaces/WintunExports.h"
#include "tun/linux/Logger.h"
#include "tun/linux/Session.h"

#include <cerrno>
#include <cstdint>
#include <new>

extern "C" {

// A null adapter and any failure from start are logged and give null; bad_alloc becomes ENOMEM, so
// no exception reaches the C caller. On success the caller owns the session until
// WintunEndSession.
WintunSessionHandle WintunStartSession(WintunAdapterHandle adapter, WintunDword capacity) {
    if (adapter == nullptr) {
        logFailure("Invalid adapter", EINVAL);
        return nullptr;
    }
    try {
        std::unique_ptr<WintunSessionRecord> session;
        if (int rc = WintunSessionRecord::start(*adapter, capacity, session); rc != 0) {
            logFailure("Failed to start session", rc);
            return nullptr;
        }
        return session.release();
    } catch (const std::bad_alloc&) {
        logFailure("Failed to start session", ENOMEM);
        return nullptr;
    }
}

void WintunEndSession(WintunSessionHandle session) {
    // The destructor stops the writer once it has written what was sent, closes the queue and ends
    // the helper's session.
    delete session;
}

WintunHandle WintunGetReadWaitEvent(WintunSessionHandle session) {
    // The wait handle is the queue's non-blocking descriptor, cast to a handle, for the caller to
    // poll for readability.
    return reinterpret_cast<WintunHandle>(static_cast<std::intptr_t>(session->descriptor()));
}

std::uint8_t* WintunReceivePacket(WintunSessionHandle session, WintunDword* packetSize) {
    std::uint32_t size = 0;
    std::uint8_t* packet = session->receive(size);
    // packetSize is written only on success; on failure receive has set errno.
    if (packet != nullptr)
        *packetSize = size;
    return packet;
}

void WintunReleaseReceivePacket(WintunSessionHandle session, const std::uint8_t* packet) {
    session->releaseReceived(packet);
}

std::uint8_t* WintunAllocateSendPacket(WintunSessionHandle session, WintunDword packetSize) {
    return session->allocateSend(packetSize);
}

void WintunSendPacket(WintunSessionHandle session, const std::uint8_t* packet) {
    session->send(packet);
}

} // extern "C"
