/*
 * Gives the program's real clocks: the local wall time from QDateTime, and steady_clock's time
 * since its epoch for rates.
 */
#include "net/LimitClock.h"

namespace {

class SystemLimitClock final : public LimitClock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    std::chrono::nanoseconds elapsed() const override {
        return std::chrono::steady_clock::now().time_since_epoch();
    }
};

} // namespace

std::unique_ptr<LimitClock> LimitClock::system() {
    return std::make_unique<SystemLimitClock>();
}
