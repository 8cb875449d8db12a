// What all clients together may hold, and who may read: one bookkeeper, owned by the listener and
// called directly on the network thread (the one thread that runs the event loop), which answers
// at once. A connection asks it before every read and is told how many bytes it may read, or to
// wait; it never looks at another connection. Only the worker's "a request left the queue" comes
// from another thread: the request's share posts it through the loop's gate.
//
// Every byte a client holds (its requests waiting in the queue, the message being read, and the
// room set aside for what that message may still bring) is counted in one of three rooms, each
// with a bound of its own:
//   room kept for message starts   every message begins with a read of at most `openingReadBytes`
//                                  from it, so a getter or a stop is read whatever others hold;
//   room for small messages        a message that goes on past its start is read on here, up to
//                                  what one client may hold in this room (`smallClientBytes`);
//   room for large messages        past that, room for the whole message (the message limit) is
//                                  set aside before it is read on, and kept to its end.
// A message is counted in one room at a time, the bytes it has read and the room set aside for
// the rest together; moving on to the next room is one step. A request keeps its cost (its bytes
// and `requestOverheadBytes`) in the room its message ended in, until its share is given back.
//
// A connection, as far as reading goes:
//
//   open / read done ──► next: between messages at its own bound ──► waits for its own requests
//                              otherwise what it needs next: the room for an opening read (and a
//                              place in the queue's count), or the next room of its message
//                              └─ nobody in that room's line and it fits ──► reads (so many bytes)
//                              └─ else ──► in line for that room, keeping what it holds
//   reads ──(read done)──► next, unless the room set aside still has space: reads on
//   waits for its own requests ──(half of them served)──► next
//   in line ──(first, and its need fits)──► reads
//           └─(its own requests served: it now needs another room)──► next
//   any ──(leave)──► gone: its message and its place in line go; its account stays, counting its
//                    requests, until the last is served
//   in a message, holding room of which the first in line waits for some, and reading less than
//   the minimum rate over a window from then on ──► told to close (it then leaves)
//
// Invariant: each room's use is the sum of what its accounts hold there and stays within its
// bound; those in line are on the line of the room they wait for, once; the requests counted are
// those the accounts hold. A broken rule is logged once and counted, in every build, and the
// budget keeps serving.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "webSocketServer/connectionSetup.h"
#include "webSocketServer/loopGate.h"
#include "webSocketServer/unsentAnswers.h"

class ClientBudget : public std::enable_shared_from_this<ClientBudget> {
public:
    using Clock = std::chrono::steady_clock;
    enum class Closing { stalled, mostUnsent };

    // How the budget reaches a connection: on the network thread, once its own books are in order,
    // so a connection may call it again from either.
    struct Reader {
        // It waited and may now read at most so many bytes.
        std::function<void(std::size_t bytes)> read;
        // It must close: it holds room others are in line for without reading (`stalled`), or it
        // leaves the most unread while all clients together leave too much (`mostUnsent`).
        std::function<void(Closing why)> close;
    };
    // What a connection may do next: read at most `mayRead` bytes (never 0, which would read
    // without a limit), or wait when it is 0, until its reader is called.
    struct Opened {
        std::uint64_t id = 0;
        std::size_t mayRead = 0;
    };
    // After a read: the request's share, when the read ended a message, and what next.
    struct AfterRead {
        QueueShare share;
        std::size_t mayRead = 0;
    };

    // Checks the settings (throws std::invalid_argument). Shares post through `gate`, which the
    // owner closes before the loop goes. Tests give a clock of their own.
    ClientBudget(boost::asio::io_context& ioc, const ConnectionSettings& settings,
                 std::shared_ptr<LoopGate> gate = std::make_shared<LoopGate>(),
                 std::function<Clock::time_point()> clock = &Clock::now);
    ClientBudget(const ClientBudget&) = delete;
    ClientBudget& operator=(const ClientBudget&) = delete;

    // Network thread only. A connection whose handshake is done opens its account; after every
    // read it tells what the read brought. A read that ends a message returns the request's share,
    // made in the same step that counts the request.
    Opened open(Reader reader);
    AfterRead read(std::uint64_t id, std::size_t bytes, bool messageEnded);
    void leave(std::uint64_t id);
    // Answers queued for (positive) or let go by (negative) that connection; once its socket is
    // closed nothing more is queued, and its count goes when all is let go.
    void unsent(std::uint64_t id, std::ptrdiff_t bytes);
    void socketClosed(std::uint64_t id);
    // Looks at every client's progress now, as the budget does every tenth of a window while
    // anyone is in line.
    void checkProgress();

