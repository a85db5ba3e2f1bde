#pragma once

#include <QtGlobal>

#include <optional>

class DownloadQueue;
struct QueueEntry;

// How far the books of the download list are, as the user reads it.
namespace queueprogress {

// The book's pages: as its bookinfo.txt counts them once the engine has read it, else as the
// catalogue gives them; none when neither is known.
std::optional<quint32> bookPages(const QueueEntry& entry);
// The share of the book's pages in its folder, 0 to 100, rounded down so that only a whole book
// shows 100; a completed book shows 100 whatever its counts say. None when a count is unknown
// or its pages are still being counted.
std::optional<int> percentDone(const QueueEntry& entry);

struct Totals {
    int books = 0;
    int booksDone = 0;
    quint64 pages = 0; // a book of unknown count adds what it has
    quint64 pagesDone = 0;
    // Some books' folders are still being looked for: the page figures are short of them.
    bool counting = false;
};
Totals totalsOf(const DownloadQueue& queue);

// Whole seconds until the running book has all its pages at the speed it has now; none when no
// book runs, its count is unknown or it stands still.
std::optional<qint64> secondsLeft(const DownloadQueue& queue);

} // namespace queueprogress
