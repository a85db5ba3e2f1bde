// A Retry-After value from any bytes, at any time: never negative, never above its cap; and a
// moment written in each HTTP date form reads back as the wait to it.
#include "net/RetryDelay.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

using std::chrono::milliseconds;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6)
        return 0;
    // A "now" between 1970 and 2060, the years every date form can name, and a wait in seconds.
    std::uint32_t seconds = 0;
    std::memcpy(&seconds, data, sizeof seconds);
    const QDateTime now =
        QDateTime::fromSecsSinceEpoch(qint64(seconds % 2840140800u), QTimeZone::utc());
    const int wait = int(data[4] | data[5] << 8) % 400;
    const QByteArrayView value(reinterpret_cast<const char*>(data + 6), qsizetype(size - 6));

    const std::optional<milliseconds> read = retrydelay::retryAfter(value, now);
    if (read && (*read < milliseconds(0) || *read > retrydelay::LongestRetryAfter))
        __builtin_trap();
    for (const int status : {429, 503, 500}) {
        const milliseconds after = retrydelay::afterFailure(int(data[4]), 0.5, status, value, now);
        if (after < milliseconds(0) ||
            after > std::max(retrydelay::LongestDelay, retrydelay::LongestRetryAfter))
            __builtin_trap();
    }

    const QDateTime then = now.addSecs(wait);
    const QLocale c = QLocale::c();
    const milliseconds expected =
        std::min<milliseconds>(milliseconds(1000LL * wait), retrydelay::LongestRetryAfter);
    for (const QLatin1String format : {QLatin1String("ddd, dd MMM yyyy HH:mm:ss 'GMT'"),
                                       QLatin1String("dddd, dd-MMM-yy HH:mm:ss 'GMT'"),
                                       QLatin1String("ddd MMM d HH:mm:ss yyyy")}) {
        QString text = c.toString(then, format);
        // asctime pads a one-digit day with a blank.
        if (format.startsWith(QLatin1String("ddd MMM")) && then.date().day() < 10)
            text.insert(8, QLatin1Char(' '));
        const std::optional<milliseconds> dated = retrydelay::retryAfter(text.toLatin1(), now);
        if (!dated || *dated != expected)
            __builtin_trap();
    }
    return 0;
}
