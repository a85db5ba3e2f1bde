/*
 * Turns failed requests into a wait: backoff doubles one second per failure, capped and jittered
 * over its upper half; retryAfter reads a Retry-After header as seconds or an HTTP date;
 * afterFailure lets a 429 or 503 lengthen, never shorten, the backoff.
 */
#include "net/RetryDelay.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QTimeZone>

#include <algorithm>

namespace retrydelay {

std::chrono::milliseconds backoff(int failures, double jitter) {
    const int doublings = std::clamp(failures - 1, 0, 30);
    // The shift stops at 20 so it cannot overflow before the cap: with failures 4 it is 1000 << 3
    // = 8000 ms.
    const qint64 full =
        std::min<qint64>(FirstDelay.count() << std::min(doublings, 20), LongestDelay.count());
    const double spread = std::clamp(jitter, 0.0, 1.0);
    // The wait lies between half and all of full: 8000 ms with jitter 0.5 gives 4000 + 2000 = 6000
    // ms.
    return std::chrono::milliseconds(full / 2 + qint64(double(full / 2) * spread));
}

namespace {

std::optional<QDateTime> httpDate(QString text) {
    // Every HTTP date is in GMT; the obsolete forms spell it out or leave it implicit. Read as
    // UTC from the start: read as local time, an hour that a clock change skips would not exist.
    text = text.simplified();
    if (text.endsWith(QLatin1String(" GMT")))
        text.chop(4);
    text += QLatin1String(" UTC");
    const QLocale c = QLocale::c();
    QDateTime date;
    for (const QLatin1String format : {QLatin1String("ddd, dd MMM yyyy HH:mm:ss t"),
                                       QLatin1String("ddd MMM d HH:mm:ss yyyy t")}) {
        date = c.toDateTime(text, format);
        if (date.isValid())
            break;
    }
    if (!date.isValid()) {
        // The RFC 850 form: its weekday would not match a two-digit year read as 19xx.
        date = c.toDateTime(text.section(QLatin1String(", "), 1),
                            QLatin1String("dd-MMM-yy HH:mm:ss t"));
        // A year before 1970 moves a century on: "05" read as 1905 becomes 2005.
        if (date.isValid() && date.date().year() < 1970)
            date = date.addYears(100);
    }
    if (!date.isValid())
        return std::nullopt;
    date.setTimeZone(QTimeZone::utc());
    return date;
}

} // namespace

std::optional<std::chrono::milliseconds> retryAfter(QByteArrayView value, const QDateTime& now) {
    const QByteArray text = value.trimmed().toByteArray();
    if (text.isEmpty())
        return std::nullopt;
    bool digitsOnly = true;
    for (const char c : text)
        digitsOnly = digitsOnly && c >= '0' && c <= '9';
    if (digitsOnly) {
        bool ok = false;
        // All digits and not empty, so the conversion fails only by overflow, which is taken as
        // the cap.
        const qulonglong seconds = text.toULongLong(&ok);
        const qint64 capSeconds = LongestRetryAfter.count() / 1000;
        return std::chrono::milliseconds(
            1000 * (ok ? qint64(std::min<qulonglong>(seconds, capSeconds)) : capSeconds));
    }
    const std::optional<QDateTime> date = httpDate(QString::fromLatin1(text));
    if (!date)
        return std::nullopt;
    // A date already past gives no wait, not a negative one.
    const qint64 wait = std::clamp<qint64>(now.msecsTo(*date), 0, LongestRetryAfter.count());
    return std::chrono::milliseconds(wait);
}

std::chrono::milliseconds afterFailure(int failures, double jitter, int status,
                                       QByteArrayView retryAfterValue, const QDateTime& now) {
    const std::chrono::milliseconds grown = backoff(failures, jitter);
    if (status != 429 && status != 503)
        return grown;
    // A missing or unreadable Retry-After leaves the backoff; a readable one of 120 seconds after
    // one failure turns at most 1000 ms into 120000 ms.
    return std::max(grown, retryAfter(retryAfterValue, now).value_or(grown));
}

std::chrono::milliseconds afterFailure(int failures, int status, QByteArrayView retryAfterValue) {
    return afterFailure(failures, QRandomGenerator::global()->generateDouble(), status,
                        retryAfterValue, QDateTime::currentDateTimeUtc());
}

} // namespace retrydelay
