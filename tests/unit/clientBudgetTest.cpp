// The budget of all clients, without sockets: each row is a sequence of events (a connection
// opens, a read brings bytes, a request is served, a connection leaves, time passes) and how every
// connection stands after it. Small limits: an opening read of 10 bytes, a request's overhead 2, a
// client may hold 160 in the room for small messages, a message is at most 560; the room kept for
// message starts is 100, the one for small messages 800, the one for large messages 1130 (room for
// two whole messages of 562); a client may have 4 requests or 600 bytes waiting, all clients
// together 8 requests; a client in the middle of a message must read 60 bytes in each window of
// 60 ms while others wait for its room. The whole invariant is checked after every event, and no
// rule may break.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/logCapture.h"
#include "webSocketServer/clientBudget.h"

namespace {

using namespace std::chrono_literals;

// One event: o(pen); r(ead) bytes of a message that goes on; e(nd): a read that ends its
// message; s(erved): that client's oldest request left the queue; x: the connection leaves;
// d: it opens with a reader that leaves the budget as soon as it is told it may read on, from
// inside that call; w: a window of time passes; u / g: answers of that many bytes queued for it /
// let go; c: its socket closed.
struct Step {
    char event;
    std::string who;
    std::size_t bytes = 0;
};

struct Row {
    const char* what;
    std::vector<Step> steps;
    // How each connection that has not left stands, in name order; "name:closed" when the budget
    // told it to close (it then left).
    const char* standing;
    // Optional: "starts small large requests unsent" as counted at the end.
    const char* figures = nullptr;
};

ConnectionSettings tableLimits() {
    ConnectionSettings limits;
    limits.smallClientBytes = 160;
    limits.openingReadBytes = 10;
    limits.requestOverheadBytes = 2;
    limits.messageLimit = 560;
    limits.keptForStartsBytes = 100;
    limits.keptForSmallBytes = 800;
    limits.maxTotalQueuedBytes = 100 + 800 + 1130;
    limits.maxQueuedBytes = 600;
    limits.maxQueuedRequests = 4;
    limits.maxTotalQueuedRequests = 8;
    limits.progressWindow = 60ms;
    limits.minimumRate = 1000;
    limits.maxTotalUnsentBytes = 1000;
    limits.leastClosedForUnsent = 100;
    return limits;
}

class Budget {
public:
    Budget()
        : budget(std::make_shared<ClientBudget>(ioc, tableLimits(), std::make_shared<LoopGate>(),
                                                [this] { return clock; })) {}

    // Runs one step and everything it posts; no rule may break.
    std::string apply(const Step& step) {
        switch (step.event) {
            case 'o':
            case 'd': open(step.who, step.event == 'd'); break;
            case 'r':
            case 'e': {
                if (step.bytes > told.at(step.who) || told.at(step.who) == 0) return "read more than it was told";
                const bool ended = step.event == 'e';
                ClientBudget::AfterRead after = budget->read(ids.at(step.who), step.bytes, ended);
                if (ended) shares[step.who].push_back(std::move(after.share));
                told[step.who] = after.mayRead;
                break;
            }
            case 's': shares.at(step.who).pop_front(); break;
            case 'x': leave(step.who); break;
            case 'w':
                clock += tableLimits().progressWindow + 1ms;
                budget->checkProgress();
                break;
            case 'u': budget->unsent(ids.at(step.who), static_cast<std::ptrdiff_t>(step.bytes)); break;
            case 'g': budget->unsent(ids.at(step.who), -static_cast<std::ptrdiff_t>(step.bytes)); break;
            case 'c': budget->socketClosed(ids.at(step.who)); break;
        }
        ioc.poll();
        ioc.restart();
        if (budget->brokenRules() != 0) return "a rule broke";
        return budget->invariantBroken();
    }

    std::string standing() const {
        std::ostringstream out;
        for (const auto& [who, id] : ids) {
            if (left.count(who) != 0 && closed.count(who) == 0) continue;
            if (out.tellp() > 0) out << ' ';
            out << who << ':' << (closed.count(who) != 0 ? "closed" : budget->standing(id));
        }
        return out.str();
    }

    std::string figures() const {
        std::ostringstream out;
        out << budget->usedBytes(Room::messageStarts) << ' ' << budget->usedBytes(Room::smallMessages) << ' '
            << budget->usedBytes(Room::largeMessages) << ' ' << budget->queuedRequests() << ' '
            << budget->unsentBytes();
        return out.str();
    }

