#include "cli/ProgressDisplay.h"

#include "cli/ConsoleStreams.h"
#include "download/TSingleDownload.h"

#include <algorithm>

namespace {

constexpr qint64 BarIntervalMs = 250;
constexpr qint64 PlainLineIntervalMs = 1000;

quint32 bookPages(const TSingleDownload& engine) {
    quint64 pages = 0;
    for (const char* key : {"fore_cover_number", "preface_number", "back_cover_number",
                            "content_number", "text_number"})
        pages += quint64(std::max<qint32>(0, engine.GetInfoNumber(key)));
    return quint32(std::min<quint64>(pages, UINT32_MAX));
}

} // namespace

ProgressDisplay::ProgressDisplay()
    : terminal_(console::standardOutputIsTerminal()) {}

void ProgressDisplay::begin(const TSingleDownload& engine) {
    clock_.start();
    meter_.start(bookPages(engine), engine.DownloadedPages());
    lastShownMs_ = -1;
    lastShown_.clear();
}

void ProgressDisplay::waitForServer(quint32 seconds) {
    if (!begun())
        return;
    if (seconds > 0)
        meter_.startWait(clock_.elapsed() + qint64(seconds) * 1000);
    else
        meter_.endWait();
    show(true);
}

void ProgressDisplay::show(bool force) {
    if (!begun())
        return;
    const qint64 now = clock_.elapsed();
    const qint64 interval = terminal_ ? BarIntervalMs : PlainLineIntervalMs;
    if (!force && lastShownMs_ >= 0 && now - lastShownMs_ < interval)
        return;
    if (terminal_) {
        const QString bar = meter_.bar(now);
        if (bar != lastShown_)
            console::printInPlace(QLatin1Char('\r') + bar + QStringLiteral("\x1b[K"));
        lastShown_ = bar;
    } else {
        console::printLine(meter_.summary(now));
    }
    lastShownMs_ = now;
}

void ProgressDisplay::end() {
    if (begun() && terminal_)
        console::printInPlace(QStringLiteral("\n"));
    clock_.invalidate();
}
