/*
 * Keeps the list of books to download, each entry mirroring a catalogue record, and drives the one
 * download engine through it. startNext picks the first waiting entry, startEngine runs the
 * engine's start, and the engine's events, handed in through takeEngineEvent, move the current
 * entry's state and chain on to the next book after a delay. current_ points at the entry being
 * downloaded, at directMarker_ during a direct download, or is null, and most actions check it
 * first. Folder lookups and page counts run on a one-thread pool and come back to this thread
 * through takeCounted and showPageCounts. The counters refillRun_, engineRun_ and saveRun_ tell
 * stale results apart, and each state change schedules a background save of the catalogue.
 */
#include "download/DownloadQueue.h"

#include "catalogue/CatalogueTable.h"
#include "download/BookFolderName.h"
#include "download/DownloadEvents.h"
#include "download/PageFiles.h"
#include "download/QueueUi.h"
#include "download/TSingleDownload.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "settings/Settings.h"
#include "texts/Rc.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <iterator>
#include <utility>

using platform::MessageKind;

namespace {

// Uncompleted, error and listed states all show as Waiting.
EntryImage imageOf(const QByteArray& state) {
    if (state == Rc::StateCompleted())
        return EntryImage::Completed;
    if (state == Rc::StateNotDL())
        return EntryImage::Held;
    if (state == Rc::StateDownloading())
        return EntryImage::Downloading;
    return EntryImage::Waiting;
}

// The states startNext may pick up: listed, uncompleted or failed.
bool isWaiting(const QByteArray& state) {
    return state == Rc::StateList() || state == Rc::StateUncompleted() || state == Rc::StateError();
}

const QString StoppedByUser = QStringLiteral("您停止了下载");

bool isCompletedOrHeld(const QByteArray& state) {
    return state == Rc::StateCompleted() || state == Rc::StateNotDL();
}

} // namespace

DownloadQueue::DownloadQueue(CatalogueTable& table, TSingleDownload& engine,
                             const Settings& settings, DisplayText toDisplay, QueueUi* ui,
                             QObject* parent)
    : QObject(parent)
    , table_(table)
    , engine_(engine)
    , settings_(settings)
    , toDisplay_(std::move(toDisplay))
    , ui_(ui)
    , clock_([] { return QDeadlineTimer::current().deadline(); })
    , chain_(new QTimer(this))
    , autosave_(new QTimer(this))
    , counting_(new QThreadPool(this)) {
    // One thread runs lookups, counts and the freeing of old entries one after another, in the
    // order they were started.
    counting_->setMaxThreadCount(1);
    chain_->setSingleShot(true);
    chain_->setInterval(ChainDelayMs);
    connect(chain_, &QTimer::timeout, this, &DownloadQueue::chainTimeout);
    autosave_->setSingleShot(true);
    autosave_->setInterval(AutosaveDelayMs);
    connect(autosave_, &QTimer::timeout, this, &DownloadQueue::saveCatalogueInBackground);
    // Any change to the table schedules a save, just as queue changes do.
    table_.setChangeListener([this] { scheduleSave(); });
}

DownloadQueue::~DownloadQueue() {
    // Bumping refillRun_ makes a running folder lookup return at its next query, so waitForDone
    // does not wait through all of them.
    ++refillRun_;
    counting_->waitForDone();
    // Its report would come to a queue that is gone; the table's own save writes what it lacks.
    table_.collectSave();
    table_.setChangeListener({});
}

int DownloadQueue::count() const {
    return entries_.count();
}

const QueueEntry& DownloadQueue::entry(int row) const {
    return entries_.at(row);
}

int DownloadQueue::rowOf(const QueueEntry* entry) const {
    return entries_.rowOf(entry);
}

int DownloadQueue::rowOfBook(qint32 id) const {
    return entries_.rowOf(entries_.ofBook(id));
}

int DownloadQueue::currentRow() const {
    return rowOf(current_);
}

