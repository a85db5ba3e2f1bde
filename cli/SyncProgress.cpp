/*
 * Keeps the latest mirror counters and an optional deadline for a server wait. These are formatted
 * either as a bar line for a terminal or as a comma-joined summary, and ProgressLine decides when
 * a line is actually drawn.
 */
#include "cli/SyncProgress.h"

#include "texts/ClockText.h"

#include <QStringList>

#include <algorithm>

namespace {

constexpr int BarWidth = 24;

} // namespace

void SyncProgress::update(const MirrorProgress& progress) {
    progress_ = progress;
    // Any update ends a server wait that was showing.
    waitUntilMs_ = -1;
}

void SyncProgress::waitForServer(qint64 waitMs) {
    // The deadline uses the line's own clock, so line() subtracts the elapsed time to show what is
    // left; the display is forced so the wait appears at once.
    waitUntilMs_ = line_.elapsedMs() + waitMs;
    show(true);
}

void SyncProgress::show(bool force) {
    if (!line_.due(force))
        return;
    const qint64 now = line_.elapsedMs();
    line_.show(bar(now), summary(now));
}

QString SyncProgress::line(qint64 elapsedMs, const QString& separator) const {
    // The rate is averaged over the whole run: 930 requests after 30000 ms gives 31.0. An elapsed
    // time of zero gives 0 instead of dividing by zero.
    const double perSecond = elapsedMs > 0 ? progress_.requests * 1000.0 / double(elapsedMs) : 0;
    QStringList parts{
        QStringLiteral("%1/%2 categories")
            .arg(progress_.categoriesDone)
            .arg(progress_.categoriesKnown),
        QStringLiteral("%1 books").arg(progress_.booksFound),
        QStringLiteral("%1 requests/s").arg(perSecond, 0, 'f', 1),
        (progress_.timeLeft ? clockText(progress_.timeLeft->count()) : QStringLiteral("--:--")) +
            QStringLiteral(" left")};
    // The wait text is added only while waitUntilMs_ holds a deadline.
    if (waitUntilMs_ >= 0)
        parts.append(serverWaitText(waitUntilMs_ - elapsedMs));
    return parts.join(separator);
}

QString SyncProgress::summary(qint64 elapsedMs) const {
    return line(elapsedMs, QStringLiteral(", "));
}

QString SyncProgress::bar(qint64 elapsedMs) const {
    // Nothing is known before the roots are in: an empty bar, not a full one.
    return barText(progress_.categoriesDone, std::max(progress_.categoriesKnown, 1), BarWidth) +
           QStringLiteral("  ") + line(elapsedMs, QStringLiteral("  "));
}
