#include "webSocketServer/clientBudget.h"

#include <boost/asio/post.hpp>
#include <glog/logging.h>

#include <algorithm>
#include <exception>

namespace {

constexpr Room kRooms[] = {Room::messageStarts, Room::smallMessages, Room::largeMessages};

}  // namespace

// ---- the share of the request queue ------------------------------------------------------------

struct QueueShare::Returning {
    std::shared_ptr<LoopGate> gate;
    boost::asio::io_context::executor_type loop;
    std::weak_ptr<ClientBudget> budget;
    std::uint64_t account;
    Room room;
    std::size_t cost;
};

void QueueShare::GiveBack::operator()(Returning* returning) const noexcept {
    const std::unique_ptr<Returning> share(returning);
    try {
        // The gate is closed before the loop goes; the budget may have gone before it.
        share->gate->post(share->loop, [budget = std::move(share->budget), id = share->account, room = share->room,
                                        cost = share->cost] {
            if (const std::shared_ptr<ClientBudget> self = budget.lock()) {
                try {
                    self->served(id, room, cost);
                } catch (const std::exception& e) {
                    LOG(ERROR) << "[ERROR]:" << "client budget exception is " << e.what();
                }
            }
        });
    } catch (const std::exception& e) {
        LOG(ERROR) << "[ERROR]:" << "queue share exception is " << e.what();
    }
}

// ---- the budget --------------------------------------------------------------------------------

ClientBudget::ClientBudget(boost::asio::io_context& ioc, const ConnectionSettings& limits,
                           std::shared_ptr<LoopGate> gate, std::function<Clock::time_point()> clock)
    : settings(limits),
      loopGate(std::move(gate)),
      executor(ioc.get_executor()),
      now(std::move(clock)),
      bounds{limits.keptForStartsBytes, limits.keptForSmallBytes, limits.roomForLargeMessages()},
      sweepTimer(ioc),
      unsentAnswers(limits.maxTotalUnsentBytes, limits.leastClosedForUnsent) {
    settings.check();
}

ClientBudget::Opened ClientBudget::open(Reader reader) {
    const std::uint64_t id = nextId++;
    Account& account = accounts[id];
    account.reader = std::move(reader);
    unsentAnswers.open(id);
    return {id, answer(id, next(id, account))};
}

std::size_t ClientBudget::answer(std::uint64_t id, std::size_t mayRead) {
    // The caller is answered by what this returns, also when others' callbacks wake it meanwhile.
    answering = id;
    answered = 0;
    wakeWaiters();
    tell();
    answering = 0;
    return mayRead != 0 ? mayRead : answered;
}

ClientBudget::AfterRead ClientBudget::read(std::uint64_t id, std::size_t bytes, bool messageEnded) {
    const auto found = accounts.find(id);
    // A connection reads no more once it has left, so its request would be counted nowhere.
    if (found == accounts.end() || found->second.gone) {
        brokenRule("a read told of a client that has left");
        return {};
    }
    Account& account = found->second;
    if (account.waiting != Waiting::no) {
        brokenRule("a connection that was told to wait read");
        if (account.waiting == Waiting::inLine) leaveLine(account);
        account.waiting = Waiting::no;
    }
    if (!account.inMessage) {
        // A message's progress is measured from its first read on.
        account.inMessage = true;
        account.markBytes = account.bytesRead;
        account.markAt = now();
    }
    account.messageBytes += bytes;
    account.bytesRead += bytes;
    const std::size_t cost = account.messageBytes + settings.requestOverheadBytes;
    if (cost > account.setAside) {
        // Counted all the same, so that the books stay true to what is held.
        brokenRule("a read brought more than was set aside for it");
        count(account.room, cost - account.setAside);
        account.setAside = cost;
    }
    AfterRead after;
    if (messageEnded) {
        // The share first: nothing can fail between counting the request and the share that gives
        // it back. What was set aside beyond the request's cost goes back; the cost stays.
        after.share.returning.reset(
            new QueueShare::Returning{loopGate, executor, weak_from_this(), id, account.room, cost});
        uncount(account.room, account.setAside - cost);
        account.queued[index(account.room)] += cost;
        ++account.requests;
        ++totalRequests;
        account.setAside = 0;
        account.messageBytes = 0;
        account.inMessage = false;
        account.toldToClose = false;
    }
    after.mayRead = answer(id, next(id, account));
    return after;
}

