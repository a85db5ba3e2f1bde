/*
 * Each Timer handed out forwards start and stop to the one shared clock, so all timers share a
 * single pending wait. Each start records its delay and, for a scale of zero or more, arms a
 * single-shot QTimer. When that times out, or a test calls fire(), the callback runs once and its
 * delay is added to waited.
 */
#include "tests/support/FakeRetryClock.h"

#include <cmath>
#include <utility>

class FakeRetryClock::Timer final : public RetryTimer {
public:
    explicit Timer(FakeRetryClock& clock)
        : clock_(clock) {}
    ~Timer() override { clock_.stop(); }

    void start(std::chrono::milliseconds delay, std::function<void()> due) override {
        clock_.start(delay, std::move(due));
    }
    void stop() override { clock_.stop(); }

private:
    FakeRetryClock& clock_;
};

FakeRetryClock::FakeRetryClock(double scale)
    : scale_(scale) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { fire(); });
}

FakeRetryClock::~FakeRetryClock() = default;

std::unique_ptr<RetryTimer> FakeRetryClock::makeTimer() {
    return std::make_unique<Timer>(*this);
}

void FakeRetryClock::start(std::chrono::milliseconds delay, std::function<void()> due) {
    waits_.append(delay);
    pendingDelay_ = delay;
    due_ = std::move(due);
    if (scale_ >= 0)
        timer_.start(int(std::lround(double(delay.count()) * scale_)));
}

void FakeRetryClock::stop() {
    timer_.stop();
    due_ = {};
}

void FakeRetryClock::fire() {
    timer_.stop();
    // Clears due_ before calling, so a callback that starts the next wait keeps it pending.
    const std::function<void()> due = std::exchange(due_, {});
    if (!due)
        return;
    waited_ += pendingDelay_;
    due();
}
