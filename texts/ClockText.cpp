/*
 * Formats a second count as a clock reading, with minutes padded to two digits only when hours are
 * shown, and seconds always padded.
 */
#include "texts/ClockText.h"

#include <algorithm>

QString clockText(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 0);
    const qint64 hours = seconds / 3600;
    const qint64 minutes = seconds / 60 % 60;
    // For 3723 seconds, hours is 1 and minutes is 2, so rest is "02:03" and the result is
    // "1:02:03".
    const QString rest =
        QStringLiteral("%1:%2")
            .arg(hours > 0 ? QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0'))
                           : QString::number(minutes))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + QLatin1Char(':') + rest : rest;
}
