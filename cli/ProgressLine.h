#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

// A progress line on standard output: a bar redrawn in place on a terminal, at most four times
// a second; on anything else one plain line a second, which a log can keep.
class ProgressLine final {
public:
    ProgressLine();

    // Starts the clock of the line; nothing is shown yet.
    void start();
    bool started() const { return clock_.isValid(); }
    qint64 elapsedMs() const { return clock_.elapsed(); }

    // Whether the line is to be shown now: when forced, or once its interval has passed.
    bool due(bool force) const;
    // `bar` in place on a terminal, `plain` as a line of its own otherwise.
    void show(const QString& bar, const QString& plain);
    // Takes the bar off a terminal's line so that a message can take it; the next show draws
    // it again.
    void clear();
    // Ends the bar's line on a terminal and stops the clock.
    void end();

private:
    QElapsedTimer clock_;
    bool terminal_;
    qint64 lastShownMs_ = -1;
    QString lastShown_;
};

// "[######------------]": `done` of `total` in `width` marks; all filled when total is 0.
QString barText(qint64 done, qint64 total, int width);
// "server busy, retry in 8 s", "server busy, retrying" once the wait is over.
QString serverWaitText(qint64 msLeft);
