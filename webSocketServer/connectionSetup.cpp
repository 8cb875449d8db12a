/*
 * Names the rooms of the client budget for text, and checks that the connection limits fit
 * together. Each broken rule throws std::invalid_argument whose message is the rule's words after
 * "connection settings: ".
 */
#include "webSocketServer/connectionSetup.h"

#include <stdexcept>
#include <string>

const char* roomName(Room room) {
    switch (room) {
        case Room::messageStarts: return "starts";
        case Room::smallMessages: return "small";
        case Room::largeMessages: return "large";
    }
    // Reached only for a value outside the three enumerators, such as one cast from an integer.
    return "?";
}

void ConnectionSettings::check() const {
    // The first rule that fails throws, so later rules are not checked and the message names only
    // that one.
    const auto require = [](bool holds, const char* rule) {
        if (!holds) throw std::invalid_argument(std::string("connection settings: ") + rule);
    };
    require(messageLimit > 0 && upgradeHeaderLimit > 0, "the message and upgrade limits are above 0");
    require(maxQueuedBytes > messageLimit + requestOverheadBytes,
            "what a client may have waiting is above the message limit");
    require(maxQueuedRequests >= 2, "a client may have two requests waiting");
    require(maxTotalQueuedRequests >= 1, "all clients together may have a request waiting");
    require(openingReadBytes > 0 && openingReadBytes + requestOverheadBytes < smallClientBytes,
            "a message's start leaves room for more in what a client may hold of small messages");
    require(keptForStartsBytes >= openingReadBytes + requestOverheadBytes,
            "the room kept for message starts holds one");
    require(keptForSmallBytes >= smallClientBytes, "the room for small messages holds what one client may hold there");
    // The left test is evaluated first and short-circuits, so roomForLargeMessages is computed
    // only when its unsigned subtraction cannot wrap. With the defaults, 192 − 32 − 32 = 128 MiB,
    // which is above 16 MiB + 256.
    require(keptForStartsBytes + keptForSmallBytes < maxTotalQueuedBytes &&
                roomForLargeMessages() >= messageLimit + requestOverheadBytes,
            "the total holds a whole message beside the rooms for message starts and small messages");
    require(progressWindow.count() > 0, "the window of progress is above 0");
    require(leastClosedForUnsent < maxTotalUnsentBytes, "the least closed for unsent answers is below their total");
}
