// What a connection is given by whoever runs the listener: the host's hooks, and the limits that
// keep one peer from holding what the others need. The network layer knows nothing above it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The three rooms of what clients together may hold (webSocketServer/clientBudget.h).
enum class Room { messageStarts, smallMessages, largeMessages };
const char* roomName(Room room);

// A connection's share of the request queue, carried by one of its requests while that request
// waits there: the request's cost and the room it is counted in. It is made by the budget in the
// same step that counts the request; giving it back (destroying it: when the request is taken,
// when a stop discards it, or when the hand-over fails) posts that to the budget, which may let
// that connection or another read again. Safe from any thread; an empty one gives nothing back.
class QueueShare {
public:
    QueueShare() = default;

private:
    friend class ClientBudget;
    struct Returning;
    struct GiveBack {
        void operator()(Returning* returning) const noexcept;
    };
    std::unique_ptr<Returning, GiveBack> returning;
};

struct ConnectionHooks {
    // A whole message arrived (network thread); its share goes into the queue with it. `begun` is
    // when its first piece was read: it has counted as waiting since then.
    std::function<void(const std::string& clientId, std::string message, QueueShare share,
                       std::chrono::steady_clock::time_point begun)>
        messageArrived;
    // A registered client went away (network thread), whichever way its connection ended. Told
    // once per connection.
    std::function<void(const std::string& clientId)> connectionEnded;
    // A connection ended or never got through its handshake (network thread): what it held is
    // free, and the host may give it back to the system when that stalls nobody.
    std::function<void()> memoryReleased;
    // Called with a handler's name as each handler of a connection begins, and at the steps "hand
    // over" (a request counted, before it reaches the host) and "end" (the budget told of a
    // departure, before the rest of it); tests throw from it.
    std::function<void(const char* handler)> enteringHandler;
};

struct ConnectionSettings {
    // The opening handshake, and the closing one (from the close frame to the end of the socket),
    // must end within this time.
    std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(30)};
    // A silent peer is pinged after half of this time and dropped when it has not answered by the
    // end of it; a peer that answers pings stays as long as it likes.
    std::chrono::milliseconds idleTimeout{std::chrono::minutes(5)};
    // The upgrade request's header: browsers send every cookie of the host with it, and the
    // cookies of 127.0.0.1 come from every local program. A longer one is answered 431.
    std::size_t upgradeHeaderLimit = 16u << 10;
    // A longer message fails its read and closes the connection.
    std::size_t messageLimit = 16u << 20;
    // What a request costs beyond its bytes: its place in the queue. Counted against every bound
    // below that counts bytes, so that empty messages are not free.
    std::size_t requestOverheadBytes = 256;
    // Once requests costing this much, or this many of them, wait in the request queue for one
    // client, none of its further messages is read until the worker has served half of them. The
    // count is far above any burst of a page, so that a stop is never left unread behind its own
    // small requests, and low enough that one client's flood delays the others by seconds.
    std::size_t maxQueuedBytes = 64u << 20;
    std::size_t maxQueuedRequests = 256;
    // All clients together: once this many requests wait, no client begins a further message
    // until one has been served, so that a flood leaves at most about a minute of the worker's
    // turns behind it.
    std::size_t maxTotalQueuedRequests = 4096;
    // What all clients together may hold: requests waiting in the queue and messages being read,
    // in three rooms (webSocketServer/clientBudget.h). Every message begins with a read of at most
    // `openingReadBytes` from the room kept for message starts, so getters and stops are read
    // whatever longer messages do; one that goes on is read on in the room for small messages, up
    // to `smallClientBytes` held there by its client; past that, only once room for a whole
    // message has been set aside for it in the room for large messages (the rest of the total).
    std::size_t maxTotalQueuedBytes = 192u << 20;
    std::size_t keptForStartsBytes = 32u << 20;
    std::size_t keptForSmallBytes = 32u << 20;
    std::size_t smallClientBytes = 64u << 10;
    std::size_t openingReadBytes = 512;
    // A client in the middle of a message that holds room others wait for must read at least
    // `minimumRate` bytes a second over each `progressWindow`, or it is closed; one that merely
    // waits reads nothing. Alone it may send as slowly as it likes.
    std::chrono::milliseconds progressWindow{std::chrono::seconds(10)};
    std::size_t minimumRate = 64u << 10;
    // A client that leaves more than this unread is closed.
    std::size_t maxUnsentBytes = 64u << 20;
    // Beyond this, all clients together leave too much unread: the one that leaves the most (more
    // than `leastClosedForUnsent`) is closed.
    std::size_t maxTotalUnsentBytes = 256u << 20;
    std::size_t leastClosedForUnsent = 16u << 10;
    // A read buffer grown beyond this by a large message is given back after it.
    std::size_t keptReadBufferBytes = 64u << 10;

    std::size_t roomForLargeMessages() const { return maxTotalQueuedBytes - keptForStartsBytes - keptForSmallBytes; }
    // Throws std::invalid_argument naming the first rule that the limits break.
    void check() const;
};
