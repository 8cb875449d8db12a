// Answers queued for clients and not yet written: what each client leaves unread, and all of them
// together. A text counts from the moment it is queued until its connection really lets it go
// (written, or released once the client is closed), also after the client has left, so that
// clients that stop reading cannot hold more than the bound between them. Not thread-safe: the
// client budget keeps it on the network thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

class UnsentAnswers {
public:
    // Beyond `totalBound`, the client that leaves the most, if that is more than `leastClosed`,
    // is to be closed.
    UnsentAnswers(std::size_t totalBound, std::size_t leastClosed);

    void open(std::uint64_t id);
    // Texts queued for that client (positive), or let go (negative). `broken` is set when more was
    // let go than it held. Returns the client to close now, or 0.
    std::uint64_t changed(std::uint64_t id, std::ptrdiff_t bytes, bool& broken);
    // Its socket is closed: nothing more is queued for it, and it goes once all is let go.
    void socketClosed(std::uint64_t id);

    std::size_t total() const { return totalBytes; }
    std::size_t clients() const { return entries.size(); }
    // Empty while the counts agree, else what is wrong.
    std::string invariantBroken() const;

private:
    struct Entry {
        std::size_t bytes = 0;
        // Told to close: what it leaves is on its way out, so it is not chosen again.
        bool closing = false;
        bool socketClosed = false;
    };
    using Entries = std::unordered_map<std::uint64_t, Entry>;
    void set(Entries::iterator entry, std::size_t bytes);

    const std::size_t totalBound;
    const std::size_t leastClosed;
    Entries entries;
    // Those that may still be chosen, by what they leave unread, so the most is found at once.
    std::set<std::pair<std::size_t, std::uint64_t>> candidates;
    std::size_t totalBytes = 0;
    // Of the total, what clients told to close still hold.
    std::size_t closingBytes = 0;
};
