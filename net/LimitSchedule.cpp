/*
 * Keeps a week of hour modes in one flat 168-entry array, Monday 0:00 first, and turns it into and
 * out of the settings text. parseSchedule starts from an all-Normal schedule and writes each rule
 * over it, so later rules win; text() writes one rule per non-Normal run, which parseSchedule
 * reads back; modeAt and nextChange read local wall-clock hours from the array.
 */
#include "net/LimitSchedule.h"

#include <QStringList>

#include <algorithm>

namespace {

using Mode = LimitSchedule::Mode;

constexpr std::array<QStringView, LimitSchedule::DaysInWeek> DayNames = {
    u"mon", u"tue", u"wed", u"thu", u"fri", u"sat", u"sun"};

// Expects day 1..7 and hour 0..23; e.g. Wednesday 5:00 gives 2*24+5 = 53, and Sunday 23:00 the
// last index, 167.
int hourIndex(int day, int hour) {
    return (day - 1) * LimitSchedule::HoursInDay + hour;
}

// 1 to 7; 0 for a text that names no day.
int dayOf(QStringView name) {
    for (int day = 0; day < LimitSchedule::DaysInWeek; ++day) {
        if (name.compare(DayNames[day], Qt::CaseInsensitive) == 0)
            return day + 1;
    }
    return 0;
}

// 0 to 24 without sign or blank; -1 otherwise.
int hourOf(QStringView text) {
    // At most two ASCII digits, so "024" and "+9" fail; 24 passes here as a TO hour, and
    // parseSchedule refuses it as FROM.
    if (text.isEmpty() || text.size() > 2)
        return -1;
    int hour = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return -1;
        hour = hour * 10 + (c.unicode() - u'0');
    }
    return hour <= LimitSchedule::HoursInDay ? hour : -1;
}

// The days a DAYS field names, as bits 0 (Monday) to 6; 0 when it breaks the rules.
quint8 daysOf(QStringView field) {
    const qsizetype dash = field.indexOf(u'-');
    const int first = dayOf(dash < 0 ? field : field.first(dash));
    const int last = dash < 0 ? first : dayOf(field.sliced(dash + 1));
    if (first == 0 || last == 0)
        return 0;
    quint8 days = 0;
    // "fri-mon" runs on over the weekend.
    for (int day = first;; day = day % LimitSchedule::DaysInWeek + 1) {
        // day cycles through 1..7, so the loop reaches last within seven steps: "fri-mon" sets
        // days 5, 6, 7, 1, bits 4, 5, 6, 0.
        days |= quint8(1U << (day - 1));
        if (day == last)
            break;
    }
    return days;
}

std::optional<Mode> modeOf(QStringView word) {
    if (word.compare(u"alt", Qt::CaseInsensitive) == 0)
        return Mode::Alternative;
    if (word.compare(u"stop", Qt::CaseInsensitive) == 0)
        return Mode::Stop;
    return std::nullopt;
}

QStringView modeName(Mode mode) {
    return mode == Mode::Stop ? u"stop" : u"alt";
}

} // namespace

LimitSchedule::Mode LimitSchedule::at(int day, int hour) const {
    return hours_[std::size_t(hourIndex(day, hour))];
}

void LimitSchedule::set(int day, int hour, Mode mode) {
    hours_[std::size_t(hourIndex(day, hour))] = mode;
}

bool LimitSchedule::has(Mode mode) const {
    return std::find(hours_.begin(), hours_.end(), mode) != hours_.end();
}

// QDate::dayOfWeek counts Monday 1 to Sunday 7, the schedule's own numbering.
LimitSchedule::Mode LimitSchedule::modeAt(const QDateTime& local) const {
    return at(local.date().dayOfWeek(), local.time().hour());
}

