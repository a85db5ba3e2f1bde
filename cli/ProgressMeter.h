#pragma once

#include <QString>
#include <QtGlobal>

// Pages done out of the book's total, with the speed of this run and the time left.
class ProgressMeter final {
public:
    // `done`: pages already in the book folder when the transfer started; they do not count
    // towards the speed.
    void start(quint32 total, quint32 done);
    void update(quint32 done);
    // The server is failing and the next request goes out at `untilMs` (on the clock of summary
    // and bar); endWait() once it has gone out or the server answers again.
    void startWait(qint64 untilMs);
    void endWait();
    // A page the server answered without waits to be asked for again: why names it and the
    // answer; empty when no page waits.
    void setPageTrouble(const QString& why) { pageTrouble_ = why; }

    quint32 done() const { return done_; }
    quint32 total() const { return total_; }

    // "12/120 pages, 3.5 pages/s, 0:31 left", then ", server busy, retry in 8 s" while waiting
    QString summary(qint64 elapsedMs) const;
    // "[######------------]  12/120 pages  3.5 pages/s  0:31 left", then the same wait
    QString bar(qint64 elapsedMs, int barWidth = 24) const;

private:
    double pagesPerSecond(qint64 elapsedMs) const;
    QString timeLeft(qint64 elapsedMs) const;
    // Empty, or the wait behind `separator`.
    QString waitNote(qint64 elapsedMs, const QString& separator) const;

    quint32 total_ = 0;
    quint32 done_ = 0;
    quint32 doneAtStart_ = 0;
    qint64 waitUntilMs_ = -1; // -1: not waiting
    QString pageTrouble_;
};
