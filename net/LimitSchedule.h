#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

// What each hour of the week does to downloads: nothing (the normal rate limit holds), the
// alternative rate limit, or no downloading at all. Hours are of the local clock, days from
// Monday (1) to Sunday (7).
//
// As text (the settings file): rules separated by ",", each "DAYS FROM-TO MODE": DAYS a day
// ("mon" .. "sun") or a range of days ("mon-fri", "sat-sun", "fri-mon"); FROM and TO hours from
// 0 to 24, where TO below FROM runs on past midnight into the next day; MODE "alt" or "stop". A
// later rule wins over an earlier one: "mon-fri 9-18 alt, sat-sun 0-24 stop". The empty text
// is a schedule of normal hours only. (No ";": an INI file would end the value there.)
class LimitSchedule final {
public:
    enum class Mode : quint8 { Normal, Alternative, Stop };
    static constexpr int HoursInDay = 24;
    static constexpr int DaysInWeek = 7;
    static constexpr int HoursInWeek = HoursInDay * DaysInWeek;

    // day 1 (Monday) to 7, hour 0 to 23.
    Mode at(int day, int hour) const;
    void set(int day, int hour, Mode mode);
    // True when some hour has this mode.
    bool has(Mode mode) const;

    // The mode of the hour that holds `local`.
    Mode modeAt(const QDateTime& local) const;
    // The start of the first hour after `local` whose mode differs from modeAt(local); none
    // when every hour of the week has the same mode.
    std::optional<QDateTime> nextChange(const QDateTime& local) const;

    // The text parseSchedule reads back as this schedule: one rule per run of hours, days with
    // the same hours joined.
    QString text() const;

    friend bool operator==(const LimitSchedule&, const LimitSchedule&) = default;

private:
    std::array<Mode, HoursInWeek> hours_{};
};

// The schedule a text describes (see LimitSchedule); nothing for a text that breaks the rules.
std::optional<LimitSchedule> parseSchedule(QStringView text);
