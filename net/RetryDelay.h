#pragma once

#include <QByteArrayView>
#include <QDateTime>

#include <chrono>
#include <optional>

// How long to wait before asking a server again after a failed request.
namespace retrydelay {

constexpr std::chrono::milliseconds FirstDelay{1000};
constexpr std::chrono::milliseconds LongestDelay{60000};
// A server's own Retry-After is honoured up to this; a larger one is taken as this.
constexpr std::chrono::milliseconds LongestRetryAfter{300000};

// The wait after `failures` failed requests in a row (1 or more): 1, 2, 4, 8 ... seconds up to
// LongestDelay. `jitter` in [0, 1) spreads it over its upper half, so that clients failing
// together do not come back together.
std::chrono::milliseconds backoff(int failures, double jitter);

// A Retry-After value, in delay seconds or as an HTTP date, as a wait from `now`: never
// negative, capped at LongestRetryAfter. Nothing when the value reads as neither.
std::optional<std::chrono::milliseconds> retryAfter(QByteArrayView value, const QDateTime& now);

} // namespace retrydelay