    const std::shared_ptr<LoopGate>& gate() const { return loopGate; }

    // What it holds and how it stands (network thread; tests and the invariant).
    std::string invariantBroken() const;
    std::size_t brokenRules() const { return broken; }
    std::size_t usedBytes(Room room) const { return used[index(room)]; }
    std::size_t usedBytes() const { return used[0] + used[1] + used[2]; }
    std::size_t queuedRequests() const { return totalRequests; }
    std::size_t unsentBytes() const { return unsentAnswers.total(); }
    std::size_t accountCount() const { return accounts.size() + unsentAnswers.clients(); }
    // "reads <room> <bytes>", "in line for <room>", "waits for its own requests", "gone" or "none".
    std::string standing(std::uint64_t id) const;

private:
    using Line = std::list<std::uint64_t>;
    enum class Waiting { no, forOwnRequests, inLine };
    static std::size_t index(Room room) { return static_cast<std::size_t>(room); }

    struct Account {
        Reader reader;
        bool gone = false;
        // Its requests waiting in the queue, and what they cost in each room.
        std::size_t requests = 0;
        std::array<std::size_t, 3> queued{};
        std::size_t queuedBytes() const { return queued[0] + queued[1] + queued[2]; }
        // The message being read: the room that holds it, its bytes, and the room set aside there
        // (its bytes, what it may still read, and a request's overhead). Nothing is set aside
        // between messages until an opening read is permitted.
        Room room = Room::messageStarts;
        std::size_t messageBytes = 0;
        std::size_t setAside = 0;
        bool inMessage = false;
        Waiting waiting = Waiting::no;
        Room lineRoom = Room::messageStarts;
        Line::iterator place;
        // Its progress in a message: what it had read at the mark, and when.
        std::uint64_t bytesRead = 0;
        std::uint64_t markBytes = 0;
        Clock::time_point markAt{};
        bool toldToClose = false;
    };
    struct Need {
        Room room;
        std::size_t setAside;
        bool opening;
    };
    struct Wake {
        std::uint64_t id;
        std::size_t bytes;  // 0: close for `why`
        Closing why;
    };

    friend class QueueShare;
    // Posted by a share: a request of that account left the queue.
    void served(std::uint64_t id, Room room, std::size_t cost);

    // Reads on in what is set aside, moves the message on, or waits; what it may read, or 0.
    std::size_t next(std::uint64_t id, Account& account);
    std::size_t left(const Account& account) const;
    Need need(const Account& account) const;
    bool fits(const Need& need) const;
    std::size_t take(Account& account, const Need& need);
    void joinLine(std::uint64_t id, Account& account, Room room);
    void leaveLine(Account& account);
    void wakeWaiters();
    // What the connection that asked may read, once the others that this step woke are told.
    std::size_t answer(std::uint64_t id, std::size_t mayRead);
    // Tells the connections what was decided, once the books are in order.
    void tell();
    bool ownBoundReached(const Account& account) const;
    bool ownBelowLowMark(const Account& account) const;
    void count(Room room, std::size_t bytes);
    void uncount(Room room, std::size_t bytes);
    void sweep();
    void armSweep();
    void brokenRule(const std::string& rule);

    const ConnectionSettings settings;
    const std::shared_ptr<LoopGate> loopGate;
    const boost::asio::io_context::executor_type executor;
    const std::function<Clock::time_point()> now;
    const std::array<std::size_t, 3> bounds;
    boost::asio::steady_timer sweepTimer;
    bool sweepArmed = false;
    std::uint64_t nextId = 1;
    std::unordered_map<std::uint64_t, Account> accounts;
    std::array<std::size_t, 3> used{};
    std::size_t totalRequests = 0;
    std::array<Line, 3> lines;
    // Whether the first in each room's line waited for room at the last look, and since when.
    std::array<bool, 3> wantedBefore{};
    std::array<Clock::time_point, 3> wantedSince{};
    std::vector<Wake> toTell;
    // The connection being answered by a return value, and what it was woken for meanwhile.
    std::uint64_t answering = 0;
    std::size_t answered = 0;
    UnsentAnswers unsentAnswers;
    std::size_t broken = 0;
    std::set<std::string> rulesLogged;
};