void ClientBudget::served(std::uint64_t id, Room room, std::size_t cost) {
    const auto found = accounts.find(id);
    if (found == accounts.end()) return brokenRule("a request served of an account that is not there");
    Account& account = found->second;
    std::size_t& queued = account.queued[index(room)];
    if (cost > queued) {
        brokenRule("a request served that its account did not hold");
        cost = queued;
    }
    queued -= cost;
    uncount(room, cost);
    if (account.requests == 0 || totalRequests == 0) {
        brokenRule("a request served that was not counted");
    } else {
        --account.requests;
        --totalRequests;
    }
    if (account.gone) {
        if (account.requests == 0) accounts.erase(found);
    } else if (account.waiting == Waiting::forOwnRequests && ownBelowLowMark(account)) {
        account.waiting = Waiting::no;
        if (const std::size_t bytes = next(id, account)) toTell.push_back({id, bytes, {}});
    } else if (account.waiting == Waiting::inLine && need(account).room != account.lineRoom) {
        // It holds less now, so its message goes on in another room: it waits in that line.
        leaveLine(account);
        if (const std::size_t bytes = next(id, account)) toTell.push_back({id, bytes, {}});
    }
    wakeWaiters();
    tell();
}

void ClientBudget::leave(std::uint64_t id) {
    const auto found = accounts.find(id);
    if (found == accounts.end() || found->second.gone) return;
    Account& account = found->second;
    if (account.waiting == Waiting::inLine) leaveLine(account);
    account.waiting = Waiting::no;
    // A message not read to its end goes with the connection; its whole requests still wait and
    // count until they are served.
    uncount(account.room, account.setAside);
    account.setAside = 0;
    account.messageBytes = 0;
    account.inMessage = false;
    account.gone = true;
    account.reader = {};
    if (account.requests == 0) accounts.erase(found);
    wakeWaiters();
    tell();
}

void ClientBudget::unsent(std::uint64_t id, std::ptrdiff_t bytes) {
    bool brokenCount = false;
    const std::uint64_t mostUnsent = unsentAnswers.changed(id, bytes, brokenCount);
    if (brokenCount) brokenRule("answers let go that were not counted");
    if (mostUnsent != 0) toTell.push_back({mostUnsent, 0, Closing::mostUnsent});
    tell();
}

void ClientBudget::socketClosed(std::uint64_t id) {
    unsentAnswers.socketClosed(id);
}

void ClientBudget::checkProgress() {
    sweep();
    tell();
}

std::size_t ClientBudget::next(std::uint64_t id, Account& account) {
    if (account.setAside > 0) {
        if (const std::size_t more = left(account)) return more;
        // Never 0, which would read without a limit: a message at the limit fails its next byte.
        if (account.room == Room::largeMessages) return 1;
    } else if (ownBoundReached(account)) {
        // Its own bound is looked at between messages only: a message begun is read to its end.
        account.waiting = Waiting::forOwnRequests;
        return 0;
    }
    const Need wanted = need(account);
    if (lines[index(wanted.room)].empty() && fits(wanted)) return take(account, wanted);
    joinLine(id, account, wanted.room);
    return 0;
}

std::size_t ClientBudget::left(const Account& account) const {
    const std::size_t held = account.messageBytes + settings.requestOverheadBytes;
    return account.setAside > held ? account.setAside - held : 0;
}

ClientBudget::Need ClientBudget::need(const Account& account) const {
    // Between messages, or in line for its opening read: room for that, and a place in the count.
    if (account.setAside == 0) {
        return {Room::messageStarts, settings.openingReadBytes + settings.requestOverheadBytes, true};
    }
    // Its message goes on past what was set aside: on in the room for small messages while its
    // client holds little there, else with room for the whole message.
    const std::size_t heldSmall = account.queued[index(Room::smallMessages)];
    if (account.room == Room::messageStarts &&
        heldSmall + account.messageBytes + settings.requestOverheadBytes < settings.smallClientBytes) {
        return {Room::smallMessages, settings.smallClientBytes - heldSmall, false};
    }
    return {Room::largeMessages, settings.messageLimit + settings.requestOverheadBytes, false};
}

bool ClientBudget::fits(const Need& wanted) const {
    if (used[index(wanted.room)] + wanted.setAside > bounds[index(wanted.room)]) return false;
    return !wanted.opening || totalRequests < settings.maxTotalQueuedRequests;
}

