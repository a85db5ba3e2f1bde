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

    quint32 done() const { return done_; }
    quint32 total() const { return total_; }

    // "12/120 pages, 3.5 pages/s, 0:31 left"
    QString summary(qint64 elapsedMs) const;
    // "[######------------]  12/120 pages  3.5 pages/s  0:31 left"
    QString bar(qint64 elapsedMs, int barWidth = 24) const;

private:
    double pagesPerSecond(qint64 elapsedMs) const;
    QString timeLeft(qint64 elapsedMs) const;

    quint32 total_ = 0;
    quint32 done_ = 0;
    quint32 doneAtStart_ = 0;
};
