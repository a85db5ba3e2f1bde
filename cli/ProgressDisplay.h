#pragma once

#include "cli/ProgressLine.h"
#include "cli/ProgressMeter.h"

class TSingleDownload;

// The progress of the book the engine downloads, on standard output: a bar redrawn in place on
// a terminal, one plain line a second otherwise.
class ProgressDisplay final {
public:
    // A book has started: its page count from the engine's bookinfo.txt, and the pages that
    // were in its folder already.
    void begin(const TSingleDownload& engine);
    // Any other count of pages: `total` in all, `done` of them before the clock started.
    void begin(quint32 total, quint32 done);
    bool begun() const { return line_.started(); }
    void update(quint32 done) { meter_.update(done); }
    // The server is failing: the next request goes out in `seconds`; 0 when it has gone out.
    void waitForServer(quint32 seconds);
    // Shows the progress, at most as often as the output allows unless forced.
    void show(bool force);
    // Ends the bar's line on a terminal; the next book begins afresh.
    void end();

    quint32 done() const { return meter_.done(); }
    quint32 total() const { return meter_.total(); }

private:
    ProgressMeter meter_;
    ProgressLine line_;
};
