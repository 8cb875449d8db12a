/*
 * Keeps each client's count of unsent bytes, the total of all counts, the part of that total held
 * by clients already told to close, and an ordered set of the others. changed applies each change
 * through set, which keeps all of these in step, and picks at most one client to close per call.
 * socketClosed marks an entry so that it is erased once its count reaches 0. invariantBroken
 * recomputes the counts from the entries to compare them.
 */
#include "webSocketServer/unsentAnswers.h"

#include <iterator>

UnsentAnswers::UnsentAnswers(std::size_t totalBound, std::size_t leastClosed)
    : totalBound(totalBound), leastClosed(leastClosed) {}

void UnsentAnswers::open(std::uint64_t id) {
    entries.try_emplace(id);
}

void UnsentAnswers::set(Entries::iterator entry, std::size_t bytes) {
    Entry& e = entry->second;
    // The set is keyed by the count, so the old pair is removed before the count changes; closing
    // clients and zero counts are never listed.
    if (!e.closing) candidates.erase({e.bytes, entry->first});
    totalBytes = totalBytes - e.bytes + bytes;
    if (e.closing) closingBytes = closingBytes - e.bytes + bytes;
    e.bytes = bytes;
    if (!e.closing && bytes > 0) candidates.insert({bytes, entry->first});
}

std::uint64_t UnsentAnswers::changed(std::uint64_t id, std::ptrdiff_t bytes, bool& broken) {
    const auto found = entries.find(id);
    if (found == entries.end()) {
        // A release for an unknown id counts as broken, while an addition for it is dropped.
        broken = bytes < 0;
        return 0;
    }
    // Never below 0: a count that would go there is a fault of the caller's, not room.
    const std::size_t before = found->second.bytes;
    broken = bytes < 0 && static_cast<std::size_t>(-bytes) > before;
    set(found, broken ? 0 : before + bytes);
    if (found->second.socketClosed && found->second.bytes == 0) {
        entries.erase(found);
        return 0;
    }
    // Only what is not already on its way out decides.
    if (totalBytes - closingBytes <= totalBound || candidates.empty()) return 0;
    // The last pair has the largest count, and ties go to the higher id.
    const auto [most, chosen] = *candidates.rbegin();
    if (most <= leastClosed) return 0;
    candidates.erase(std::prev(candidates.end()));
    Entry& entry = entries.at(chosen);
    entry.closing = true;
    closingBytes += most;
    return chosen;
}

void UnsentAnswers::socketClosed(std::uint64_t id) {
    const auto found = entries.find(id);
    if (found == entries.end()) return;
    found->second.socketClosed = true;
    // The entry stays until changed brings its count to 0 and erases it.
    if (found->second.bytes > 0) return;
    set(found, 0);
    entries.erase(found);
}

std::string UnsentAnswers::invariantBroken() const {
    std::size_t total = 0;
    std::size_t closing = 0;
    std::size_t listed = 0;
    for (const auto& [id, entry] : entries) {
        total += entry.bytes;
        if (entry.closing) closing += entry.bytes;
        if (!entry.closing && entry.bytes > 0) ++listed;
    }
    if (total != totalBytes) return "unsent " + std::to_string(totalBytes) + ", clients hold " + std::to_string(total);
    if (closing != closingBytes) {
        return "unsent of closing clients " + std::to_string(closingBytes) + ", they hold " + std::to_string(closing);
    }
    if (listed != candidates.size()) return "clients that may be closed for unsent answers are listed wrongly";
    return {};
}