bool DownloadQueue::chainPending() const {
    return chain_->isActive();
}

bool DownloadQueue::anyWaiting() const {
    const auto& entries = entries_.all();
    return std::any_of(entries.begin(), entries.end(),
                       [](const auto& entry) { return isWaiting(entry->state); });
}

std::optional<TransferRate::Speed> DownloadQueue::speed() const {
    // No speed while current_ is in no row of the list.
    if (currentRow() < 0)
        return std::nullopt;
    return rate_.speed(clock_());
}

void DownloadQueue::setClock(Clock clock) {
    clock_ = std::move(clock);
}

// Leaves the table on the record, where entryOfRecord, Edit and SetField then work.
bool DownloadQueue::locateRecord(qint32 id) {
    table_.selectRecord(id);
    return table_.RecordCount() > 0;
}

// Reads the table's current record, so it needs a locateRecord or a position in the table's loop
// first. The threads come from the settings as they stand now.
std::unique_ptr<QueueEntry> DownloadQueue::entryOfRecord() const {
    auto entry = std::make_unique<QueueEntry>();
    entry->id = table_.AsInteger(CatalogueField::ID);
    entry->caption = toDisplay_(table_.AsString(CatalogueField::ItemName));
    entry->author = toDisplay_(table_.AsString(CatalogueField::Data2));
    entry->pages = toDisplay_(table_.AsString(CatalogueField::Data3));
    entry->address = table_.AsString(CatalogueField::Data4);
    entry->threads = settings_.HttpNum;
    return entry;
}

QString DownloadQueue::destination() const {
    // Made once for a destination, not once a book; a relative one follows the current folder.
    if (settings_.DestDIR != destDir_ || !QDir::isAbsolutePath(destDir_)) {
        destDir_ = settings_.DestDIR;
        destination_ = QDir(destDir_).absolutePath() + QDir::separator();
    }
    return destination_;
}

QString DownloadQueue::folderOf(const QueueEntry& entry) const {
    const QString dest = destination();
    return dest + bookfolder::folderFor(dest, platform::toUnicode(entry.caption),
                                        platform::toUnicode(entry.author),
                                        QString::fromLatin1(entry.address));
}

// Below BackgroundCountPages the count is made here, at once. Larger books are counted on the pool
// and shown later through takeCounted.
void DownloadQueue::countPagesOf(QueueEntry& entry, const QString& folder, quint32 expectedPages) {
    if (expectedPages < BackgroundCountPages) {
        entry.downloadedPages = countPageFiles(folder);
        return;
    }
    counting_->start([this, id = entry.id, folder] {
        // The refill member is left out, so showPageCounts takes this as the count of a started or
        // finished book rather than of a refill.
        takeCounted({{id, folder, countPageFiles(folder)}});
    });
}

void DownloadQueue::lookForFolders(std::vector<FolderQuery> queries) {
    const quint64 run = refillRun_;
    const QString dest = destination();
    counting_->start([this, run, dest, queries = std::move(queries)] {
        // Handed over in batches, so that the rows in view fill in soon and the window's loop
        // takes each batch in a short turn.
        constexpr std::size_t Batch = 500;
        std::vector<PageCount> found;
        for (const FolderQuery& query : queries) {
            // A newer refill or the destructor has bumped refillRun_. Batches already handed over
            // still arrive, and showPageCounts drops them.
            if (refillRun_ != run)
                return;
            const QString folder =
                dest + bookfolder::folderFor(dest, platform::toUnicode(query.caption),
                                             platform::toUnicode(query.author),
                                             QString::fromLatin1(query.address));
            found.push_back({query.id, folder, countPageFiles(folder), run});
            // Example: 1200 queries go over in batches of 500 and 500, and the last 200 go at the
            // end.
            if (found.size() == Batch)
                takeCounted(std::exchange(found, {}));
        }
        takeCounted(std::move(found));
    });
}

