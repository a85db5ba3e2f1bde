/*
 * Derives what the list shows of each book's progress from its entry: a page count from
 * bookinfo.txt or else the catalogue, a percentage, totals over the whole queue and the time left
 * for the running book.
 */
#include "download/QueueProgress.h"

#include "download/DownloadQueue.h"
#include "download/QueueEntry.h"
#include "texts/Rc.h"

#include <algorithm>

namespace queueprogress {

namespace {

bool completed(const QueueEntry& entry) {
    return entry.state == Rc::StateCompleted();
}

} // namespace

std::optional<quint32> bookPages(const QueueEntry& entry) {
    if (entry.bookPages > 0)
        return entry.bookPages;
    bool ok = false;
    const uint pages = entry.pages.trimmed().toUInt(&ok);
    if (ok && pages > 0)
        return pages;
    return std::nullopt;
}

std::optional<int> percentDone(const QueueEntry& entry) {
    if (completed(entry))
        return 100;
    const std::optional<quint32> pages = bookPages(entry);
    if (!pages || entry.folderPending)
        return std::nullopt;
    // Widened to 64 bits before multiplying by 100, and capped because a folder can hold more
    // pages than the count; e.g. 199 of 200 gives 99.
    return int(std::min<quint64>(quint64(entry.downloadedPages) * 100 / *pages, 100));
}

Totals totalsOf(const DownloadQueue& queue) {
    Totals totals;
    totals.books = queue.count();
    for (int row = 0; row < queue.count(); ++row) {
        const QueueEntry& entry = queue.entry(row);
        // A book of unknown count counts its downloaded pages as both its size and its done pages.
        const quint32 pages = bookPages(entry).value_or(entry.downloadedPages);
        const quint32 done = completed(entry) ? pages : std::min(entry.downloadedPages, pages);
        totals.booksDone += completed(entry) ? 1 : 0;
        totals.pages += pages;
        totals.pagesDone += done;
        totals.counting = totals.counting || entry.folderPending;
    }
    return totals;
}

std::optional<qint64> secondsLeft(const DownloadQueue& queue) {
    const int row = queue.currentRow();
    const std::optional<TransferRate::Speed> speed = queue.speed();
    if (row < 0 || !speed)
        return std::nullopt;
    const QueueEntry& entry = queue.entry(row);
    const std::optional<quint32> pages = bookPages(entry);
    if (!pages)
        return std::nullopt;
    // Clamped so a folder with more pages than the count leaves 0 rather than an unsigned wrap.
    const quint32 left = *pages - std::min(*pages, entry.downloadedPages);
    return TransferRate::secondsFor(left, speed->pagesPerSecond);
}

} // namespace queueprogress
