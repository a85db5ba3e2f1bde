#pragma once

#include <chrono>
#include <functional>

// One wait before a failing server is asked again. The program's own runs on the event loop
// (EventLoopRetryTimer); tests put a fake in its place to read the schedule and shorten it.
class RetryTimer {
public:
    virtual ~RetryTimer() = default;

    // Calls `due` once, `delay` from now, on the caller's thread; a wait not yet over is
    // replaced. `due` may start the next wait.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> due) = 0;
    // The pending call, if any, never comes.
    virtual void stop() = 0;

protected:
    RetryTimer() = default;
    RetryTimer(const RetryTimer&) = default;
    RetryTimer& operator=(const RetryTimer&) = default;
};