std::size_t ClientBudget::take(Account& account, const Need& wanted) {
    // The message moves in one step: what it held in its old room is held in the new one.
    uncount(account.room, account.setAside);
    account.room = wanted.room;
    account.setAside = wanted.setAside;
    count(wanted.room, wanted.setAside);
    return left(account);
}

void ClientBudget::joinLine(std::uint64_t id, Account& account, Room room) {
    account.waiting = Waiting::inLine;
    account.lineRoom = room;
    Line& line = lines[index(room)];
    account.place = line.insert(line.end(), id);
    armSweep();
}

void ClientBudget::leaveLine(Account& account) {
    lines[index(account.lineRoom)].erase(account.place);
    account.place = {};
    account.waiting = Waiting::no;
}

void ClientBudget::wakeWaiters() {
    // One woken from a line may give back room in another as it moves on: look until none is.
    for (bool woke = true; woke;) {
        woke = false;
        for (Line& line : lines) {
            while (!line.empty()) {
                const std::uint64_t id = line.front();
                const auto found = accounts.find(id);
                if (found == accounts.end()) {
                    brokenRule("an account that is not there is in line");
                    line.pop_front();
                    continue;
                }
                Account& account = found->second;
                const Need wanted = need(account);
                if (!fits(wanted)) break;
                leaveLine(account);
                toTell.push_back({id, take(account, wanted), {}});
                woke = true;
            }
        }
    }
}

void ClientBudget::tell() {
    while (!toTell.empty()) {
        std::vector<Wake> telling;
        telling.swap(toTell);
        for (const Wake& wake : telling) {
            if (wake.id == answering && wake.bytes > 0) {
                answered = wake.bytes;
                continue;
            }
            const auto found = accounts.find(wake.id);
            if (found == accounts.end() || found->second.gone) continue;
            // A copy: the connection may leave from it, which lets its account go.
            const Reader reader = found->second.reader;
            try {
                if (wake.bytes > 0) {
                    if (reader.read) reader.read(wake.bytes);
                } else if (reader.close) {
                    reader.close(wake.why);
                }
            } catch (const std::exception& e) {
                LOG(ERROR) << "[ERROR]:" << "client budget exception is " << e.what();
            }
        }
    }
}

bool ClientBudget::ownBoundReached(const Account& account) const {
    return account.queuedBytes() >= settings.maxQueuedBytes || account.requests >= settings.maxQueuedRequests;
}

bool ClientBudget::ownBelowLowMark(const Account& account) const {
    return account.queuedBytes() <= settings.maxQueuedBytes / 2 && account.requests <= settings.maxQueuedRequests / 2;
}

void ClientBudget::count(Room room, std::size_t bytes) {
    std::size_t& use = used[index(room)];
    use += bytes;
    if (use > bounds[index(room)]) brokenRule(std::string("the room for ") + roomName(room) + " is past its bound");
}

void ClientBudget::uncount(Room room, std::size_t bytes) {
    std::size_t& use = used[index(room)];
    if (bytes > use) {
        brokenRule(std::string("more given back to the room for ") + roomName(room) + " than it counted");
        use = 0;
        return;
    }
    use -= bytes;
}

void ClientBudget::armSweep() {
    if (sweepArmed) return;
    if (std::all_of(lines.begin(), lines.end(), [](const Line& line) { return line.empty(); })) return;
    sweepArmed = true;
    sweepTimer.expires_after(std::max<Clock::duration>(settings.progressWindow / 10, std::chrono::milliseconds(10)));
    sweepTimer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        const std::shared_ptr<ClientBudget> self = weak.lock();
        if (ec || !self) return;
        self->sweepArmed = false;
        try {
            self->checkProgress();
        } catch (const std::exception& e) {
            LOG(ERROR) << "[ERROR]:" << "client budget exception is " << e.what();
        }
    });
}

