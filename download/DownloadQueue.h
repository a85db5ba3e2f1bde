#pragma once

#include "download/QueueEntries.h"
#include "download/QueueEntry.h"
#include "download/TransferRate.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CatalogueTable;
class QEvent;
class QThreadPool;
class QTimer;
class QueueUi;
class TSingleDownload;
struct Settings;

// The download list: the books to download and their states, the choice of the book the engine
// downloads next, the reaction to the engine's notifications, and the states kept in the
// catalogue. The window and the command line drive the same list; its messages are the
// program's message boxes, its questions go to a QueueUi.
//
// Rows count from 0 in the order of the list; a row outside the list stands for no selection,
// and a command given one does nothing.
class DownloadQueue final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadQueue)

public:
    // Catalogue text as the user sees it.
    using DisplayText = std::function<QByteArray(const QByteArray&)>;
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    // table, engine, settings and ui are borrowed and must outlive the queue; ui may be null
    // (no dialogs, and no unfinished book is deleted). From now on every change of the table
    // reaches its file within AutosaveDelayMs, with the states of the list.
    DownloadQueue(CatalogueTable& table, TSingleDownload& engine, const Settings& settings,
                  DisplayText toDisplay, QueueUi* ui, QObject* parent = nullptr);
    ~DownloadQueue() override;

    int count() const;
    const QueueEntry& entry(int row) const;
    // The row of the book with this record ID; -1 when it is not in the list.
    int rowOfBook(qint32 id) const;
    // The row the engine is downloading; -1 when it is idle or downloads a direct download.
    int currentRow() const;
    bool downloadRunning() const { return current_ != nullptr; }
    bool directDownloadRunning() const { return current_ == &directMarker_; }
    // The wait before the next book is under way.
    bool chainPending() const;
    // The line that describes the download, for the window's right status panel.
    QByteArray infoText() const { return infoText_; }
    // Whether an entry waits to be downloaded ("开始下载" would start one).
    bool anyWaiting() const;
    // The speed of the book being downloaded over the last seconds; none when no book of the
    // list runs or it has only just started.
    std::optional<TransferRate::Speed> speed() const;
    // Replaces the clock the speed is measured by (the default is the system's monotonic one).
    void setClock(Clock clock);

    // Builds the list from the books whose BookFlag holds a state, in ID order, with nothing
    // running; called once, before anything is started. Each book's folder and page files are
    // looked for afterwards, off this thread (folderPending until then); see waitForPageCounts.
    void refill();
    // Waits for the folders and page counts under way and shows them, for a front end that
    // prints the list at once.
    void waitForPageCounts();
    enum class AddResult { Added, NoRecord, NotABook, AlreadyListed };
    // Puts a book of the catalogue into the list, waiting; warns when the list holds its
    // first-page address already.
    AddResult addBook(qint32 id);

    // After a failed book the window's list halts (the user decides what next); the command
    // line's goes on with the next book. Either way, the next book is the first waiting one
    // that has not failed in this run; the books that have come after them.
    void setGoOnAfterFailure(bool goOn) { goOnAfterFailure_ = goOn; }

    // Throws what the engine's start throws, after it has reported it and posted dlError.
    void startNext();
    // "开始下载": the next waiting book, unless a download runs.
    void start();
    // "下载所选书籍": this book only; the list does not go on after it.
    void startSingle(int row);
    // "停止下载", also of a direct download.
    void stop();
    // "设置为不下载状态" and "设置为待下载状态"; false when nothing changed.
    bool hold(int row);
    bool release(int row);
    // A check of the book's folder found it whole or damaged: a damaged book becomes unfinished,
    // so "开始下载" fetches what it lacks; an unfinished or failed one found whole is
    // completed. Never the running book; false when nothing changed.
    bool bookChecked(int row, bool whole);
    // Shows a check of the book's folder: how far it is, none once it has ended, and what it
    // found.
    void showCheck(int row, std::optional<int> percent, const QString& result);
    // The row of the book with this first-page address; -1 when it is not in the list.
    int rowOfAddress(const QString& address) const;
    enum class RemoveResult { Removed, NoEntry, Running, Downloading, NotConfirmed, RecordMissing };
    // "删除": warns about the running book, asks about an unfinished one.
    RemoveResult remove(int row);
    // Takes the entry out of the list and marks its record as not listed, without asking.
    // Leaves the running book and any shown as downloading; a record that is gone is reported.
    RemoveResult removeEntry(int row);
    // "删除所有已完成任务".
    void removeAllDone();
    // A refresh of the catalogue fetched the book again as record newId and dropped oldId: the
    // entry follows, so its state is saved into the record that exists.
    void bookRecordReplaced(qint32 oldId, qint32 newId);

    // While a download runs, says that two cannot run at once and returns true.
    bool refuseWhileRunning() const;
    // Downloads a book that is not in the list, unless one runs or the list holds its address.
    void startDirect(const QString& address, const QString& title);
    void stopDirect();

    void onDownloadProgress(quint32 pages);
    void onDownloadState(quint32 state);
    // Hands WM_DLPROGRESS and WM_DLSTATE to the two above; false for any other event.
    bool takeEngineEvent(QEvent* event);

    // The end of a run: no next book; a running download stops and its book is unfinished.
    void shutdown();
    // Writes every entry's state into its catalogue record.
    void saveEntryStates();
    // Brings the catalogue file up to date: what closing now would write, a running book as
    // unfinished. A failure is reported by saveFailed.
    void saveCatalogueNow();
    // The same written on a worker thread, so that a big save holds up no event loop; what it
    // writes is taken now. While one is under way, another follows once it has ended.
    void saveCatalogueInBackground();

    static constexpr int ChainDelayMs = 500;
    // A book folder of this many pages or more is counted on a worker thread, so that the
    // window's loop goes on meanwhile.
    static constexpr quint32 BackgroundCountPages = 2000;
    static constexpr int AutosaveDelayMs = 2000;

