#pragma once

#include "net/LimitSchedule.h"

#include <QtGlobal>

// How much of the line and of a server the program may take. Kept apart from the options
// dialog's first page, in section "limits" of the store.
struct LimitSettings {
    qint64 RateLimit = 0;            // bytes per second, all transfers together; 0: none
    qint64 AlternativeRateLimit = 0; // the same in the schedule's alternative hours; 0: none
    double RequestsPerSecond = 0;    // to one server; 0: none
    LimitSchedule Schedule;

    friend bool operator==(const LimitSettings&, const LimitSettings&) = default;
};
