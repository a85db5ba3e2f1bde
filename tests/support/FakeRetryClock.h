#pragma once

#include "net/RetryTimer.h"

#include <QList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

// Stands in for the waits of the engine before a retry: keeps every wait it is asked for and
// lets each pass `scale` times as fast, or only when the test calls fire() (scale below 0).
// Outlives the timers it makes.
class FakeRetryClock final {
    Q_DISABLE_COPY_MOVE(FakeRetryClock)

public:
    explicit FakeRetryClock(double scale);
    ~FakeRetryClock();

    // The timer to hand to the engine; it reports here.
    std::unique_ptr<RetryTimer> makeTimer();

    const QList<std::chrono::milliseconds>& waits() const { return waits_; }
    // The waits that ran out (fired), in the engine's time.
    std::chrono::milliseconds waited() const { return waited_; }
    bool pending() const { return bool(due_); }
    // Ends the pending wait now.
    void fire();

private:
    class Timer;

    void start(std::chrono::milliseconds delay, std::function<void()> due);
    void stop();

    double scale_;
    QTimer timer_;
    std::function<void()> due_;
    std::chrono::milliseconds pendingDelay_{0};
    QList<std::chrono::milliseconds> waits_;
    std::chrono::milliseconds waited_{0};
};
