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

// The pause a server asks for in an answer of `status`: the Retry-After of a 429 or 503, as a
// wait from `now`, capped at LongestRetryAfter. Nothing for any other answer.
std::optional<std::chrono::milliseconds> askedPause(int status, QByteArrayView retryAfterValue,
                                                    const QDateTime& now);

// The wait after `failures` failed requests in a row, the last answered with `status` (0: no
// answer at all) and `retryAfterValue` (empty when the answer had none). A 429 or 503 that asks
// for longer than the backoff gets what it asks for; a shorter Retry-After does not cut the
// backoff, so a long spell cannot spend a retry budget at the server's pace.
std::chrono::milliseconds afterFailure(int failures, double jitter, int status,
                                       QByteArrayView retryAfterValue, const QDateTime& now);
// The same with a random jitter, from the current time.
std::chrono::milliseconds afterFailure(int failures, int status, QByteArrayView retryAfterValue);

} // namespace retrydelay
