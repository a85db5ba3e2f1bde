/*
 * Turns growing page and byte counters into rates over a short window, kept as a deque of
 * timestamped samples. restart seeds one sample and remembers the starting page count. add merges
 * close samples or appends new ones, then trims those that have left the window. speed measures
 * growth from the last sample at or before the window's start up to the newest. secondsFor turns a
 * page rate into whole seconds.
 */
#include "download/TransferRate.h"

#include <cmath>

void TransferRate::restart(qint64 nowMs, quint64 pages, quint64 bytes) {
    samples_.clear();
    samples_.push_back({nowMs, pages, bytes});
    startMs_ = nowMs;
    startPages_ = pages;
    moved_ = false;
}

void TransferRate::clear() {
    samples_.clear();
    moved_ = false;
}

void TransferRate::add(qint64 nowMs, quint64 pages, quint64 bytes) {
    if (samples_.empty()) {
        restart(nowMs, pages, bytes);
        return;
    }
    moved_ = moved_ || pages > startPages_;
    // The newest sample is compared with the one before it: samples at 0, 150 and 180 ms leave 0
    // and 180, because 180 - 0 is under StepMs.
    if (samples_.size() >= 2 && nowMs - samples_[samples_.size() - 2].ms < StepMs)
        samples_.back() = {nowMs, pages, bytes};
    else
        samples_.push_back({nowMs, pages, bytes});
    // The front goes only while the next sample is also outside the window, so one anchor at or
    // before the window's start stays.
    while (samples_.size() >= 2 && samples_[1].ms <= nowMs - WindowMs)
        samples_.pop_front();
}

std::optional<TransferRate::Speed> TransferRate::speed(qint64 nowMs) const {
    if (samples_.empty() || !moved_ || nowMs - startMs_ < MinimumSpanMs)
        return std::nullopt;
    // The window may have moved on since the last sample.
    const Sample* anchor = &samples_.front();
    for (const Sample& sample : samples_) {
        if (sample.ms > nowMs - WindowMs)
            break;
        anchor = &sample;
    }
    const Sample& latest = samples_.back();
    const double seconds = double(nowMs - anchor->ms) / 1000.0;
    if (seconds <= 0)
        return std::nullopt;
    // A counter that went down counts as no growth instead of wrapping around.
    const auto grown = [](quint64 from, quint64 to) { return to > from ? double(to - from) : 0.0; };
    return Speed{grown(anchor->pages, latest.pages) / seconds,
                 grown(anchor->bytes, latest.bytes) / seconds};
}

std::optional<qint64> TransferRate::secondsFor(quint64 pages, double pagesPerSecond) {
    if (pages == 0)
        return 0;
    if (!(pagesPerSecond > 0))
        return std::nullopt;
    return qint64(std::ceil(double(pages) / pagesPerSecond));
}
