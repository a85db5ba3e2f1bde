#pragma once

#include <QDateTime>

#include <chrono>
#include <memory>

// The clocks the transfer limits read: the local wall clock for the schedule's hours, a steady
// one for rates. The program's reads the system's; tests put a fake in its place that they
// move on by hand.
class LimitClock {
public:
    virtual ~LimitClock() = default;

    virtual QDateTime now() const = 0;
    // Time since some fixed moment; never goes back.
    virtual std::chrono::nanoseconds elapsed() const = 0;

    static std::unique_ptr<LimitClock> system();

protected:
    LimitClock() = default;
    LimitClock(const LimitClock&) = default;
    LimitClock& operator=(const LimitClock&) = default;
};
