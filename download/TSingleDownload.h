#pragma once

#include "download/BookInfo.h"
#include "download/DownloadEvents.h"
#include "download/TSingleDownloadWorker.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class BookFolderLock;
class FolderNamePrompt;
class ManifestWriter;
class QThread;
class RetryTimer;
class THttpCli;
class TSingleDownloadJob;
struct Settings;

// Fetches every page of one book at a time into a folder of its own under DestDIR, over HttpNum
// parallel connections, and reports to its receiver only by posting WM_DLPROGRESS, WM_DLSTATE
// and WM_DLWAIT events (see DownloadEvents.h).
//
// A failed request keeps its page and its slot, and the page is asked for again after a wait.
// When the server is in trouble (see FailureCause), the wait is the host's (see
// net/RetryDelay.h): one request at a time probes it and the other slots wait; the first page
// stored resumes them all. When it answers but not with the page, only that slot waits, a
// short fixed time, and says so (WM_DLPAGERETRY).
//
// StartDownload runs on the caller's thread (the folder, its prompt, bookinfo.txt); the pages
// are fetched by worker threads of the engine, each driving a share of the slots, so the
// caller's event loop only receives the notifications. Progress is posted a few times a
// second with the exact count; a page's progress comes before the completion. Once
// StopDownload returns, no notification of the stopped transfer arrives and no file of it is
// written.
class TSingleDownload final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSingleDownload)

public:
    // settings, receiver and prompt are borrowed and must outlive the engine; receiver and
    // prompt may be null (no notifications; a folder that cannot be created fails the start).
    TSingleDownload(const Settings& settings, QObject* receiver, FolderNamePrompt* prompt,
                    QObject* parent = nullptr);
    ~TSingleDownload() override;

    // Reports a failure in its error boxes, posts dlError and throws it on to the caller. The
    // book goes to the folder named by its title, or, when that folder holds another book, by
    // its title and author (see bookfolder::folderFor). A folder that cannot be created for a
    // reason other than its name, or that another job holds, shows no box of its own: the
    // caller's report is the only one. Stopped meanwhile (StopDownload while bookinfo.txt is
    // fetched or a folder name is asked for), it shows nothing, posts dlInterrupted and returns
    // without starting the transfer.
    void StartDownload(const QString& address, const QString& title, const QString& author = {});
    // Aborts and releases every transfer, the book folder and any wait, posting nothing but the
    // end of a wait that was announced; idempotent. Also aborts a fetch of bookinfo.txt under
    // way.
    void StopDownload();

    void CreatePageList(const QString& address);
    void ReadBookInfo(const QString& baseAddress);
    // The count under key in the loaded bookinfo.txt; 0 when the key is missing.
    qint32 GetInfoNumber(QByteArrayView key) const;

    quint32 DownloadedPages() const;
    // Bytes of the pages the current transfer has stored; may be read from another thread.
    quint64 StoredBytes() const { return storedBytes_.load(std::memory_order_relaxed); }
    // Pages of the book as its bookinfo.txt lists them; 0 until the page list is built.
    quint32 PageCount() const { return pageCount_; }
    // Why the job last posted dlError or dlInterrupted, for the user; empty when it has not.
    QString FailureReason() const;
    // Failed requests of the current transfer, the count that ReconnectNum bounds.
    quint32 FailedRequests() const { return errorCount_; }
    QString DownloadStatus() const { return downloadStatus_; }
    QString DestBOOKDIR() const { return destBookDir_; }
    void setDestBOOKDIR(const QString& name) { destBookDir_ = name; }
    bool isCompleted() const;

    // Full addresses of the pages not yet started, in the order they will be.
    QStringList WaitingList() const;
    // DestDIR followed by DestBOOKDIR.
    QString BookFolder() const;

    // A transfer that receives nothing for this long is a failed request (default: the HTTP
    // component's own limit).
    void setStallTimeout(std::chrono::milliseconds timeout) { stallTimeout_ = timeout; }
    // Replaces the timer of the waits before a retry (default: the event loop's).
    void setRetryTimer(std::unique_ptr<RetryTimer> timer);
    // Worker threads of the transfers from the next start on (default: DefaultTransferThreads),
    // at least 1.
    void setTransferThreads(int count);
    // The wait before a page that the server answered without is asked for again (default:
    // PageRetryDelay).
    void setPageRetryDelay(std::chrono::milliseconds delay) { pageRetryDelay_ = delay; }
    // Whether stored pages go into the book folder's manifest (default: yes). Only a benchmark
    // turns it off, to weigh what the recording costs a download.
    void setRecordPages(bool record) { recordPages_ = record; }

    static constexpr int DefaultTransferThreads = 2;
    // With the default budget of 30 failed requests, a page the server lacks fails its book
    // in under a minute.
    static constexpr std::chrono::milliseconds PageRetryDelay{1500};
    // How often the count of stored pages is posted while pages are fetched.
    static constexpr std::chrono::milliseconds ProgressInterval{200};

    // Largest section count: page names carry five digits.
    static constexpr qint32 MaxSectionPages = bookinfo::MaxSectionPages;
    // bookinfo.txt beyond this size is refused rather than read.
    static constexpr qint64 MaxBookInfoBytes = 1024 * 1024;