    boost::asio::io_context ioc;
    std::chrono::steady_clock::time_point clock{};
    std::shared_ptr<ClientBudget> budget;
    std::map<std::string, std::uint64_t> ids;
    // What each was told it may read last (0: wait).
    std::map<std::string, std::size_t> told;
    std::map<std::string, std::deque<QueueShare>> shares;
    std::set<std::string> left;
    std::set<std::string> closed;

private:
    void leave(const std::string& who) {
        left.insert(who);
        budget->leave(ids.at(who));
    }

    void open(const std::string& who, bool departing) {
        ClientBudget::Reader reader;
        reader.read = [this, who, departing](std::size_t bytes) {
            told[who] = bytes;
            if (departing) leave(who);
        };
        reader.close = [this, who](ClientBudget::Closing) {
            closed.insert(who);
            leave(who);
        };
        const ClientBudget::Opened opened = budget->open(std::move(reader));
        ids[who] = opened.id;
        told[who] = opened.mayRead;
    }
};

// Two connections whose messages have gone past the room for small messages: they hold the room
// for large messages, all of it.
const std::vector<Step> kRoomsTaken = {{'o', "a"}, {'o', "b"}, {'r', "a", 10}, {'r', "a", 148}, {'r', "b", 10},
                                       {'r', "b", 148}};

// A client in the middle of a message, read on in the room for small messages.
std::vector<Step> halfSmall(const char* who) {
    return {{'o', who}, {'r', who, 10}};
}

std::vector<Step> past(const char* who) {
    return {{'o', who}, {'r', who, 10}, {'r', who, 148}};
}

std::vector<Step> after(std::vector<Step> first, const std::vector<Step>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

TEST(ClientBudget, WhoMayReadAfterEachSequenceOfEvents) {
    const std::vector<Step> fiveHalfSmall =
        after(after(halfSmall("a"), halfSmall("b")), after(halfSmall("c"), after(halfSmall("d"), halfSmall("e"))));
    const Row rows[] = {
        {"a new connection may read an opening read from the room kept for message starts", {{'o', "a"}},
         "a:reads starts 10", "12 0 0 0 0"},
        {"a message that goes on past its start is read on in the room for small messages", halfSmall("a"),
         "a:reads small 148", "0 160 0 0 0"},
        {"small requests: an opening read each", {{'o', "a"}, {'e', "a", 8}, {'e', "a", 8}}, "a:reads starts 10",
         "32 0 0 2 0"},
        {"past what a client may hold of small messages, room for the whole message is set aside", past("a"),
         "a:reads large 402", "0 0 562 0 0"},
        {"that room is kept to the message's end", after(past("a"), {{'r', "a", 100}}), "a:reads large 302"},
        // Before, a client that held much began its next message in line for the large room, so
        // that a page's stop after its burst waited behind other clients' uploads.
        {"the next message begins in the room kept for message starts, whatever the client holds",
         after(past("a"), {{'e', "a", 40}}), "a:reads starts 10", "12 0 200 1 0"},
        {"... and goes on in the room for small messages while it holds little there",
         after(past("a"), {{'e', "a", 40}, {'r', "a", 10}}), "a:reads small 148"},
        {"room for whole messages goes first come, first served", after(kRoomsTaken, past("c")),
         "a:reads large 402 b:reads large 402 c:in line for large"},
        {"a getter is read while the room for large messages is all taken, also of a client that holds much",
         after(kRoomsTaken, {{'o', "d"}, {'r', "d", 10}, {'e', "d", 148}, {'e', "d", 8}}),
         "a:reads large 402 b:reads large 402 d:reads starts 10"},
        {"a waiter gets its room once there is room, while small requests keep flowing",
         after(after(kRoomsTaken, past("c")), {{'o', "d"}, {'e', "d", 8}, {'e', "a", 400}, {'e', "d", 8}, {'s', "d"},
                                               {'e', "d", 8}, {'s', "a"}}),
         "a:reads starts 10 b:reads large 402 c:reads large 402 d:reads starts 10"},
        {"many waiters: only as many as the room holds are told to read",
         after(after(kRoomsTaken, after(past("c"), after(past("d"), past("e")))), {{'x', "a"}}),
         "b:reads large 402 c:reads large 402 d:in line for large e:in line for large"},
        {"one that leaves in the middle of its message gives its room to the next in line",
         after(after(kRoomsTaken, past("c")), {{'x', "b"}}), "a:reads large 402 c:reads large 402"},
        {"one that leaves while it is told it may read: its room passes on, from inside that call",
         after(kRoomsTaken, after({{'d', "c"}, {'r', "c", 10}, {'r', "c", 148}}, after(past("e"), {{'x', "a"}}))),
         "b:reads large 402 e:reads large 402"},
        {"its own bound: four requests waiting, and no read until half have been served",
         {{'o', "a"}, {'e', "a", 8}, {'e', "a", 8}, {'e', "a", 8}, {'e', "a", 8}, {'s', "a"}},
         "a:waits for its own requests"},
        {"its own bound cleared at the low mark",
         {{'o', "a"}, {'e', "a", 8}, {'e', "a", 8}, {'e', "a", 8}, {'e', "a", 8}, {'s', "a"}, {'s', "a"}},
         "a:reads starts 10"},
        {"one in line for the large room whose requests are served holds little again: it reads on in the small one",
         after(kRoomsTaken, {{'o', "c"}, {'r', "c", 10}, {'e', "c", 148}, {'r', "c", 10}, {'s', "c"}}),
         "a:reads large 402 b:reads large 402 c:reads small 148"},
        {"a further message in the room for small messages is given what its client may still hold there",
         after(fiveHalfSmall, {{'e', "e", 50}, {'o', "f"}, {'r', "f", 10}}),
         "a:reads small 148 b:reads small 148 c:reads small 148 d:reads small 148 e:reads starts 10 "
         "f:in line for small"},
        {"small messages wait only once the room for them is full", after(fiveHalfSmall, halfSmall("f")),
         "a:reads small 148 b:reads small 148 c:reads small 148 d:reads small 148 e:reads small 148 "
         "f:in line for small"},
        {"a message moves on in one step: nothing stays counted in the room it left",
         after({{'o', "a"}, {'r', "a", 10}, {'e', "a", 148}, {'r', "a", 10}, {'r', "a", 100}, {'s', "a"}},
               {{'r', "a", 300}, {'o', "b"}, {'r', "b", 10}, {'r', "b", 148}}),
         "a:reads large 150 b:reads large 402", "0 0 1124 0 0"},
        // Before, an empty message cost nothing.
        {"empty messages cost their overhead: four fill one client's own bound",
         {{'o', "a"}, {'e', "a", 0}, {'e', "a", 0}, {'e', "a", 0}, {'e', "a", 0}}, "a:waits for its own requests",
         "8 0 0 4 0"},
        {"once the queue holds its count of requests, no client begins a message",
         {{'o', "a"}, {'o', "b"}, {'o', "c"}, {'e', "a", 0}, {'e', "a", 0}, {'e', "a", 0}, {'e', "b", 0}, {'e', "b", 0},
          {'e', "b", 0}, {'e', "c", 0}, {'e', "c", 0}},
         "a:reads starts 10 b:reads starts 10 c:in line for starts", "40 0 0 8 0"},
        {"... (those already permitted end one each) until it is below its count again",
         {{'o', "a"}, {'o', "b"}, {'o', "c"}, {'e', "a", 0}, {'e', "a", 0}, {'e', "a", 0}, {'e', "b", 0}, {'e', "b", 0},
          {'e', "b", 0}, {'e', "c", 0}, {'e', "c", 0}, {'e', "a", 0}, {'e', "b", 0}, {'s', "c"}, {'s', "a"}, {'s', "b"}},
         "a:waits for its own requests b:waits for its own requests c:reads starts 10"},
        // Before, a client that stopped in the middle of a small message kept its room for good.
        {"one that holds room in the middle of a message and sends nothing while others wait for it is closed",
         after(fiveHalfSmall, {{'o', "f"}, {'r', "f", 10}, {'w', ""}, {'w', ""}}),
         "a:closed b:closed c:closed d:closed e:closed f:reads small 148"},
        {"one in line for the large room that holds small room others wait for is closed as well",
         after(after(kRoomsTaken, after(past("c"), after(past("d"), past("e")))),
               after(after(halfSmall("f"), halfSmall("g")),
                     after(halfSmall("h"), {{'w', ""}, {'r', "a", 80}, {'r', "b", 80}, {'r', "f", 80}, {'r', "g", 80},
                                            {'w', ""}}))),
         "a:reads large 322 b:reads large 322 c:closed d:closed e:closed f:reads small 68 g:reads small 68 "
         "h:reads small 148"},
        {"nobody is closed for room that nobody waits for, however slowly it is sent",
         after(past("a"), {{'w', ""}, {'r', "a", 1}, {'w', ""}, {'w', ""}}), "a:reads large 401"},
        // Before, a whole message had to come within 60 s, and a steady sender alone was cut off.
        {"while others wait, room is kept by one that reads at least the minimum rate",
         after(after(kRoomsTaken, past("c")), {{'w', ""}, {'r', "a", 80}, {'r', "b", 10}, {'w', ""}, {'r', "a", 80}}),
         "a:reads large 242 b:closed c:reads large 402"},
        {"one whose message has ended is not closed, however long others wait",
         after(after(kRoomsTaken, past("c")), after({{'e', "a", 10}}, after(past("d"), {{'w', ""}, {'w', ""}}))),
         "a:reads starts 10 b:closed c:reads large 402 d:in line for large"},
        // Before, answers left unsent by a client that had left counted no more.
        {"answers left unsent count after their client has left, until they are let go",
         {{'o', "a"}, {'u', "a", 300}, {'x', "a"}, {'c', "a"}}, "", "0 0 0 0 300"},
        {"... and are gone once let go", {{'o', "a"}, {'u', "a", 300}, {'x', "a"}, {'c', "a"}, {'g', "a", 300}}, "",
         "0 0 0 0 0"},
        {"past the total left unsent, the one that leaves the most is closed",
         {{'o', "a"}, {'o', "b"}, {'u', "a", 400}, {'u', "b", 700}}, "a:reads starts 10 b:closed"},
    };
    for (const Row& row : rows) {
        Budget budget;
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const std::string broken = budget.apply(row.steps[i]);
            ASSERT_EQ(broken, "") << row.what << ", after step " << i + 1;
        }
        EXPECT_EQ(budget.standing(), row.standing) << row.what;
        if (row.figures != nullptr) {
            EXPECT_EQ(budget.figures(), row.figures) << row.what;
        }
    }
}

TEST(ClientBudget, ABrokenRuleIsLoggedOnceCountedAndTheBudgetKeepsServing) {
    LogCapture log;
    Budget budget;
    ASSERT_EQ(budget.apply({'o', "a"}), "");
    // A read beyond what it was told, twice: a fault of the connection's, which the budget survives.
    for (int i = 0; i < 2; ++i) budget.budget->read(budget.ids.at("a"), 400, false);
    EXPECT_GE(budget.budget->brokenRules(), 2u);
    EXPECT_EQ(log.count("[ERROR]:client budget: a read brought more than was set aside for it"), 1);
    EXPECT_EQ(budget.budget->invariantBroken(), "") << "what it read is counted all the same";
    budget.budget->leave(budget.ids.at("a"));
    ASSERT_EQ(budget.budget->invariantBroken(), "");
    EXPECT_EQ(budget.budget->open({}).mayRead, 10u);
}

TEST(ClientBudget, LimitsThatCouldNotHoldTheirRulesAreRefusedAtStart) {
    boost::asio::io_context ioc;
    EXPECT_NO_THROW(ClientBudget(ioc, ConnectionSettings{}));
    const struct {
        const char* what;
        void (*change)(ConnectionSettings&);
    } rows[] = {
        // A client could never have a message of its own read whole.
        {"what a client may have waiting is not above the message limit",
         [](ConnectionSettings& s) { s.maxQueuedBytes = s.messageLimit; }},
        {"no whole message fits beside the rooms for message starts and small messages",
         [](ConnectionSettings& s) { s.maxTotalQueuedBytes = s.keptForStartsBytes + s.keptForSmallBytes + s.messageLimit; }},
        {"what one client may hold does not fit in the room for small messages",
         [](ConnectionSettings& s) { s.keptForSmallBytes = s.smallClientBytes - 1; }},
        {"a message's start leaves no room for more of it in the room for small messages",
         [](ConnectionSettings& s) { s.openingReadBytes = s.smallClientBytes; }},
        {"the least closed for unsent answers is not below their total",
         [](ConnectionSettings& s) { s.maxTotalUnsentBytes = s.leastClosedForUnsent; }},
    };
    for (const auto& row : rows) {
        ConnectionSettings settings;
        row.change(settings);
        EXPECT_THROW(ClientBudget(ioc, settings), std::invalid_argument) << row.what;
    }
}

}  // namespace
