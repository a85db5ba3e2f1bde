#pragma once

#include "catalogue/MirrorProgress.h"
#include "cli/ProgressLine.h"

#include <QString>

// The progress of a catalogue mirror on standard output, drawn as a book's progress is.
class SyncProgress final {
public:
    void begin() { line_.start(); }
    void update(const MirrorProgress& progress);
    // A failed request goes out again in waitMs; the next update ends the wait.
    void waitForServer(qint64 waitMs);
    // Shows the progress, at most as often as the output allows unless forced.
    void show(bool force);
    // Takes the bar off a terminal's line before a message is printed.
    void clear() { line_.clear(); }
    void end() { line_.end(); }

    // "12/340 categories, 5230 books, 31.0 requests/s, 3:05 left", and the wait behind it.
    QString summary(qint64 elapsedMs) const;
    // "[###---]  12/340 categories  5230 books  31.0 requests/s  3:05 left", and the wait.
    QString bar(qint64 elapsedMs) const;

private:
    QString line(qint64 elapsedMs, const QString& separator) const;

    MirrorProgress progress_;
    qint64 waitUntilMs_ = -1; // -1: not waiting
    ProgressLine line_;
};
