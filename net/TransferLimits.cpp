/*
 * Makes every limit decision under one mutex. apply stores the settings, sets the request pacer
 * and the lock-free flags, then forces refreshLocked, which reads the schedule's mode from the
 * wall clock and, on a change, resets the byte bucket to that mode's rate and bumps the
 * generation. admitRequest and admitBytes refresh lazily, then reserve from the pacer or the
 * bucket and note when a wait happened. status reads those moments, and statusText turns a Status
 * into a message.
 */
#include "net/TransferLimits.h"

#include "texts/Rc.h"

#include <QStringList>

#include <algorithm>

namespace {

using Mode = LimitSchedule::Mode;
using std::chrono::nanoseconds;

// The schedule is read again after this, so a change of hour or of the clock is followed.
constexpr std::chrono::seconds ModeRecheck{1};

// Any mode but Alternative, Stop included, uses RateLimit.
qint64 rateFor(const LimitSettings& settings, Mode mode) {
    return mode == Mode::Alternative ? settings.AlternativeRateLimit : settings.RateLimit;
}

// Same day gives just "HH:mm"; the next day the tomorrow text; later days prefix a weekday from
// the comma-separated list, Monday (dayOfWeek 1) at index 0, empty when the list is short.
QString clockTime(const QDateTime& when, const QDateTime& now) {
    const QString time = when.time().toString(QStringLiteral("HH:mm"));
    if (when.date() == now.date())
        return time;
    if (when.date() == now.date().addDays(1))
        return Rc::ui(Rc::LimitTomorrow()).arg(time);
    const QStringList days = Rc::ui(Rc::LimitWeekdays()).split(u',');
    return days.value(when.date().dayOfWeek() - 1) + u' ' + time;
}

// 2048 gives "2", 1536 gives "1.5".
QString kilobytes(qint64 bytes) {
    return bytes % 1024 == 0 ? QString::number(bytes / 1024)
                             : QString::number(double(bytes) / 1024, 'f', 1);
}

} // namespace

TransferLimits::TransferLimits(std::unique_ptr<LimitClock> clock)
    : clock_(std::move(clock)) {}

void TransferLimits::apply(const LimitSettings& settings) {
    const std::lock_guard lock(mutex_);
    settings_ = settings;
    pacer_.setRate(settings.RequestsPerSecond);
    modeKnown_ = false;
    // A relaxed hint only: it lets admitBytes and receiveWindow skip the mutex when no rate can
    // ever apply under these settings.
    limitsBytes_.store(settings.RateLimit > 0 || (settings.AlternativeRateLimit > 0 &&
                                                  settings.Schedule.has(Mode::Alternative)),
                       std::memory_order_relaxed);
    limitsRequests_.store(settings.RequestsPerSecond > 0 || settings.Schedule.has(Mode::Stop),
                          std::memory_order_relaxed);
    // Forced, so the bucket takes the new rate and the generation changes even when the mode stays
    // the same.
    refreshLocked(clock_->elapsed(), true);
}

LimitSettings TransferLimits::settings() const {
    const std::lock_guard lock(mutex_);
    return settings_;
}

