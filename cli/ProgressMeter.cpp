/*
 * Keeps a book's page counts, the server wait and a page's trouble, and renders them as a plain
 * summary or as a bar line from the same figures. start resets all of it for the next book.
 */
#include "cli/ProgressMeter.h"

#include "cli/ProgressLine.h"
#include "download/TransferRate.h"
#include "texts/ClockText.h"

#include <algorithm>

void ProgressMeter::start(quint32 total, quint32 done) {
    total_ = total;
    // done is clamped to total, and doneAtStart_ keeps that value so that pages found in the
    // folder add nothing to the speed.
    done_ = std::min(done, total);
    doneAtStart_ = done_;
    waitUntilMs_ = -1;
    pageTrouble_.clear();
}

void ProgressMeter::update(quint32 done) {
    // The count never goes back or above total: after update(10), update(5) leaves 10.
    done_ = std::min(std::max(done, done_), total_);
}

void ProgressMeter::startWait(qint64 untilMs) {
    waitUntilMs_ = std::max<qint64>(untilMs, 0);
}

void ProgressMeter::endWait() {
    waitUntilMs_ = -1;
}

QString ProgressMeter::waitNote(qint64 elapsedMs, const QString& separator) const {
    QString note;
    if (waitUntilMs_ >= 0)
        note += separator + serverWaitText(waitUntilMs_ - elapsedMs);
    if (!pageTrouble_.isEmpty())
        note += separator + pageTrouble_;
    return note;
}

double ProgressMeter::pagesPerSecond(qint64 elapsedMs) const {
    if (elapsedMs <= 0)
        return 0;
    // Only this run's pages count: 42 new pages in 12000 ms give 42*1000/12000 = 3.5 pages/s.
    // done_ never falls below doneAtStart_, so the unsigned difference cannot wrap.
    return double(done_ - doneAtStart_) * 1000.0 / double(elapsedMs);
}

QString ProgressMeter::timeLeft(qint64 elapsedMs) const {
    const auto seconds = TransferRate::secondsFor(total_ - done_, pagesPerSecond(elapsedMs));
    // Shows --:-- when TransferRate gives no figure for the pages left at this speed.
    return seconds ? clockText(*seconds) : QStringLiteral("--:--");
}

QString ProgressMeter::summary(qint64 elapsedMs) const {
    return QStringLiteral("%1/%2 pages, %3 pages/s, %4 left")
               .arg(done_)
               .arg(total_)
               .arg(pagesPerSecond(elapsedMs), 0, 'f', 1)
               .arg(timeLeft(elapsedMs)) +
           waitNote(elapsedMs, QStringLiteral(", "));
}

QString ProgressMeter::bar(qint64 elapsedMs, int barWidth) const {
    return QStringLiteral("%1  %2/%3 pages  %4 pages/s  %5 left")
               .arg(barText(done_, total_, barWidth))
               .arg(done_)
               .arg(total_)
               .arg(pagesPerSecond(elapsedMs), 0, 'f', 1)
               .arg(timeLeft(elapsedMs)) +
           waitNote(elapsedMs, QStringLiteral("  "));
}
