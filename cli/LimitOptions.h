#pragma once

#include <QCommandLineOption>
#include <QtGlobal>

#include <optional>

class CommandParser;
class TransferLimits;

// --limit-rate RATE and --max-requests-per-second N of get, run and sync: the settings' limits,
// replaced for one run.
struct LimitOverrides {
    std::optional<qint64> rate; // bytes per second; 0: none
    std::optional<double> requestsPerSecond;

    static void addOptions(CommandParser& command);
    // After parse(): nothing to go on, else the usage status to end with (the error printed).
    std::optional<int> read(CommandParser& command);
    // The overrides into the limits in force. In the schedule's alternative hours the lower of
    // the two rates holds; its hours without downloading hold still.
    void applyTo(TransferLimits& limits) const;
};
