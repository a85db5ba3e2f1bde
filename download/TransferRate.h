#pragma once

#include <QtGlobal>

#include <deque>
#include <optional>

// The speed of a transfer over its last few seconds: counters of pages and bytes sampled as they
// grow, read as rates that follow a change within seconds but not every page. Times are
// milliseconds of one monotonic clock; a counter never goes down between restarts.
class TransferRate final {
public:
    static constexpr qint64 WindowMs = 5000;
    // Less than this since the restart gives no rate yet: one page would make a wild figure.
    static constexpr qint64 MinimumSpanMs = 1000;
    // Samples closer together than this are merged, so a fast transfer keeps a few dozen.
    static constexpr qint64 StepMs = 200;

    struct Speed {
        double pagesPerSecond = 0;
        double bytesPerSecond = 0;
    };

    void restart(qint64 nowMs, quint64 pages, quint64 bytes);
    // No rate at all until the next restart: another transfer is about to begin.
    void clear();
    void add(qint64 nowMs, quint64 pages, quint64 bytes);
    // Over the last WindowMs up to now, so a transfer that stalls slows down to 0; none before
    // the first page since the restart, which would only show a standstill.
    std::optional<Speed> speed(qint64 nowMs) const;

    // Whole seconds (rounded up) to transfer `pages` at `pagesPerSecond`; none at a standstill.
    static std::optional<qint64> secondsFor(quint64 pages, double pagesPerSecond);

private:
    struct Sample {
        qint64 ms;
        quint64 pages;
        quint64 bytes;
    };
    // The oldest is the last one at or before the window's start.
    std::deque<Sample> samples_;
    qint64 startMs_ = 0;
    quint64 startPages_ = 0;
    bool moved_ = false;
};