// E.g. Friday 17:30 under "mon-fri 9-18 alt" is Alternative; the first step reaches Friday 18:00,
// Normal, and returns it with local's time spec.
std::optional<QDateTime> LimitSchedule::nextChange(const QDateTime& local) const {
    const Mode now = modeAt(local);
    QDate date = local.date();
    int hour = local.time().hour();
    // Walked by the wall clock, so an hour that daylight saving time skips or repeats is still
    // the hour the schedule names.
    for (int step = 0; step < HoursInWeek; ++step) {
        if (++hour == HoursInDay) {
            hour = 0;
            date = date.addDays(1);
        }
        if (at(date.dayOfWeek(), hour) != now)
            return QDateTime(date, QTime(hour, 0), local.timeSpec());
    }
    return std::nullopt;
}

QString LimitSchedule::text() const {
    const auto sameHours = [this](int a, int b) {
        for (int hour = 0; hour < HoursInDay; ++hour) {
            if (at(a, hour) != at(b, hour))
                return false;
        }
        return true;
    };
    QStringList rules;
    for (int first = 1; first <= DaysInWeek;) {
        // Neighbouring days with the same hours make one rule.
        int last = first;
        // Only days after first join a run, so equal Monday and Wednesday around a different
        // Tuesday make separate rules.
        while (last < DaysInWeek && sameHours(last + 1, first))
            ++last;
        QString days = DayNames[first - 1].toString();
        if (last > first)
            days += u'-' + DayNames[last - 1].toString();
        for (int hour = 0; hour < HoursInDay;) {
            const Mode mode = at(first, hour);
            int end = hour + 1;
            while (end < HoursInDay && at(first, end) == mode)
                ++end;
            // Normal runs are left out, as parsing starts from all Normal, so an all-Normal
            // schedule gives the empty text; runs end at midnight, so "fri 22-2 stop" returns as
            // "fri 22-24 stop, sat 0-2 stop".
            if (mode != Mode::Normal)
                rules.append(
                    QStringLiteral("%1 %2-%3 %4").arg(days).arg(hour).arg(end).arg(modeName(mode)));
            hour = end;
        }
        first = last + 1;
    }
    return rules.join(QStringLiteral(", "));
}

std::optional<LimitSchedule> parseSchedule(QStringView text) {
    LimitSchedule schedule;
    for (const QStringView rule : text.split(u',')) {
        const QStringList fields = rule.toString().simplified().split(u' ', Qt::SkipEmptyParts);
        // Empty rules, as in the empty text or after a trailing comma, are skipped.
        if (fields.isEmpty())
            continue;
        if (fields.size() != 3)
            return std::nullopt;
        const quint8 days = daysOf(fields[0]);
        const qsizetype dash = fields[1].indexOf(u'-');
        const int from = dash < 0 ? -1 : hourOf(QStringView(fields[1]).first(dash));
        const int to = dash < 0 ? -1 : hourOf(QStringView(fields[1]).sliced(dash + 1));
        const std::optional<Mode> mode = modeOf(fields[2]);
        // FROM must be 0..23 and TO 0..24 and differ, so "9-9" and "24-3" fail; a missing dash
        // gives -1 and fails too.
        if (days == 0 || from < 0 || from == LimitSchedule::HoursInDay || to < 0 || from == to ||
            !mode)
            return std::nullopt;
        for (int day = 1; day <= LimitSchedule::DaysInWeek; ++day) {
            if (!(days & (1U << (day - 1))))
                continue;
            // From `from` on this day to `to`, on the next day when `to` comes first.
            const int length = to > from ? to - from : LimitSchedule::HoursInDay - from + to;
            // E.g. "22-2" gives 24 - 22 + 2 = 4 hours; "0-24" covers the whole day.
            for (int i = 0; i < length; ++i) {
                // The modulo wraps Sunday night into Monday: "sun 22-2" starts at index 166 and
                // sets 166, 167, 0 and 1.
                const int hourOfWeek = (hourIndex(day, from) + i) % LimitSchedule::HoursInWeek;
                schedule.set(hourOfWeek / LimitSchedule::HoursInDay + 1,
                             hourOfWeek % LimitSchedule::HoursInDay, *mode);
            }
        }
    }
    return schedule;
}
