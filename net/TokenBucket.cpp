/*
 * Keeps a token count that refills with elapsed time at the rate, up to a capacity; reserve takes
 * bytes even into debt, and turns the debt into the time the rate needs to repay it.
 */
#include "net/TokenBucket.h"

#include <algorithm>
#include <cmath>

void TokenBucket::setRate(qint64 bytesPerSecond, std::chrono::nanoseconds now) {
    rate_ = std::max<qint64>(0, bytesPerSecond);
    // At 1,000,000 B/s capacity is 50,000 bytes; at 10,000 B/s, 500 would be raised to 4096.
    capacity_ = std::max(double(rate_) * std::chrono::duration<double>(Burst).count(),
                         double(MinimumBurstBytes));
    tokens_ = capacity_;
    last_ = now;
}

void TokenBucket::refill(std::chrono::nanoseconds now) {
    if (now <= last_)
        return;
    const double seconds = std::chrono::duration<double>(now - last_).count();
    tokens_ = std::min(capacity_, tokens_ + seconds * double(rate_));
    last_ = now;
}

std::chrono::nanoseconds TokenBucket::reserve(qint64 bytes, std::chrono::nanoseconds now) {
    if (rate_ == 0)
        return std::chrono::nanoseconds(0);
    refill(now);
    tokens_ -= double(bytes);
    if (tokens_ >= 0)
        return std::chrono::nanoseconds(0);
    // With rate 1000 and tokens at -500, the wait is 0.5 s, 500,000,000 ns.
    return std::chrono::nanoseconds(std::llround(-tokens_ / double(rate_) * 1e9));
}
