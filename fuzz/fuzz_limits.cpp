// Any text as a rate ("200K", "1.5M"), as a schedule ("mon-fri 9-18 alt, sat-sun 0-24 stop")
// or as a stored limit, picked by the first byte. A rate read is never negative nor above the
// largest; a rate written as a number reads back as that number; a schedule read and written
// reads back as itself; its next change is a change, within a week, and none means a week of
// one mode.
#include "net/LimitSchedule.h"
#include "net/RateText.h"
#include "settings/SettingsStore.h"

#include <QDateTime>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

void checkRate(const QString& text) {
    const std::optional<qint64> rate = parseRate(text);
    if (rate && (*rate < 0 || *rate > rate::MaxRate))
        __builtin_trap();
    if (!rate)
        return;
    if (parseRate(QString::number(*rate)) != *rate)
        __builtin_trap();
    if (*rate % 1024 == 0 && parseRate(QString::number(*rate / 1024) + u'K') != *rate)
        __builtin_trap();
}

void checkSchedule(const QString& text, qint64 seconds) {
    const std::optional<LimitSchedule> schedule = parseSchedule(text);
    if (!schedule)
        return;
    const QString written = schedule->text();
    if (parseSchedule(written) != schedule)
        __builtin_trap();
    // A moment of 2000 to 2100, in a zone without daylight saving time.
    const QDateTime now =
        QDateTime::fromSecsSinceEpoch(946684800 + seconds % (100LL * 365 * 24 * 3600), Qt::UTC);
    const LimitSchedule::Mode mode = schedule->modeAt(now);
    const std::optional<QDateTime> change = schedule->nextChange(now);
    if (change) {
        if (*change <= now || now.secsTo(*change) > 7 * 24 * 3600 ||
            schedule->modeAt(*change) == mode || change->time().minute() != 0)
            __builtin_trap();
        return;
    }
    for (int day = 1; day <= LimitSchedule::DaysInWeek; ++day) {
        for (int hour = 0; hour < LimitSchedule::HoursInDay; ++hour) {
            if (schedule->at(day, hour) != mode)
                __builtin_trap();
        }
    }
}

void checkStored(const QString& text) {
    const std::optional<qint64> rate = SettingsStore::rateLimit(text);
    if (rate && (*rate < 0 || *rate > rate::MaxRate || *rate % 1024 != 0))
        __builtin_trap();
    const std::optional<double> requests = SettingsStore::requestsPerSecond(text);
    if (requests && (!std::isfinite(*requests) ||
                     (*requests != 0 && (*requests < SettingsStore::MinRequestsPerSecond ||
                                         *requests > SettingsStore::MaxRequestsPerSecond))))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9)
        return 0;
    qint64 seconds = 0;
    std::memcpy(&seconds, data + 1, sizeof seconds);
    seconds &= std::numeric_limits<qint64>::max();
    const QString text =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 9), qsizetype(size - 9));
    switch (data[0] % 3) {
    case 0:
        checkRate(text);
        break;
    case 1:
        checkSchedule(text, seconds);
        break;
    default:
        checkStored(text);
        break;
    }
    return 0;
}