void TransferLimits::refreshLocked(nanoseconds now, bool force) {
    if (!force && modeKnown_ && now < modeValidUntil_)
        return;
    const QDateTime wall = clock_->now();
    const Mode mode = settings_.Schedule.modeAt(wall);
    // Read again at the next change of hour, and at least once a second in case the wall clock
    // is set or jumps.
    modeValidUntil_ = now + ModeRecheck;
    // With a change 300 ms away, the mode is trusted for 300 ms instead of 1 s; a change already
    // past counts as 0.
    if (const auto change = settings_.Schedule.nextChange(wall))
        modeValidUntil_ = std::min<nanoseconds>(
            modeValidUntil_,
            now + std::chrono::milliseconds(std::max<qint64>(0, wall.msecsTo(*change))));
    // The bucket is reset only on a real change, since setRate forgets reservations; routine
    // rechecks keep them.
    const bool changed = force || !modeKnown_ || mode != mode_;
    mode_ = mode;
    modeKnown_ = true;
    if (!changed)
        return;
    bucket_.setRate(rateFor(settings_, mode), now);
    // Transfers paused and requests delayed under the old limits ask again.
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

TransferLimits::Admission TransferLimits::admitRequest(const QString& server, bool scheduled) {
    const std::lock_guard lock(mutex_);
    const nanoseconds now = clock_->elapsed();
    refreshLocked(now, false);
    // Stop mode reserves nothing: the caller waits until the stop's end, between 1 ms and 1 s, or
    // 1 s without an end, then asks again.
    if (scheduled && mode_ == Mode::Stop) {
        // Asked again at least once a second: the schedule or the clock may change meanwhile.
        const QDateTime wall = clock_->now();
        nanoseconds wait = ModeRecheck;
        if (const auto end = settings_.Schedule.nextChange(wall))
            wait = std::clamp<nanoseconds>(std::chrono::milliseconds(wall.msecsTo(*end)),
                                           std::chrono::milliseconds(1), ModeRecheck);
        return {wait, false};
    }
    const nanoseconds wait = pacer_.reserve(server, now);
    if (wait > nanoseconds(0))
        lastRequestWait_ = now;
    return {wait, true};
}

nanoseconds TransferLimits::admitBytes(qint64 bytes) {
    // Checked before locking, so unlimited transfers never contend for the mutex.
    if (!limitsBytes())
        return nanoseconds(0);
    const std::lock_guard lock(mutex_);
    const nanoseconds now = clock_->elapsed();
    refreshLocked(now, false);
    const nanoseconds wait = bucket_.reserve(bytes, now);
    if (wait > nanoseconds(0))
        lastByteWait_ = now;
    return wait;
}

int TransferLimits::receiveWindow() const {
    if (!limitsBytes())
        return 0;
    const std::lock_guard lock(mutex_);
    const qint64 rate = bucket_.rate();
    if (rate == 0)
        return 0;
    // A 64th of a second at the limit: small beside the limit's second, large enough for a
    // connection over a slow route to keep up.
    return int(std::clamp<qint64>(rate / 64, LeastReceiveWindow, LargestReceiveWindow));
}

TransferLimits::Status TransferLimits::status() const {
    const std::lock_guard lock(mutex_);
    const nanoseconds now = clock_->elapsed();
    const QDateTime wall = clock_->now();
    // Read from the wall clock directly, so this const call leaves the cached mode and the bucket
    // untouched.
    const Mode mode = settings_.Schedule.modeAt(wall);
    const auto recently = [now](nanoseconds when) {
        // The initial -1 means no wait yet, so nothing counts as recent.
        return when >= nanoseconds(0) && now - when < HoldingWindow;
    };
    Status status;
    status.rate = rateFor(settings_, mode);
    status.rateHolding = status.rate > 0 && recently(lastByteWait_);
    status.requests = settings_.RequestsPerSecond;
    status.requestsHeld = status.requests > 0 && recently(lastRequestWait_);
    status.stopped = mode == Mode::Stop;
    if (status.stopped)
        status.stoppedUntil = settings_.Schedule.nextChange(wall).value_or(QDateTime());
    return status;
}

QString TransferLimits::statusText(const Status& status, const QDateTime& now) {
    // A stop outranks a holding byte rate, which outranks held requests.
    if (status.stopped)
        return status.stoppedUntil.isValid()
                   ? Rc::ui(Rc::LimitStopped()).arg(clockTime(status.stoppedUntil, now))
                   : Rc::ui(Rc::LimitStoppedNoEnd());
    if (status.rateHolding)
        return Rc::ui(Rc::LimitRate()).arg(kilobytes(status.rate));
    if (status.requestsHeld)
        return Rc::ui(Rc::LimitRequests()).arg(status.requests);
    return {};
}
