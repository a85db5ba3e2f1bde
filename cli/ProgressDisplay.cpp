#include "cli/ProgressDisplay.h"

#include "download/TSingleDownload.h"

#include <algorithm>

namespace {

quint32 bookPages(const TSingleDownload& engine) {
    quint64 pages = 0;
    for (const char* key : {"fore_cover_number", "preface_number", "back_cover_number",
                            "content_number", "text_number"})
        pages += quint64(std::max<qint32>(0, engine.GetInfoNumber(key)));
    return quint32(std::min<quint64>(pages, UINT32_MAX));
}

} // namespace

void ProgressDisplay::begin(const TSingleDownload& engine) {
    line_.start();
    meter_.start(bookPages(engine), engine.DownloadedPages());
}

void ProgressDisplay::waitForServer(quint32 seconds) {
    if (!begun())
        return;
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
