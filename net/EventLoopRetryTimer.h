#pragma once

#include "net/RetryTimer.h"

#include <QTimer>

// A RetryTimer on the event loop of the thread that owns it.
class EventLoopRetryTimer final : public RetryTimer {
public:
    EventLoopRetryTimer();

    void start(std::chrono::milliseconds delay, std::function<void()> due) override;
    void stop() override;

private:
    QTimer timer_;
    std::function<void()> due_;
};