// Called from the pool thread and from this thread alike. Only a batch that finds the pending list
// empty queues a call of showPageCounts; later batches join it until that call swaps the list out.
void DownloadQueue::takeCounted(std::vector<PageCount> counted) {
    bool first = false;
    {
        const QMutexLocker lock(&countedLock_);
        first = counted_.empty();
        std::move(counted.begin(), counted.end(), std::back_inserter(counted_));
    }
    // One call shows whatever has come in by the time it runs.
    if (first)
        QMetaObject::invokeMethod(this, &DownloadQueue::showPageCounts, Qt::QueuedConnection);
}

void DownloadQueue::showPageCounts() {
    std::vector<PageCount> counted;
    {
        const QMutexLocker lock(&countedLock_);
        // The list is swapped under the lock and the entries handled without it, so workers can
        // add more meanwhile, and those queue a fresh call.
        counted.swap(counted_);
    }
    for (const PageCount& count : counted) {
        QueueEntry* entry = entries_.ofBook(count.id);
        // The entry may have been removed, or the list refilled, since the count was made.
        if (!entry)
            continue;
        if (count.refill != 0) {
            // A book started meanwhile was looked for when it started.
            if (count.refill != refillRun_ || !entry->folderPending)
                continue;
            entry->folder = count.folder;
            entry->folderPending = false;
        } else if (entry == current_ || entry->folder != count.folder) {
            // A book started again reports its own pages.
            continue;
        }
        entry->downloadedPages = count.pages;
        changed(*entry);
    }
}

// Waits for every pool task, lookups included, then shows their results on this thread.
void DownloadQueue::waitForPageCounts() {
    counting_->waitForDone();
    showPageCounts();
}

void DownloadQueue::locateNow(QueueEntry& entry) {
    entry.folderPending = false;
    entry.folder = folderOf(entry);
    // A page count that is no number gives 0, the smallest figure.
    countPagesOf(entry, entry.folder, entry.pages.trimmed().toUInt());
}

// Rebuilds the list from the listed records. Whatever was current is forgotten, and so is a single
// book's run.
void DownloadQueue::refill() {
    // Whatever an older refill still looks for belongs to entries that are going.
    ++refillRun_;
    table_.selectListed();
    std::vector<std::unique_ptr<QueueEntry>> entries;
    std::vector<FolderQuery> queries;
    entries.reserve(std::size_t(table_.RecordCount()));
    queries.reserve(std::size_t(table_.RecordCount()));
    // Each state text is made anew in the code page: once here, not once a book.
    const QByteArray completed = Rc::StateCompleted();
    const QByteArray held = Rc::StateNotDL();
    for (table_.First(); !table_.Eof(); table_.Next()) {
        std::unique_ptr<QueueEntry> entry = entryOfRecord();
        entry->state = table_.AsString(CatalogueField::BookFlag);
        // A book read back from the catalogue runs nowhere, whatever its state says.
        entry->image = entry->state == completed ? EntryImage::Completed
                       : entry->state == held    ? EntryImage::Held
                                                 : EntryImage::Waiting;
        // Each folder check touches the disk: tens of thousands of them would hold up the
        // window, so the list is shown first and the checks fill it in.
        entry->folderPending = true;
        queries.push_back({entry->id, entry->caption, entry->author, entry->address});
        entries.push_back(std::move(entry));
    }
    emit aboutToReset();
    // Tens of thousands of entries take a while to free, so the worker frees those of before.
    auto before = std::make_shared<QueueEntries>(std::exchange(entries_, QueueEntries()));
    counting_->start([before = std::move(before)]() mutable { before.reset(); });
    entries_.replaceAll(std::move(entries));
    current_ = nullptr;
    singleBook_ = false;
    // Views get aboutToReset before the list is replaced and resetDone after.
    emit resetDone();
    if (!queries.empty())
        lookForFolders(std::move(queries));
}

