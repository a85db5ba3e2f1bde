/*
 * Paces and prints one progress line. On a terminal the bar is rewritten over itself; any other
 * output gets a new plain line each time. start, show and end bracket one book, and end stops the
 * clock, so nothing shows until the next start.
 */
#include "cli/ProgressLine.h"

#include "cli/ConsoleStreams.h"

#include <algorithm>

namespace {

constexpr qint64 BarIntervalMs = 250;
constexpr qint64 PlainLineIntervalMs = 1000;

} // namespace

ProgressLine::ProgressLine()
    : terminal_(console::standardOutputIsTerminal()) {}

void ProgressLine::start() {
    clock_.start();
    lastShownMs_ = -1;
    lastShown_.clear();
}

bool ProgressLine::due(bool force) const {
    if (!started())
        return false;
    const qint64 interval = terminal_ ? BarIntervalMs : PlainLineIntervalMs;
    // lastShownMs_ is -1 after start, so the first show after it is always due.
    return force || lastShownMs_ < 0 || clock_.elapsed() - lastShownMs_ >= interval;
}

void ProgressLine::show(const QString& bar, const QString& plain) {
    if (!started())
        return;
    if (terminal_) {
        // Only a changed bar is written: \r returns to the start of the line, and ESC [K erases
        // whatever a longer earlier bar left behind.
        if (bar != lastShown_)
            console::printInPlace(QLatin1Char('\r') + bar + QStringLiteral("\x1b[K"));
        lastShown_ = bar;
    } else {
        console::printLine(plain);
    }
    lastShownMs_ = clock_.elapsed();
}

void ProgressLine::clear() {
    if (!terminal_ || lastShown_.isEmpty())
        return;
    console::printInPlace(QStringLiteral("\r\x1b[K"));
    lastShown_.clear();
}

void ProgressLine::end() {
    if (started() && terminal_)
        console::printInPlace(QStringLiteral("\n"));
    clock_.invalidate();
    lastShown_.clear();
}

QString barText(qint64 done, qint64 total, int width) {
    const int filled =
        total <= 0 ? width : int(std::clamp<qint64>(done * width / total, 0, qint64(width)));
    return QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
           QString(width - filled, QLatin1Char('-')) + QLatin1Char(']');
}

QString serverWaitText(qint64 msLeft) {
    // Rounds up: 7001 ms left shows 8 s, and anything at or below 0 ms shows retrying.
    const qint64 seconds = (std::max<qint64>(msLeft, 0) + 999) / 1000;
    if (seconds == 0)
        return QStringLiteral("server busy, retrying");
    return QStringLiteral("server busy, retry in %1 s").arg(seconds);
}
