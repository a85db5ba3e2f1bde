/*
 * Holds the state that one transfer shares among its worker threads: the page list, an atomic
 * counter that hands out pages, a count of pages still to store, and the notifications to the
 * receiver. Slots below the first-pages count start on their own index, and later pages come from
 * the counter, so each page is handed out once. Every post goes through one mutex, so after
 * close() or the completion, no further progress or state event reaches the receiver.
 */
#include "download/TSingleDownloadJob.h"

#include "download/ManifestWriter.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

// pagesInBook_ is the pages already stored plus those to fetch: 40 stored and 60 addresses give
// 100, and with 4 slots, addresses 0 to 3 go straight to slots 0 to 3 and next_ starts at 4.
TSingleDownloadJob::TSingleDownloadJob(QObject* receiver, const Settings& settings,
                                       std::optional<std::chrono::milliseconds> stallTimeout,
                                       QStringList addresses, QStringList paths,
                                       quint32 storedPages, std::size_t slotCount,
                                       std::atomic<quint64>& storedBytes)
    : receiver_(receiver)
    , settings_(settings)
    , stallTimeout_(stallTimeout)
    , addresses_(std::move(addresses))
    , paths_(std::move(paths))
    , pagesInBook_(storedPages + quint32(addresses_.size()))
    , firstPages_(std::min(qsizetype(slotCount), addresses_.size()))
    , next_(firstPages_)
    , left_(addresses_.size())
    , storedBytes_(storedBytes)
    , lastProgress_(storedPages) {}

qsizetype TSingleDownloadJob::firstPage(std::size_t slot) const {
    return qsizetype(slot) < firstPages_ ? qsizetype(slot) : -1;
}

// Several workers asking near the end can push the counter past the size; any index beyond it
// comes back as -1.
qsizetype TSingleDownloadJob::takePage() {
    const qsizetype page = next_.fetch_add(1, std::memory_order_relaxed);
    return page < addresses_.size() ? page : -1;
}

QStringList TSingleDownloadJob::waiting() const {
    const qsizetype next = next_.load(std::memory_order_relaxed);
    return next < addresses_.size() ? addresses_.mid(next) : QStringList();
}

bool TSingleDownloadJob::allHandedOut() const {
    return next_.load(std::memory_order_relaxed) >= addresses_.size();
}

// With 100 pages in the book and 25 left, this gives 75, which counts the pages stored before this
// transfer.
quint32 TSingleDownloadJob::downloaded() const {
    return pagesInBook_ - quint32(left_.load(std::memory_order_acquire));
}

void TSingleDownloadJob::pageRecorded(const bookmanifest::PageEntry& page) {
    if (manifest_)
        manifest_->record(page);
}

void TSingleDownloadJob::flushRecords() {
    if (manifest_)
        manifest_->flush();
}

void TSingleDownloadJob::pageStored(qint64 bytes) {
    storedBytes_.fetch_add(quint64(std::max<qint64>(0, bytes)), std::memory_order_relaxed);
    // Exactly one thread takes the count to 0.
    if (left_.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (manifest_) {
        try {
            manifest_->compact();
        } catch (const std::exception&) {
            // The lines appended stay whole: the book is recorded all the same.
        }
    }
    // completed_ is set under the lock after dlCompleted is posted, so any later post except
    // WM_DLWAIT is dropped.
    const std::lock_guard lock(notifyMutex_);
    postLocked(WM_DLSTATE, dlCompleted);
    completed_ = true;
}

void TSingleDownloadJob::post(QEvent::Type type, quintptr wParam, const QString& text) {
    const std::lock_guard lock(notifyMutex_);
    postLocked(type, wParam, text);
}

void TSingleDownloadJob::postEnd(TDownloadState state, const QString& why) {
    const std::lock_guard lock(notifyMutex_);
    // Once closed, a late end is neither posted nor kept as the failure reason.
    if (closed_)
        return;
    failureReason_ = why;
    postLocked(WM_DLSTATE, state);
}

QString TSingleDownloadJob::failureReason() const {
    const std::lock_guard lock(notifyMutex_);
    return failureReason_;
}

void TSingleDownloadJob::postProgress() {
    const std::lock_guard lock(notifyMutex_);
    const quint32 count = downloaded();
    if (count == lastProgress_ || count >= pagesInBook_)
        return; // the last page is announced by dlCompleted
    lastProgress_ = count;
    postLocked(WM_DLPROGRESS, count);
}

void TSingleDownloadJob::close() {
    const std::lock_guard lock(notifyMutex_);
    closed_ = true;
}

// A null receiver makes every post a no-op.
void TSingleDownloadJob::postLocked(QEvent::Type type, quintptr wParam, const QString& text) {
    if (closed_ || (completed_ && type != WM_DLWAIT) || receiver_ == nullptr)
        return;
    QCoreApplication::postEvent(receiver_, new TDownloadEvent(type, wParam, text));
}