void ClientBudget::sweep() {
    const Clock::time_point at = now();
    const std::uint64_t required = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(settings.minimumRate) *
               std::chrono::duration_cast<std::chrono::milliseconds>(settings.progressWindow).count() / 1000);
    // A room is wanted when the first in its line waits for room there (not for the queue's count).
    std::array<bool, 3> wanted{};
    for (Room room : kRooms) {
        const Line& line = lines[index(room)];
        if (line.empty()) continue;
        const auto first = accounts.find(line.front());
        wanted[index(room)] =
            first != accounts.end() && used[index(room)] + need(first->second).setAside > bounds[index(room)];
        if (wanted[index(room)] && !wantedBefore[index(room)]) wantedSince[index(room)] = at;
    }
    wantedBefore = wanted;
    for (auto& [id, account] : accounts) {
        if (account.gone || !account.inMessage || account.setAside == 0 || account.toldToClose) continue;
        // Only what it reads while others want its room counts: a window starts when they begin to.
        const std::size_t room = index(account.room);
        if (!wanted[room] || account.markAt < wantedSince[room]) {
            account.markBytes = account.bytesRead;
            account.markAt = at;
            continue;
        }
        if (at - account.markAt < settings.progressWindow) continue;
        if (account.bytesRead - account.markBytes >= required) {
            account.markBytes = account.bytesRead;
            account.markAt = at;
            continue;
        }
        account.toldToClose = true;
        toTell.push_back({id, 0, Closing::stalled});
    }
    if (const std::string fault = invariantBroken(); !fault.empty()) brokenRule(fault);
    armSweep();
    // Nobody in line: the next wait begins afresh.
    if (!sweepArmed) wantedBefore.fill(false);
}

void ClientBudget::brokenRule(const std::string& rule) {
    ++broken;
    // Once for each rule (the text up to its figures), so that a fault that repeats with every
    // event does not flood the log; the count tells how often.
    const std::string name = rule.substr(0, rule.find_first_of("0123456789"));
    if (rulesLogged.insert(name).second) LOG(ERROR) << "[ERROR]:" << "client budget: " << rule;
}

std::string ClientBudget::standing(std::uint64_t id) const {
    const auto found = accounts.find(id);
    if (found == accounts.end()) return "none";
    const Account& account = found->second;
    if (account.gone) return "gone";
    switch (account.waiting) {
        case Waiting::forOwnRequests: return "waits for its own requests";
        case Waiting::inLine: return std::string("in line for ") + roomName(account.lineRoom);
        case Waiting::no: break;
    }
    const std::size_t more = left(account);
    return std::string("reads ") + roomName(account.room) + " " + std::to_string(more > 0 ? more : 1);
}

std::string ClientBudget::invariantBroken() const {
    std::array<std::size_t, 3> counted{};
    std::size_t requests = 0;
    std::size_t inLine = 0;
    for (const auto& [id, account] : accounts) {
        for (Room room : kRooms) counted[index(room)] += account.queued[index(room)];
        counted[index(account.room)] += account.setAside;
        requests += account.requests;
        if (account.waiting == Waiting::inLine) ++inLine;
        if (account.gone && account.requests == 0) return "account " + std::to_string(id) + " is gone but kept";
        if (account.waiting == Waiting::forOwnRequests && account.setAside != 0) {
            return "account " + std::to_string(id) + " waits for its own requests in the middle of a message";
        }
    }
    std::size_t listed = 0;
    for (Room room : kRooms) {
        const Line& line = lines[index(room)];
        for (auto place = line.begin(); place != line.end(); ++place, ++listed) {
            const auto found = accounts.find(*place);
            if (found == accounts.end()) return "an account " + std::to_string(*place) + " that is not there waits";
            const Account& account = found->second;
            if (account.waiting != Waiting::inLine || account.lineRoom != room || account.place != place) {
                return "account " + std::to_string(*place) + " is in the line for " + roomName(room) + " but " +
                       standing(*place);
            }
        }
    }
    // Each listed entry is its account's one place, so equal counts leave no waiter off every line.
    if (listed != inLine) return std::to_string(inLine) + " in line, " + std::to_string(listed) + " listed";
    for (Room room : kRooms) {
        if (counted[index(room)] != used[index(room)]) {
            return std::string("the room for ") + roomName(room) + " counts " + std::to_string(used[index(room)]) +
                   ", its accounts " + std::to_string(counted[index(room)]);
        }
        if (used[index(room)] > bounds[index(room)]) return std::string("the room for ") + roomName(room) + " is past its bound";
    }
    if (requests != totalRequests) {
        return "requests counted " + std::to_string(totalRequests) + ", accounts hold " + std::to_string(requests);
    }
    return unsentAnswers.invariantBroken();
}
