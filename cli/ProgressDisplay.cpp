/*
 * Feeds a ProgressMeter's counts and server wait to a ProgressLine that paces and prints them;
 * nothing is shown before begin starts the line's clock.
 */
#include "cli/ProgressDisplay.h"

#include "download/TSingleDownload.h"

void ProgressDisplay::begin(const TSingleDownload& engine) {
    begin(engine.PageCount(), engine.DownloadedPages());
}

void ProgressDisplay::begin(quint32 total, quint32 done) {
    line_.start();
    meter_.start(total, done);
}

void ProgressDisplay::waitForServer(quint32 seconds) {
    if (!begun())
        return;
    // The wait's end goes on the line's clock, which is the same clock show passes to the meter.
    if (seconds > 0)
        meter_.startWait(line_.elapsedMs() + qint64(seconds) * 1000);
    else
        meter_.endWait();
    show(true);
}

void ProgressDisplay::show(bool force) {
    if (!line_.due(force))
        return;
    const qint64 now = line_.elapsedMs();
    line_.show(meter_.bar(now), meter_.summary(now));
}

void ProgressDisplay::end() {
    line_.end();
}