private:
    void prepareBookFolder(const QString& address, const QString& title, const QString& author);
    bool claimBookFolder(const QString& address);
    void endJob();
    // endJob after a start that failed or was stopped.
    void endStart();
    void StartTransfer();
    // The book folder's manifest, written whole and open for the pages to come; none when it
    // cannot be written.
    std::shared_ptr<ManifestWriter> openManifest() const;
    void CreateConnections();
    void SetupConnections();
    std::size_t slotCount() const;
    void startWorkers();
    void failRequest(const TSingleDownloadWorker::FailedRequest& failed);
    void retryPageLater(const TSingleDownloadWorker::FailedRequest& failed);
    void pageRetriesDue();
    void sendAgain(std::size_t slot);
    void waitBeforeProbe(int status, const QByteArray& retryAfter);
    // The retry timer's wait before the failing server is asked again; with hold, the server
    // asked for it (Retry-After) and no request leaves until it is over.
    void startHostWait(std::chrono::milliseconds delay, bool hold);
    void hostWaitOver();
    void slotHeld(std::size_t slot);
    void probeHost();
    void hostAnswers();
    void sendWaiting();
    void endWait();
    void FreeConnections();
    void endThreads();
    // Each worker drives an equal share of the slots, in slot order.
    std::size_t firstSlotOf(std::size_t worker) const;
    TSingleDownloadWorker& workerOf(std::size_t slot) const;
    void post(QEvent::Type type, quintptr wParam);
    QString bookInfoPath() const;
    QString destDir() const;

    const Settings& settings_;
    QPointer<QObject> receiver_;
    FolderNamePrompt* prompt_;
    std::optional<std::chrono::milliseconds> stallTimeout_;
    std::unique_ptr<RetryTimer> retryTimer_;

    QString downloadStatus_;
    QString destBookDir_;
    quint32 errorCount_ = 0;
    std::atomic<quint64> storedBytes_ = 0;
    quint32 pageCount_ = 0;
    QString failureReason_; // of a start that failed; the transfer's own is in its job
    QString baseAddress_;
    QList<QByteArray> bookInfo_;
    QStringList waiting_;
    std::unique_ptr<BookFolderLock> lock_; // held from the folder's preparation to the stop
    bool folderCreated_ = false;           // this start made the book folder

    int transferThreads_ = DefaultTransferThreads;
    bool recordPages_ = true;
    std::vector<std::unique_ptr<QThread>> threads_;
    std::vector<TSingleDownloadWorker*> workers_; // each lives on its thread and dies with it
    std::shared_ptr<TSingleDownloadJob> job_;     // the last transfer, running or not
    quint64 jobRun_ = 0;                          // reports of an earlier transfer are dropped
    bool transferRunning_ = false;
    std::vector<bool> slotWaiting_; // failed; keeps its page until it is sent again
    std::size_t workersUsed_ = 0;
    QTimer progressTicker_;

    int hostFailures_ = 0; // failed probes in a row, counting the failure that began them
    std::optional<std::size_t> probe_; // the slot asking a failing server whether it is back
    QDeadlineTimer waitEnd_;           // of the retry timer's last wait
    bool hostHeld_ = false;            // the server asked for that wait: nothing is sent
    std::size_t nextProbe_ = 0;        // where the search for the next probe begins
    bool waitAnnounced_ = false;       // a WM_DLWAIT with seconds awaits its end
    struct PageRetry {
        std::size_t slot;
        QDeadlineTimer due;
    };
    std::chrono::milliseconds pageRetryDelay_ = PageRetryDelay;
    std::deque<PageRetry> pageRetries_; // in the order they are due: the wait is fixed
    QTimer pageRetryTimer_;
    THttpCli* bookInfoFetch_ = nullptr;
    bool bookInfoAborted_ = false;
    bool stopRequested_ = false; // StopDownload came while StartDownload ran
};
