#pragma once

#include <QtGlobal>

#include <chrono>

// A rate of bytes per second, handed out as received bytes arrive. Bytes are reserved as they
// are asked for, so those who must wait are served in the order they asked, each once, and the
// rate holds on average whatever the size of the pieces; a short burst of at most Burst of the
// rate is allowed after a quiet spell. Not thread-safe: its owner locks.
class TokenBucket final {
public:
    // 0: no limit. Forgets earlier reservations: a new rate holds at once.
    void setRate(qint64 bytesPerSecond, std::chrono::nanoseconds now);
    qint64 rate() const { return rate_; }

    // Takes `bytes` and returns how long the taker waits before using them; 0: at once.
    std::chrono::nanoseconds reserve(qint64 bytes, std::chrono::nanoseconds now);

    // What a quiet spell saves at most, as time at the full rate; at least MinimumBurstBytes.
    static constexpr std::chrono::milliseconds Burst{50};
    static constexpr qint64 MinimumBurstBytes = 4096;

private:
    void refill(std::chrono::nanoseconds now);

    qint64 rate_ = 0;
    double capacity_ = 0;
    double tokens_ = 0; // below 0: bytes reserved ahead of the rate
    std::chrono::nanoseconds last_{0};
};
