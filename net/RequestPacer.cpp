/*
 * Spaces requests per server: setRate fixes the interval and forgets booked moments; reserve books
 * the later of the server's next free moment and now, then moves that moment one interval on.
 */
#include "net/RequestPacer.h"

#include <algorithm>
#include <cmath>

namespace {
// Servers whose moments have all passed are forgotten beyond this many.
constexpr qsizetype RememberedServers = 64;
} // namespace

void RequestPacer::setRate(double requestsPerSecond) {
    rate_ = std::isfinite(requestsPerSecond) && requestsPerSecond > 0 ? requestsPerSecond : 0;
    interval_ = rate_ > 0 ? std::chrono::nanoseconds(std::llround(1e9 / rate_))
                          : std::chrono::nanoseconds(0);
    next_.clear();
}

std::chrono::nanoseconds RequestPacer::reserve(const QString& server,
                                               std::chrono::nanoseconds now) {
    if (rate_ == 0)
        return std::chrono::nanoseconds(0);
    // Forgetting a server whose moment has passed changes no answer: its next reserve starts at
    // now anyway.
    if (next_.size() > RememberedServers)
        next_.removeIf([now](const auto& entry) { return entry.value() <= now; });
    std::chrono::nanoseconds& next = next_[server];
    const std::chrono::nanoseconds slot = std::max(next, now);
    next = slot + interval_;
    return slot - now;
}
