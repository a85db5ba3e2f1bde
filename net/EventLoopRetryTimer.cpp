/*
 * Holds one pending callback on a single-shot coarse QTimer: start replaces the callback and
 * restarts the wait, and stop drops both, so only the latest start's callback can run.
 */
#include "net/EventLoopRetryTimer.h"

#include <utility>

EventLoopRetryTimer::EventLoopRetryTimer() {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::CoarseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
        // Taken out first: the call may start the next wait.
        const std::function<void()> due = std::exchange(due_, {});
        if (due)
            due();
    });
}

void EventLoopRetryTimer::start(std::chrono::milliseconds delay, std::function<void()> due) {
    due_ = std::move(due);
    timer_.start(delay);
}

void EventLoopRetryTimer::stop() {
    timer_.stop();
    due_ = {};
}
