#pragma once

#include "download/BookManifest.h"
#include "download/DownloadEvents.h"
#include "settings/Settings.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

// One transfer of TSingleDownload, shared by the engine's thread and its worker threads: the
// pages to fetch, handed out in list order without a lock, the count of pages in the book
// folder, and the notifications to the receiver. Once closed, the job posts nothing more;
// once completed, nothing but a wait's end.
class ManifestWriter;

class TSingleDownloadJob final {
    Q_DISABLE_COPY_MOVE(TSingleDownloadJob)

public:
    // addresses: the pages to fetch, in order, paths their files under their final names;
    // storedPages: pages of the book already in its folder; slotCount: the connection slots.
    // receiver must outlive the job's last notification (see close()); storedBytes, which
    // counts the bytes of the pages stored, outlives the job.
    TSingleDownloadJob(QObject* receiver, const Settings& settings,
                       std::optional<std::chrono::milliseconds> stallTimeout, QStringList addresses,
                       QStringList paths, quint32 storedPages, std::size_t slotCount,
                       std::atomic<quint64>& storedBytes);

    const Settings& settings() const { return settings_; }
    std::optional<std::chrono::milliseconds> stallTimeout() const { return stallTimeout_; }

    // The first page of a slot: slot n starts with page n, so the first pages go out in order
    // whichever thread starts first; -1 leaves the slot idle.
    qsizetype firstPage(std::size_t slot) const;
    // The next page to start, -1 when every page has been handed out.
    qsizetype takePage();
    const QString& address(qsizetype page) const { return addresses_.at(page); }
    const QString& path(qsizetype page) const { return paths_.at(page); }
    // Addresses not handed out yet, in order.
    QStringList waiting() const;
    bool allHandedOut() const;

    // Pages of the book in its folder: found there at the start or stored since.
    quint32 downloaded() const;
    // Where the stored pages are recorded; set before the first page is handed out.
    void setManifest(std::shared_ptr<ManifestWriter> manifest) { manifest_ = std::move(manifest); }
    // False when no manifest takes the pages: nothing of them needs to be learnt.
    bool recording() const { return manifest_ != nullptr; }
    // Records a page about to take its name.
    void pageRecorded(const bookmanifest::PageEntry& page);
    // Writes the records not written yet into the manifest.
    void flushRecords();
    // Counts a stored page of `bytes` and posts dlCompleted when it was the job's last, once
    // the manifest is written whole.
    void pageStored(qint64 bytes);

    // Posts to the receiver unless the job is closed; WM_DLPROGRESS and WM_DLSTATE only until
    // dlCompleted has been posted.
    void post(QEvent::Type type, quintptr wParam, const QString& text = {});
    // Posts WM_DLSTATE state (dlError, dlInterrupted) with why, which failureReason() gives
    // from the moment the state can arrive.
    void postEnd(TDownloadState state, const QString& why);
    QString failureReason() const;
    // The reason of a transfer the user stopped.
    static QString stoppedReason() { return QStringLiteral("下载被中止"); }
    // Posts WM_DLPROGRESS with the current count when it changed since the last one and pages
    // are still to come.
    void postProgress();
    // No notification is posted once this returns.
    void close();

    // The engine waits before asking a failing server again; a page stored meanwhile is news.
    std::atomic<bool> hostFailing{false};
    // The server asked for a pause (Retry-After): no new request leaves until the engine lifts
    // it, whatever other answers arrive meanwhile.
    std::atomic<bool> hostHeld{false};

private:
    void postLocked(QEvent::Type type, quintptr wParam, const QString& text = {});

    QObject* const receiver_;
    const Settings settings_;
    const std::optional<std::chrono::milliseconds> stallTimeout_;
    const QStringList addresses_;
    const QStringList paths_;
    const quint32 pagesInBook_;
    const qsizetype firstPages_;
    std::atomic<qsizetype> next_;
    std::atomic<qsizetype> left_; // pages to fetch not stored yet

    std::atomic<quint64>& storedBytes_;
    std::shared_ptr<ManifestWriter> manifest_;

    mutable std::mutex notifyMutex_;
    QString failureReason_;
    bool closed_ = false;
    bool completed_ = false;
    quint32 lastProgress_ = 0;
};