signals:
    void entryAboutToBeInserted(int row);
    void entryInserted(int row);
    void entryAboutToBeRemoved(int row);
    void entryRemoved(int row);
    void aboutToReset();
    void resetDone();
    void entryChanged(int row);
    void infoTextChanged(const QByteArray& text);
    // The engine has taken the book (its bookinfo.txt is read).
    void bookStarted(int row);
    // The book is no longer downloaded; its state says how it ended.
    void bookEnded(int row);
    // Nothing is left to start.
    void allCompleted();
    // Going on after failures, every waiting book has been tried once and some failed: they
    // wait still, and nothing more is started.
    void allTried();
    void saveFailed(const QString& message);
    // The server of the running book is failing: the next request goes out in `seconds`; 0
    // when the wait is over.
    void serverWait(quint32 seconds);
    // A page of the running book that the server answered without is asked for again in
    // `seconds`; why names the page and the answer ("T00031_00.QVT：服务器回答 404"). 0 and
    // no text when no page waits any more.
    void pageRetry(quint32 seconds, const QString& why);
    // The engine is about to take the folder of the book of this first-page address; whatever
    // else of this program holds it (a check) lets go before this returns.
    void folderWanted(const QString& address);

private:
    int rowOf(const QueueEntry* entry) const;
    // The first waiting entry, passing over those that failed in this run unless `failedToo`.
    QueueEntry* firstWaiting(bool failedToo) const;
    bool addressListed(const QString& address) const;
    // The address as the list holds addresses; none for one that no listed address can equal.
    static std::optional<QByteArray> listedBytes(const QString& address);
    bool locateRecord(qint32 id);
    // An entry for the table's current record, without a state.
    std::unique_ptr<QueueEntry> entryOfRecord() const;
    void append(std::unique_ptr<QueueEntry> entry);
    void setState(QueueEntry& entry, const QByteArray& state);
    // The same for a caller that knows the state's picture: telling it from the text makes up
    // to three state texts in the code page, once a book.
    void setState(QueueEntry& entry, const QByteArray& state, EntryImage image);
    void changed(const QueueEntry& entry);
    void setInfoText(const QByteArray& text);
    QByteArray titleOf(const QueueEntry& entry) const;
    // False when the book was stopped before the engine had taken it.
    bool startEngine(QueueEntry& entry);
    void runEngineStart(const QString& address, const QString& title, const QString& author = {});
    void stopEngine();
    void endCurrent(const QByteArray& state, const QByteArray& ending);
    void directState(quint32 state);
    void chainTimeout();
    void scheduleSave();
    void backgroundSaveWritten(quint64 run);
    QHash<qint32, QByteArray> stateOverrides() const;
    // The folder that holds the book, or would: another book of the same title may hold the
    // title's folder.
    QString folderOf(const QueueEntry& entry) const;
    // DestDIR as an absolute folder with a final separator.
    QString destination() const;
    // Sets the entry's pages from the files in folder, at once or, for a book of
    // expectedPages >= BackgroundCountPages, when the worker has counted them.
    void countPagesOf(QueueEntry& entry, const QString& folder, quint32 expectedPages);
    void showPageCounts();

    CatalogueTable& table_;
    TSingleDownload& engine_;
    const Settings& settings_;
    DisplayText toDisplay_;
    QueueUi* ui_;
    mutable QString destDir_; // the DestDIR destination_ was made of
    mutable QString destination_;

    QueueEntries entries_;
    // Points into entries_, at directMarker_ during a direct download, or is null.
    QueueEntry* current_ = nullptr;
    // Never in the list, so no entry compares equal to it.
    QueueEntry directMarker_;
    QByteArray directBookName_;
    bool singleBook_ = false;
    bool goOnAfterFailure_ = false;
    // Counts engine starts and stops, so a start can tell that a stop came in while it waited.
    quint64 engineRun_ = 0;
    QByteArray infoText_;
    Clock clock_;
    TransferRate rate_;
    QTimer* chain_;
    QTimer* autosave_;
    quint64 saveRun_ = 0;    // counts background saves, so a late report finds its own
    bool saveAgain_ = false; // a background save was asked for while one was under way

    struct PageCount {
        qint32 id;
        QString folder;
        quint32 pages;
        quint64 refill = 0; // the refill that looked for the folder; 0 for a book's own count
    };
    // What a refill hands the worker that looks for its books' folders.
    struct FolderQuery {
        qint32 id;
        QByteArray caption;
        QByteArray author;
        QByteArray address;
    };
    void lookForFolders(std::vector<FolderQuery> queries);
    void takeCounted(std::vector<PageCount> counted);
    // Finds the entry's folder and counts its pages here and now.
    void locateNow(QueueEntry& entry);

    QThreadPool* counting_;
    // Counts refills; a look for folders that belongs to an older one stops and is dropped.
    std::atomic<quint64> refillRun_{0};
    QMutex countedLock_;
    std::vector<PageCount> counted_; // guarded by countedLock_
};
