#pragma once

// The exit statuses of qvtdl; scripts rely on them, so they never change meaning.
enum ExitStatus : int {
    ExitCompleted = 0,
    ExitUsage = 2,
    ExitInterrupted = 3,
    ExitFailure = 4,
};