// False for an address beyond Latin-1, which no listed entry can hold.
bool DownloadQueue::addressListed(const QString& address) const {
    const std::optional<QByteArray> bytes = listedBytes(address);
    return bytes && entries_.holdsAddress(*bytes);
}

std::optional<QByteArray> DownloadQueue::listedBytes(const QString& address) {
    // Listed addresses are bytes read as Latin-1, so no text beyond it can equal one.
    const bool latin1 =
        std::all_of(address.cbegin(), address.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
    return latin1 ? std::optional<QByteArray>(address.toLatin1()) : std::nullopt;
}

// Shows the duplicate warning itself; the caller gets only the result.
DownloadQueue::AddResult DownloadQueue::addBook(qint32 id) {
    if (!locateRecord(id))
        return AddResult::NoRecord;
    // Books are the records that carry a list state ("未列表" at the least); a book whose page
    // count is empty or no number is still a book, listed with its count as it stands.
    if (table_.AsString(CatalogueField::BookFlag).isEmpty())
        return AddResult::NotABook;
    std::unique_ptr<QueueEntry> entry = entryOfRecord();
    // The address tells books apart: two editions may share a title.
    if (entries_.holdsAddress(entry->address)) {
        platform::showMessage(MessageKind::Warning, Rc::ui(Rc::DownloadDuplicate()));
        return AddResult::AlreadyListed;
    }
    entry->state = Rc::StateList();
    entry->image = EntryImage::Waiting;
    entry->folder = folderOf(*entry);
    append(std::move(entry));
    scheduleSave();
    return AddResult::Added;
}

// The same row goes to both signals, the second after the insertion.
void DownloadQueue::append(std::unique_ptr<QueueEntry> entry) {
    const int row = count();
    emit entryAboutToBeInserted(row);
    entries_.append(std::move(entry));
    emit entryInserted(row);
}

void DownloadQueue::setState(QueueEntry& entry, const QByteArray& state) {
    setState(entry, state, imageOf(state));
}

// Every state change redraws the row and schedules a save.
void DownloadQueue::setState(QueueEntry& entry, const QByteArray& state, EntryImage image) {
    entry.state = state;
    entry.image = image;
    changed(entry);
    scheduleSave();
}

void DownloadQueue::changed(const QueueEntry& entry) {
    emit entryChanged(rowOf(&entry));
}

void DownloadQueue::setInfoText(const QByteArray& text) {
    infoText_ = text;
    emit infoTextChanged(infoText_);
}

QByteArray DownloadQueue::titleOf(const QueueEntry& entry) const {
    return Rc::BookLeft() + entry.caption + Rc::BookRight();
}

// current_ is set before the engine's start, so events that arrive during the start reach this
// entry. Returns false when the entry stopped meanwhile.
bool DownloadQueue::startEngine(QueueEntry& entry) {
    // Where the book stands until the engine says; a start that fails leaves it so.
    if (entry.folderPending)
        locateNow(entry);
    current_ = &entry;
    // The previous book's figures are not this one's, while its start waits for the server.
    rate_.clear();
    runEngineStart(QString::fromLatin1(entry.address), platform::toUnicode(entry.caption),
                   platform::toUnicode(entry.author));
    // A book stopped during its start may be gone from the list by now.
    if (current_ != &entry)
        return false;
    // The engine's folder and page count replace the queue's own figures.
    entry.folder = engine_.BookFolder();
    entry.bookPages = engine_.PageCount();
    entry.reason.clear();
    // The rate restarts from the engine's counts, so pages already on disk do not count toward the
    // speed.
    rate_.restart(clock_(), engine_.DownloadedPages(), engine_.StoredBytes());
    changed(entry);
    return true;
}

void DownloadQueue::runEngineStart(const QString& address, const QString& title,
                                   const QString& author) {
    // Each start and each stopEngine bump engineRun_, so a changed value with nothing current
    // means a stop came during StartDownload.
    const quint64 run = ++engineRun_;
    emit folderWanted(address);
    engine_.StartDownload(address, title, author);
    // The book's information is fetched while events are processed, so the book may be
    // stopped (or the program closed) before its transfers begin; stop those too, unless
    // another book has been started meanwhile.
    if (engineRun_ != run && !current_)
        engine_.StopDownload();
}

void DownloadQueue::stopEngine() {
    ++engineRun_;
    engine_.StopDownload();
}

// Searches in list order. When failedToo is false, entries that failed in this run are passed
// over.
QueueEntry* DownloadQueue::firstWaiting(bool failedToo) const {
    for (const auto& entry : entries_.all()) {
        if (isWaiting(entry->state) && (failedToo || !entry->failedThisRun))
            return entry.get();
    }
    return nullptr;
}

// With goOnAfterFailure_ set, failed entries are never taken again: when only they remain,
// allTried is emitted. Without it, a failed entry is taken again. With nothing waiting at all, the
// completion message is shown.
void DownloadQueue::startNext() {
    QueueEntry* chosen = firstWaiting(false);
    if (!chosen && !goOnAfterFailure_)
        chosen = firstWaiting(true);
    if (!chosen && firstWaiting(true)) {
        current_ = nullptr;
        emit allTried();
        return;
    }
    if (!chosen) {
        current_ = nullptr;
        platform::showMessage(MessageKind::Information, Rc::ui(Rc::DownloadAllCompleted()));
        emit allCompleted();
        return;
    }
    // The state is set before the start, so the row shows downloading while the engine asks the
    // server.
    setState(*chosen, Rc::StateDownloading());
    if (!startEngine(*chosen))
        return;
    setInfoText(Rc::DownloadStart1() + chosen->caption + Rc::DownloadStart2());
    emit bookStarted(rowOf(chosen));
}

void DownloadQueue::start() {
    if (!downloadRunning())
        startNext();
}

// singleBook_ keeps a completed book from chaining on to the next. Completed and held books are
// not started.
void DownloadQueue::startSingle(int row) {
    if (row < 0 || row >= count())
        return;
    if (refuseWhileRunning())
        return;
    QueueEntry& entry = entries_.at(row);
    if (isCompletedOrHeld(entry.state))
        return;
    singleBook_ = true;
    if (startEngine(entry))
        emit bookStarted(rowOf(&entry));
}

void DownloadQueue::stop() {
    if (!downloadRunning())
        return;
    if (directDownloadRunning()) {
        stopDirect();
        return;
    }
    QueueEntry& entry = *current_;
    // A current book that already shows completed or held is not stopped.
    if (isCompletedOrHeld(entry.state))
        return;
    stopEngine();
    entry.reason = StoppedByUser;
    setState(entry, Rc::StateUncompleted());
    setInfoText(titleOf(entry) + Rc::DownloadUncompleted());
    current_ = nullptr;
    singleBook_ = false;
    emit bookEnded(rowOf(&entry));
}

// The current entry can be neither held nor released.
bool DownloadQueue::hold(int row) {
    if (row < 0 || row >= count() || &entries_.at(row) == current_)
        return false;
    setState(entries_.at(row), Rc::StateNotDL(), EntryImage::Held);
    return true;
}

bool DownloadQueue::release(int row) {
    if (row < 0 || row >= count() || &entries_.at(row) == current_)
        return false;
    // Set waiting by hand, it takes its turn again.
    entries_.at(row).failedThisRun = false;
    setState(entries_.at(row), Rc::StateList(), EntryImage::Waiting);
    return true;
}

// Applies a check's verdict. Only an uncompleted or failed book becomes completed, while a damaged
// book becomes uncompleted whatever its state. Example: a held book found whole stays held, and
// one found damaged becomes uncompleted. Returns true only when the state changed.
bool DownloadQueue::bookChecked(int row, bool whole) {
    if (row < 0 || row >= count() || &entries_.at(row) == current_)
        return false;
    QueueEntry& entry = entries_.at(row);
    const QByteArray state = whole ? Rc::StateCompleted() : Rc::StateUncompleted();
    // A whole book the user held back or set waiting stays as the user wants it.
    if (whole && entry.state != Rc::StateUncompleted() && entry.state != Rc::StateError())
        return false;
    if (entry.state == state)
        return false;
    setState(entry, state);
    return true;
}

// Shows a check's figures on the row without changing its state or saving.
void DownloadQueue::showCheck(int row, std::optional<int> percent, const QString& result) {
    if (row < 0 || row >= count())
        return;
    QueueEntry& entry = entries_.at(row);
    entry.checkPercent = percent;
    entry.checkResult = result;
    changed(entry);
}

int DownloadQueue::rowOfAddress(const QString& address) const {
    const std::optional<QByteArray> bytes = listedBytes(address);
    return bytes ? entries_.rowOf(entries_.firstOfAddress(*bytes)) : -1;
}

// Only an uncompleted entry needs confirmation. Without a ui it is never confirmed, so such an
// entry is not removed.
DownloadQueue::RemoveResult DownloadQueue::remove(int row) {
    if (row < 0 || row >= count())
        return RemoveResult::NoEntry;
    const QueueEntry& entry = entries_.at(row);
    if (&entry == current_) {
        platform::showMessage(MessageKind::Warning, Rc::ui(Rc::StrFirstStopThenDelete()));
        return RemoveResult::Running;
    }
    if (entry.state == Rc::StateUncompleted() &&
        !(ui_ && ui_->confirmRemoval(titleOf(entry) + Rc::StrUncompletedConfirmDelete())))
        return RemoveResult::NotConfirmed;
    return removeEntry(row);
}

// Marks the catalogue record as not listed before the entry leaves the list. With its record
// missing, the entry stays.
DownloadQueue::RemoveResult DownloadQueue::removeEntry(int row) {
    if (row < 0 || row >= count())
        return RemoveResult::NoEntry;
    const QueueEntry& entry = entries_.at(row);
    // The current entry may not show "正在下载" yet (a single book before its start is
    // confirmed), and the engine still refers to it.
    if (&entry == current_)
        return RemoveResult::Running;
    if (entry.state == Rc::StateDownloading())
        return RemoveResult::Downloading;
    if (!locateRecord(entry.id)) {
        platform::showMessage(MessageKind::Error, Rc::ui(Rc::DatabaseError()));
        return RemoveResult::RecordMissing;
    }
    table_.Edit();
    table_.SetField(CatalogueField::BookFlag, qvt::notListedMarker());
    table_.Post();
    emit entryAboutToBeRemoved(row);
    entries_.removeAt(row);
    emit entryRemoved(row);
    scheduleSave();
    return RemoveResult::Removed;
}

// The row moves on only when nothing was removed, because a removal shifts the next entry into
// that row.
void DownloadQueue::removeAllDone() {
    const QByteArray completed = Rc::StateCompleted();
    int row = 0;
    while (row < count()) {
        if (entries_.at(row).state != completed || removeEntry(row) != RemoveResult::Removed)
            ++row;
    }
}

bool DownloadQueue::refuseWhileRunning() const {
    if (!downloadRunning())
        return false;
    platform::showMessage(MessageKind::Information, Rc::ui(Rc::StrCannotDownloadTwo()));
    return true;
}

// A direct download has no entry: directMarker_ stands as current_ and is in no row. The title is
// kept as code-page bytes for the info texts.
void DownloadQueue::startDirect(const QString& address, const QString& title) {
    // The next book of the list may have started while the dialog was open.
    if (refuseWhileRunning())
        return;
    if (addressListed(address)) {
        platform::showMessage(MessageKind::Warning, Rc::ui(Rc::DownloadDuplicate()));
        return;
    }
    directBookName_ = platform::fromUnicode(title);
    current_ = &directMarker_;
    runEngineStart(address, title);
}

void DownloadQueue::stopDirect() {
    if (!directDownloadRunning())
        return;
    stopEngine();
    setInfoText(Rc::DDownloadHint() + directBookName_ + Rc::DDUncompleted());
    current_ = nullptr;
}

void DownloadQueue::onDownloadProgress(quint32 pages) {
    // Reports that arrive after the book ended are dropped.
    if (!current_)
        return;
    if (directDownloadRunning()) {
        setInfoText(Rc::DDownloadHint() + directBookName_ + Rc::DownloadHaveCompleted() +
                    QByteArray::number(pages) + Rc::DownloadPage());
        return;
    }
    current_->downloadedPages = pages;
    rate_.add(clock_(), pages, engine_.StoredBytes());
    changed(*current_);
    setInfoText(titleOf(*current_) + Rc::DownloadHaveCompleted() + QByteArray::number(pages) +
                Rc::DownloadPage());
}

void DownloadQueue::onDownloadState(quint32 state) {
    if (!current_)
        return;
    if (directDownloadRunning()) {
        directState(state);
        return;
    }
    QueueEntry& entry = *current_;
    // dlStarted emits no bookEnded, and an unknown state is ignored.
    switch (state) {
    case dlStarted:
        setState(entry, Rc::StateDownloading());
        setInfoText(titleOf(entry) + Rc::DownloadProcessing());
        return;
    case dlCompleted:
        // The last page is announced by the completion alone, never by a progress report.
        countPagesOf(entry, engine_.BookFolder(), engine_.PageCount());
        endCurrent(Rc::StateCompleted(), Rc::DownloadCompleted());
        // The next book chains on only in a run of the list, not for a single book.
        if (!singleBook_)
            chain_->start();
        singleBook_ = false;
        break;
    case dlInterrupted:
        endCurrent(Rc::StateUncompleted(), Rc::DownloadInterrupt());
        break;
    case dlError:
        // Makes startNext pass over this entry while untried entries remain.
        entry.failedThisRun = true;
        endCurrent(Rc::StateError(), Rc::DownloadError());
        if (goOnAfterFailure_ && !singleBook_)
            chain_->start();
        break;
    default:
        return;
    }
    emit bookEnded(rowOf(&entry));
}

void DownloadQueue::endCurrent(const QByteArray& state, const QByteArray& ending) {
    QueueEntry& entry = *current_;
    // The failure reason is taken before stopEngine, and a completed book clears it.
    entry.reason = state == Rc::StateCompleted() ? QString() : engine_.FailureReason();
    stopEngine();
    setState(entry, state);
    current_ = nullptr;
    setInfoText(titleOf(entry) + ending);
}

// A direct download has no entry state to set: only the info text tells how it ended. dlStarted is
// ignored.
void DownloadQueue::directState(quint32 state) {
    QByteArray ending;
    switch (state) {
    case dlCompleted:
        ending = Rc::DDCompleted();
        break;
    case dlInterrupted:
        ending = Rc::DDUncompleted();
        break;
    case dlError:
        ending = Rc::DDError();
        break;
    default:
        return;
    }
    stopEngine();
    current_ = nullptr;
    setInfoText(Rc::DDownloadHint() + directBookName_ + ending);
}

// True for each of the four engine events, even one that is ignored for want of a current book.
// False leaves any other event to the caller.
bool DownloadQueue::takeEngineEvent(QEvent* event) {
    if (event->type() == WM_DLPROGRESS) {
        onDownloadProgress(quint32(static_cast<TDownloadEvent*>(event)->wParam()));
        return true;
    }
    if (event->type() == WM_DLSTATE) {
        onDownloadState(quint32(static_cast<TDownloadEvent*>(event)->wParam()));
        return true;
    }
    if (event->type() == WM_DLWAIT) {
        if (current_)
            emit serverWait(quint32(static_cast<TDownloadEvent*>(event)->wParam()));
        return true;
    }
    if (event->type() == WM_DLPAGERETRY) {
        const auto* retry = static_cast<TDownloadEvent*>(event);
        if (current_)
            emit pageRetry(quint32(retry->wParam()), retry->text());
        return true;
    }
    return false;
}

void DownloadQueue::chainTimeout() {
    // Another download may have been started by hand during the wait.
    if (downloadRunning())
        return;
    // A dialog opened during the wait comes first, the options above all: settings must not
    // change under a running book.
    if (ui_ && ui_->modalDialogOpen()) {
        chain_->start();
        return;
    }
    platform::runGuarded([this] { startNext(); });
}

// The book being downloaded is left uncompleted, with no info text.
void DownloadQueue::shutdown() {
    chain_->stop();
    if (!downloadRunning())
        return;
    stopEngine();
    if (directDownloadRunning()) {
        current_ = nullptr;
        return;
    }
    QueueEntry& entry = *current_;
    setState(entry, Rc::StateUncompleted());
    current_ = nullptr;
    emit bookEnded(rowOf(&entry));
}

// Lookup results come back under the old ID and would be dropped, so a pending entry is located
// now.
void DownloadQueue::bookRecordReplaced(qint32 oldId, qint32 newId) {
    QueueEntry* entry = entries_.ofBook(oldId);
    if (!entry)
        return;
    entries_.changeId(*entry, newId);
    // What is being looked for on disk comes back under the old ID.
    if (entry->folderPending)
        locateNow(*entry);
    emit entryChanged(rowOf(entry));
}

// Writes each entry's state into its record. Entries whose record is gone are skipped.
void DownloadQueue::saveEntryStates() {
    for (const auto& entry : entries_.all()) {
        if (!locateRecord(entry->id))
            continue;
        table_.Edit();
        table_.SetField(CatalogueField::BookFlag, entry->state);
        table_.Post();
    }
}

void DownloadQueue::scheduleSave() {
    if (!autosave_->isActive())
        autosave_->start();
}

// The entry being downloaded is saved as uncompleted, not as its current state.
QHash<qint32, QByteArray> DownloadQueue::stateOverrides() const {
    QHash<qint32, QByteArray> states;
    for (const auto& entry : entries_.all())
        states.insert(entry->id, entry.get() == current_ ? Rc::StateUncompleted() : entry->state);
    return states;
}

// Cancels a pending autosave and any repeat that was asked for. With the table inactive, nothing
// is saved.
void DownloadQueue::saveCatalogueNow() {
    autosave_->stop();
    saveAgain_ = false;
    if (!table_.Active())
        return;
    try {
        table_.Save(stateOverrides());
    } catch (const std::exception& failure) {
        emit saveFailed(qvt::messageOf(failure));
    }
}

void DownloadQueue::saveCatalogueInBackground() {
    autosave_->stop();
    if (!table_.Active())
        return;
    // A save asked for while one is running is made once that one is collected.
    if (table_.saveUnderWay()) {
        saveAgain_ = true;
        return;
    }
    const quint64 run = ++saveRun_;
    try {
        // The callback may run on another thread, so it queues backgroundSaveWritten onto this one
        // together with its run number.
        table_.startSave(stateOverrides(), [this, run] {
            QMetaObject::invokeMethod(
                this, [this, run] { backgroundSaveWritten(run); }, Qt::QueuedConnection);
        });
    } catch (const std::exception& failure) {
        emit saveFailed(qvt::messageOf(failure));
    }
}

void DownloadQueue::backgroundSaveWritten(quint64 run) {
    // A save in the foreground may have ended this one meanwhile, and another begun.
    if (run != saveRun_ || !table_.saveUnderWay())
        return;
    const QString error = table_.collectSave();
    if (!error.isEmpty())
        emit saveFailed(error);
    // One repeat stands for every save asked for while this one ran.
    if (std::exchange(saveAgain_, false))
        saveCatalogueInBackground();
}
