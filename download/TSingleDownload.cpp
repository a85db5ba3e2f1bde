#include "download/TSingleDownload.h"

#include "download/BookFolderFiles.h"
#include "download/BookFolderLock.h"
#include "download/BookFolderName.h"
#include "download/BookInfo.h"
#include "download/FolderNamePrompt.h"
#include "download/ManifestWriter.h"
#include "download/PageAnswer.h"
#include "download/TSingleDownloadJob.h"
#include "download/TSingleDownloadWorker.h"
#include "net/CurlDriver.h"
#include "net/EventLoopRetryTimer.h"
#include "net/ProxySetup.h"
#include "net/RetryDelay.h"
#include "net/THttpCli.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "settings/Settings.h"
#include "texts/Rc.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

using platform::MessageKind;

namespace {

// Length of a page name such as "T00001_00.QVT"; the first page's address ends with one.

const QString StatusWaiting = QStringLiteral("等待");
const QString StatusDownloading = QStringLiteral("正在下载");
const QString StatusError = QStringLiteral("错误");
const QString StatusInterrupted = QStringLiteral("下载中断");

// The lines of the bookinfo.txt in the book folder when it can be trusted without asking the
// server: a regular file of more than 10 lines that reads as a book's information. Anything
// else (a cut copy, an error page, an oversized file, a link) is fetched again.
std::optional<QList<QByteArray>> trustedBookInfo(const QString& path) {
    const std::optional<QByteArray> content =
        bookfiles::readRegular(path, TSingleDownload::MaxBookInfoBytes);
    if (!content)
        return std::nullopt;
    QList<QByteArray> lines = bookinfo::splitLines(*content);
    if (lines.size() <= 10 || !bookinfo::readsAsDescription(lines))
        return std::nullopt;
    return lines;
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Creates folder unless it is one already (a link to one included).
std::error_code makeFolder(const QString& folder) {
    std::error_code failed;
    if (!QFileInfo(folder).isDir())
        std::filesystem::create_directory(QFileInfo(folder).filesystemFilePath(), failed);
    return failed;
}

const char* classNameOf(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const qvt::Error*>(&failure))
        return error->className();
    return "Exception";
}

QString boxText(const QByteArray& rcText, const std::exception& failure) {
    return Rc::ui(rcText) + QLatin1Char('\n') + qvt::messageOf(failure);
}

// Names of the regular files in folder that hold something and are named as pages are, read in
// one pass: a link, even to a page, is no page, and neither is an empty file (left by a full disk
// or another program).
QSet<QString> pageFilesIn(const QString& folder) {
    QSet<QString> names;
    // Without QDir::System, which would list a dangling link.
    QDirIterator entries(folder, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    while (entries.hasNext()) {
        entries.next();
        if (entries.fileName().size() == bookinfo::PageNameLength && entries.fileInfo().size() > 0)
            names.insert(entries.fileName());
    }
    return names;
}

} // namespace

TSingleDownload::TSingleDownload(const Settings& settings, QObject* receiver,
                                 FolderNamePrompt* prompt, QObject* parent)
    : QObject(parent)
    , settings_(settings)
    , receiver_(receiver)
    , prompt_(prompt)
    , retryTimer_(std::make_unique<EventLoopRetryTimer>())
    , downloadStatus_(StatusWaiting) {
    pageRetryTimer_.setSingleShot(true);
    pageRetryTimer_.setTimerType(Qt::PreciseTimer);
    connect(&pageRetryTimer_, &QTimer::timeout, this, &TSingleDownload::pageRetriesDue);
    progressTicker_.setInterval(ProgressInterval);
    connect(&progressTicker_, &QTimer::timeout, this, [this] {
        if (job_) {
            job_->postProgress();
            // A kill loses the records of a tick at most.
            job_->flushRecords();
        }
    });
}

TSingleDownload::~TSingleDownload() {
    waitAnnounced_ = false; // nothing is posted from here on
    FreeConnections();
    endThreads();
}

void TSingleDownload::endThreads() {
    // Each worker is deleted on its thread as the thread ends.
    for (const auto& thread : threads_) {
        thread->quit();
        thread->wait();
    }
    threads_.clear();
    workers_.clear();
}

void TSingleDownload::setTransferThreads(int count) {
    transferThreads_ = std::max(1, count);
}

quint32 TSingleDownload::DownloadedPages() const {
    return job_ ? job_->downloaded() : 0;
}

bool TSingleDownload::isCompleted() const {
    return job_ ? job_->allHandedOut() : waiting_.isEmpty();
}

QString TSingleDownload::FailureReason() const {
    const QString transfer = job_ ? job_->failureReason() : QString();
    return transfer.isEmpty() ? failureReason_ : transfer;
}

QStringList TSingleDownload::WaitingList() const {
    return job_ ? job_->waiting() : waiting_;
}

void TSingleDownload::setRetryTimer(std::unique_ptr<RetryTimer> timer) {
    retryTimer_->stop();
    retryTimer_ = timer ? std::move(timer) : std::make_unique<EventLoopRetryTimer>();
}

QString TSingleDownload::destDir() const {
    QString dir = settings_.DestDIR;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')) && !dir.endsWith(QLatin1Char('\\')))
        dir += QDir::separator();
    return dir;
}

QString TSingleDownload::BookFolder() const {
    return destDir() + destBookDir_;
}

QString TSingleDownload::bookInfoPath() const {
    return BookFolder() + QDir::separator() + QStringLiteral("bookinfo.txt");
}

void TSingleDownload::post(QEvent::Type type, quintptr wParam) {
    if (receiver_)
        QCoreApplication::postEvent(receiver_, new TDownloadEvent(type, wParam));
}

void TSingleDownload::StartDownload(const QString& address, const QString& title,
                                    const QString& author) {
    endJob();
    job_.reset();
    stopRequested_ = false;
    folderCreated_ = false;
    failureReason_.clear();
    pageCount_ = 0;
    // The folder prompt and the fetch of bookinfo.txt let the user stop the book meanwhile.
    const auto goOnUnlessStopped = [this] {
        if (stopRequested_)
            throw qvt::Interrupted(Rc::ui(Rc::FailStoppedBeforeStart()));
    };
    bool folderReady = false;
    try {
        requireUsableProxy(settings_);
        prepareBookFolder(address, title, author);
        folderReady = true;
        goOnUnlessStopped();
        waiting_.clear();
        CreatePageList(address);
        goOnUnlessStopped();
        StartTransfer();
        downloadStatus_ = StatusDownloading;
    } catch (const qvt::Interrupted&) {
        downloadStatus_ = StatusInterrupted;
        failureReason_ = TSingleDownloadJob::stoppedReason();
        post(WM_DLSTATE, dlInterrupted);
        endStart();
    } catch (const std::exception& failure) {
        // A folder that cannot be had shows no box of its own: the caller's report says it.
        if (folderReady)
            platform::showMessage(MessageKind::Error, boxText(Rc::SDLError(), failure));
        failureReason_ = qvt::messageOf(failure);
        post(WM_DLSTATE, dlError);
        endStart();
        throw;
    }
}

void TSingleDownload::endStart() {
    FreeConnections();
    // A folder made for this start that holds nothing but our own records goes again; the
    // record goes while the lock still keeps any other job out.
    const QString folder = BookFolder();
    bool unused = std::exchange(folderCreated_, false);
    if (unused) {
        const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                         QDir::System | QDir::NoDotAndDotDot);
        unused = std::all_of(names.begin(), names.end(), [](const QString& name) {
            return name == bookfolder::RecordFileName || name == BookFolderLock::FileName;
        });
    }
    if (unused)
        bookfiles::removeEntry(QDir(folder).filePath(bookfolder::RecordFileName));
    lock_.reset();
    if (unused)
        QDir().rmdir(folder); // only when empty: whatever came meanwhile stays
}

void TSingleDownload::endJob() {
    FreeConnections();
    lock_.reset();
}

void TSingleDownload::prepareBookFolder(const QString& address, const QString& title,
                                        const QString& author) {
    const QString dest = destDir();
    // Checked first, so that a failure below can only lie in the book folder's name.
    std::error_code unusable;
    const auto destination =
        std::filesystem::status(QFileInfo(dest).filesystemFilePath(), unusable);
    if (!unusable && destination.type() != std::filesystem::file_type::directory)
        unusable = std::make_error_code(std::errc::not_a_directory);
    if (unusable)
        throw qvt::Error(QStringLiteral("无法使用目标文件夹 %1：%2")
                             .arg(shown(dest), QString::fromLocal8Bit(unusable.message())),
                         "EInOutError");
    QString wanted = title;
    for (;;) {
        if (bookfolder::usable(wanted)) {
            destBookDir_ = bookfolder::folderFor(dest, wanted, author, address);
            const bool existed = QFileInfo(BookFolder()).isDir();
            const std::error_code failed = makeFolder(BookFolder());
            folderCreated_ = !existed && !failed;
            if (!failed) {
                if (claimBookFolder(address))
                    return;
                continue; // another job has just taken it for another book
            }
            if (!bookfolder::nameRefused(failed))
                throw qvt::Error(
                    QStringLiteral("无法建立书籍文件夹 %1：%2")
                        .arg(shown(BookFolder()), QString::fromLocal8Bit(failed.message())),
                    "EInOutError");
        }
        std::optional<QString> answer;
        if (prompt_)
            answer = prompt_->askFolderName(wanted);
        if (!answer)
            throw qvt::Error(QStringLiteral("无法建立书籍文件夹：%1").arg(shown(dest + wanted)),
                             "EInOutError");
        wanted = *answer;
    }
}

// Locks the book folder and makes sure it holds this book, recording it in a folder that has no
// record yet. False when the folder turned out to hold another book.
bool TSingleDownload::claimBookFolder(const QString& address) {
    const QString folder = BookFolder();
    lock_ = std::make_unique<BookFolderLock>(folder);
    switch (bookfolder::holderOf(folder, address)) {
    case bookfolder::Holder::ThisBook:
        return true;
    case bookfolder::Holder::AnotherBook:
        lock_.reset();
        return false;
    case bookfolder::Holder::None:
    case bookfolder::Holder::Unrecorded:
        break;
    }
    try {
        bookfiles::writeWhole(QDir(folder).filePath(bookfolder::RecordFileName),
                              address.toUtf8() + '\n');
    } catch (...) {
        lock_.reset();
        throw;
    }
    return true;
}

void TSingleDownload::CreatePageList(const QString& address) {
    try {
        baseAddress_ =
            address.left(std::max<qsizetype>(0, address.size() - bookinfo::PageNameLength));
        ReadBookInfo(baseAddress_);

        // Each count once through GetInfoNumber, in this order, so a bad one is reported.
        for (const char* key : {"text_number", "content_number", "fore_cover_number",
                                "preface_number", "back_cover_number"})
            GetInfoNumber(key);
        waiting_.append(bookinfo::pageList(baseAddress_, bookInfo_));
        pageCount_ = quint32(waiting_.size());
    } catch (const qvt::Interrupted&) {
        waiting_.clear();
        throw;
    } catch (const std::exception& failure) {
        waiting_.clear();
        platform::showMessage(MessageKind::Error, boxText(Rc::SDLErrorCreateList(), failure));
        throw;
    }
}

void TSingleDownload::ReadBookInfo(const QString& baseAddress) {
    const QString path = bookInfoPath();
    if (std::optional<QList<QByteArray>> trusted = trustedBookInfo(path)) {
        bookInfo_ = std::move(*trusted);
        return;
    }
    // Whatever stood there goes before the fetch, so a refused answer leaves nothing behind.
    if (!bookfiles::removeEntry(path))
        throw qvt::Error(QStringLiteral("无法删除 %1").arg(shown(path)), "EFCreateError");

    QBuffer received;
    received.open(QIODevice::WriteOnly);
    THttpCli http;
    http.URL = baseAddress + QStringLiteral("bookinfo.txt");
    applyConnectionSettings(http, settings_);
    http.setHeldBySchedule(true);
    if (stallTimeout_)
        http.setStallTimeout(*stallTimeout_);
    http.setMaxBodyBytes(MaxBookInfoBytes);
    http.setReceiveStream(&received);
    bookInfoFetch_ = &http;
    bookInfoAborted_ = false;
    const auto forget = qScopeGuard([this] { bookInfoFetch_ = nullptr; });
    try {
        http.Get();
    } catch (const qvt::Error& failure) {
        if (bookInfoAborted_)
            throw qvt::Interrupted(Rc::ui(Rc::FailBookInfoStopped()));
        // The book's list and its pages fail alike; the file tells the user which one it was.
        throw qvt::Error(QStringLiteral("bookinfo.txt：%1").arg(failure.message()),
                         failure.className());
    }
    if (const QString refusal = refusalOf(http); !refusal.isEmpty())
        throw qvt::Error(QStringLiteral("bookinfo.txt：%1").arg(refusal), "EReadError");
    QList<QByteArray> lines = bookinfo::splitLines(received.data());
    if (!bookinfo::readsAsDescription(lines))
        throw qvt::Error(QStringLiteral("服务器上的 bookinfo.txt 不是书籍信息：没有任何页数"),
                         "EReadError");
    bookfiles::writeWhole(path, received.data());
    bookInfo_ = std::move(lines);
}

qint32 TSingleDownload::GetInfoNumber(QByteArrayView key) const {
    try {
        return bookinfo::number(bookInfo_, key);
    } catch (const qvt::Error&) {
        platform::showMessage(MessageKind::Error, Rc::ui(Rc::SDLErrorBookInfo()));
        throw;
    }
}

void TSingleDownload::StartTransfer() {
    try {
        CreateConnections();
        errorCount_ = 0;
        storedBytes_ = 0;
        // Pages already in the folder count at once; only the others are handed out.
        const QSet<QString> present = pageFilesIn(BookFolder());
        QStringList addresses;
        QStringList paths;
        addresses.reserve(waiting_.size());
        paths.reserve(waiting_.size());
        const QString folder = BookFolder() + QDir::separator();
        quint32 stored = 0;
        for (const QString& address : std::as_const(waiting_)) {
            // Each path in one allocation: a big book builds thousands before its first request.
            QString path;
            path.reserve(folder.size() + bookinfo::PageNameLength);
            path.append(folder).append(QStringView(address).right(bookinfo::PageNameLength));
            if (!present.isEmpty() &&
                present.contains(QStringView(path).right(bookinfo::PageNameLength).toString())) {
                ++stored;
                continue;
            }
            addresses.append(address);
            paths.append(std::move(path));
        }
        waiting_.clear();
        const bool nothingToFetch = addresses.isEmpty();
        job_ = std::make_shared<TSingleDownloadJob>(receiver_.data(), settings_, stallTimeout_,
                                                    std::move(addresses), std::move(paths), stored,
                                                    slotCount(), storedBytes_);
        if (recordPages_)
            job_->setManifest(openManifest());
        ++jobRun_;
        transferRunning_ = true;
        if (nothingToFetch) {
            job_->post(WM_DLSTATE, dlCompleted);
            return;
        }
        job_->post(WM_DLSTATE, dlStarted);
        SetupConnections();
        startWorkers();
        progressTicker_.start();
    } catch (const std::exception& failure) {
        platform::showMessage(MessageKind::Error,
                              QString::fromLatin1(classNameOf(failure)) + qvt::messageOf(failure));
        downloadStatus_ = StatusError;
        throw;
    }
}

std::shared_ptr<ManifestWriter> TSingleDownload::openManifest() const {
    auto manifest = std::make_shared<ManifestWriter>(BookFolder());
    try {
        manifest->open();
    } catch (const std::exception&) {
        // The pages are stored all the same; a check later finds them not recorded.
        return nullptr;
    }
    return manifest;
}

void TSingleDownload::CreateConnections() {
    FreeConnections();
    if (threads_.size() == std::size_t(transferThreads_))
        return;
    endThreads();
    // Not on a worker: a resumed book may send its first request from there.
    CurlDriver::initGlobal();
    for (int i = 0; i < transferThreads_; ++i) {
        auto thread = std::make_unique<QThread>();
        auto* worker = new TSingleDownloadWorker;
        worker->moveToThread(thread.get());
        connect(thread.get(), &QThread::finished, worker, &QObject::deleteLater);
        thread->start();
        workers_.push_back(worker);
        threads_.push_back(std::move(thread));
    }
}

std::size_t TSingleDownload::slotCount() const {
    // A hand-edited 0 would start nothing and never end.
    return std::max<quint32>(1, settings_.HttpNum);
}

void TSingleDownload::SetupConnections() {
    const std::size_t count = slotCount();
    slotWaiting_.assign(count, false);
    workersUsed_ = std::min(count, workers_.size());
}

void TSingleDownload::startWorkers() {
    const quint64 run = jobRun_;
    // Called on a worker's thread; what they report is handled here, unless the transfer it
    // belongs to has ended meanwhile.
    TSingleDownloadWorker::Reports reports;
    reports.requestFailed = [this, run](TSingleDownloadWorker::FailedRequest failed) {
        QMetaObject::invokeMethod(
            this,
            [this, run, failed = std::move(failed)] {
                if (run == jobRun_ && transferRunning_)
                    failRequest(failed);
            },
            Qt::QueuedConnection);
    };
    reports.hostAnswers = [this, run] {
        QMetaObject::invokeMethod(
            this,
            [this, run] {
                if (run == jobRun_ && transferRunning_ && hostFailures_ > 0)
                    hostAnswers();
            },
            Qt::QueuedConnection);
    };
    reports.held = [this, run](std::size_t slot) {
        QMetaObject::invokeMethod(
            this,
            [this, run, slot] {
                if (run == jobRun_ && transferRunning_)
                    slotHeld(slot);
            },
            Qt::QueuedConnection);
    };
    reports.failure = [this, run](QString message) {
        QMetaObject::invokeMethod(
            this,
            [this, run, message = std::move(message)] {
                // As any failure of an event handler: the standard display shows it.
                if (run == jobRun_)
                    platform::showFailure(qvt::Error(message));
            },
            Qt::QueuedConnection);
    };
    for (std::size_t w = 0; w < workersUsed_; ++w) {
        const std::size_t first = firstSlotOf(w);
        const std::size_t count = firstSlotOf(w + 1) - first;
        TSingleDownloadWorker* worker = workers_[w];
        QMetaObject::invokeMethod(
            worker,
            [worker, job = job_, first, count, reports] {
                worker->start(job, first, count, reports);
            },
            Qt::QueuedConnection);
    }
}

std::size_t TSingleDownload::firstSlotOf(std::size_t worker) const {
    return worker * slotWaiting_.size() / workersUsed_;
}

TSingleDownloadWorker& TSingleDownload::workerOf(std::size_t slot) const {
    std::size_t w = 0;
    while (w + 1 < workersUsed_ && slot >= firstSlotOf(w + 1))
        ++w;
    return *workers_[w];
}

void TSingleDownload::failRequest(const TSingleDownloadWorker::FailedRequest& failed) {
    const std::size_t slot = failed.slot;
    ++errorCount_;
    if (errorCount_ > settings_.ReconnectNum || !failed.canRetry) {
        // The job has failed: nobody waits to ask again.
        retryTimer_->stop();
        endWait();
        pageRetryTimer_.stop();
        pageRetries_.clear();
        TSingleDownloadWorker* worker = &workerOf(slot);
        // What the server said of the page comes first, right after the page's name; a server
        // refused outright is not a matter of the budget.
        const QString reason = failed.canRetry ? QStringLiteral("%1，失败的请求超过了允许的 %2 次")
                                                     .arg(failed.why)
                                                     .arg(settings_.ReconnectNum)
                                               : failed.why;
        QMetaObject::invokeMethod(
            worker, [worker, slot, reason] { worker->drop(slot, reason); }, Qt::QueuedConnection);
        return;
    }
    if (failed.pageFault) {
        retryPageLater(failed);
        return;
    }
    const int status = failed.status;
    const QByteArray& retryAfter = failed.retryAfter;
    slotWaiting_[slot] = true;
    const bool probeFailed = probe_ == slot;
    if (probeFailed)
        probe_.reset();
    // Requests sent before the server began to fail fail with it: only the first failure and
    // a failed probe move the schedule on; but a pause the server asks for holds, whichever
    // answer asked for it.
    if (hostFailures_ == 0 || probeFailed) {
        waitBeforeProbe(status, retryAfter);
    } else if (const auto pause =
                   retrydelay::askedPause(status, retryAfter, QDateTime::currentDateTimeUtc());
               pause && QDeadlineTimer(*pause).deadline() > waitEnd_.deadline()) {
        startHostWait(*pause, true);
    }
}

void TSingleDownload::startHostWait(std::chrono::milliseconds delay, bool hold) {
    waitEnd_ = QDeadlineTimer(delay);
    if (hold) {
        hostHeld_ = true;
        job_->hostHeld = true;
    }
    retryTimer_->start(delay, [this] { hostWaitOver(); });
    waitAnnounced_ = true;
    job_->post(WM_DLWAIT, quintptr((delay.count() + 999) / 1000));
}

void TSingleDownload::hostWaitOver() {
    if (!hostHeld_) {
        probeHost();
        return;
    }
    hostHeld_ = false;
    job_->hostHeld = false;
    // Answers came meanwhile: the server is back, and every page waiting goes at once.
    if (hostFailures_ == 0) {
        endWait();
        sendWaiting();
        return;
    }
    probeHost();
}

void TSingleDownload::slotHeld(std::size_t slot) {
    slotWaiting_[slot] = true;
    // The pause may have ended before the slot said it waits.
    if (!hostHeld_ && hostFailures_ == 0)
        sendAgain(slot);
}

void TSingleDownload::sendWaiting() {
    if (errorCount_ > settings_.ReconnectNum)
        return; // the job has failed
    for (std::size_t slot = 0; slot < slotWaiting_.size(); ++slot) {
        if (slotWaiting_[slot])
            sendAgain(slot);
    }
}

void TSingleDownload::retryPageLater(const TSingleDownloadWorker::FailedRequest& failed) {
    // An answer, even without the page, is the server back from its trouble.
    if (probe_ == failed.slot) {
        probe_.reset();
        hostAnswers();
    }
    pageRetries_.push_back({failed.slot, QDeadlineTimer(pageRetryDelay_, Qt::PreciseTimer)});
    if (!pageRetryTimer_.isActive())
        pageRetryTimer_.start(pageRetryDelay_);
    const auto seconds = quintptr((pageRetryDelay_.count() + 999) / 1000);
    job_->post(WM_DLPAGERETRY, std::max<quintptr>(1, seconds),
               QStringLiteral("%1：%2").arg(failed.page, failed.why));
}

void TSingleDownload::pageRetriesDue() {
    while (!pageRetries_.empty() && pageRetries_.front().due.hasExpired()) {
        const std::size_t slot = pageRetries_.front().slot;
        pageRetries_.pop_front();
        if (hostFailures_ > 0)
            slotWaiting_[slot] = true; // the server is in trouble: the page waits with the others
        else
            sendAgain(slot);
    }
    if (!pageRetries_.empty()) {
        pageRetryTimer_.start(std::chrono::milliseconds(
            std::max<qint64>(1, pageRetries_.front().due.remainingTime())));
        return;
    }
    if (job_)
        job_->post(WM_DLPAGERETRY, 0);
}

void TSingleDownload::waitBeforeProbe(int status, const QByteArray& retryAfter) {
    ++hostFailures_;
    job_->hostFailing = true;
    std::chrono::milliseconds delay = retrydelay::afterFailure(hostFailures_, status, retryAfter);
    // A pause asked for earlier is not cut short by the next wait.
    if (hostHeld_)
        delay = std::max(delay, std::chrono::milliseconds(waitEnd_.remainingTime()));
    const bool asked =
        retrydelay::askedPause(status, retryAfter, QDateTime::currentDateTimeUtc()).has_value();
    startHostWait(delay, asked || hostHeld_);
}

void TSingleDownload::probeHost() {
    endWait();
    // In turn, so that one page the server cannot give does not hide that it gives the others.
    for (std::size_t step = 0; step < slotWaiting_.size(); ++step) {
        const std::size_t slot = (nextProbe_ + step) % slotWaiting_.size();
        if (slotWaiting_[slot]) {
            probe_ = slot;
            nextProbe_ = slot + 1;
            sendAgain(slot);
            return;
        }
    }
}

void TSingleDownload::hostAnswers() {
    hostFailures_ = 0;
    job_->hostFailing = false;
    probe_.reset();
    // The pause the server asked for holds all the same: its end sends the pages waiting.
    if (hostHeld_)
        return;
    retryTimer_->stop();
    endWait();
    sendWaiting();
}

void TSingleDownload::sendAgain(std::size_t slot) {
    if (hostHeld_) {
        slotWaiting_[slot] = true;
        return;
    }
    slotWaiting_[slot] = false;
    TSingleDownloadWorker* worker = &workerOf(slot);
    QMetaObject::invokeMethod(
        worker, [worker, slot] { worker->sendAgain(slot); }, Qt::QueuedConnection);
}

void TSingleDownload::endWait() {
    if (!waitAnnounced_)
        return;
    waitAnnounced_ = false;
    if (job_)
        job_->post(WM_DLWAIT, 0);
    else
        post(WM_DLWAIT, 0);
}

void TSingleDownload::StopDownload() {
    stopRequested_ = true;
    if (bookInfoFetch_) {
        bookInfoAborted_ = true;
        bookInfoFetch_->Abort();
    }
    endJob();
    downloadStatus_ = StatusInterrupted;
}

void TSingleDownload::FreeConnections() {
    progressTicker_.stop();
    // No wait of this job may fire into the next one.
    retryTimer_->stop();
    pageRetryTimer_.stop();
    pageRetries_.clear();
    hostFailures_ = 0;
    hostHeld_ = false;
    probe_.reset();
    const bool waitOpen = std::exchange(waitAnnounced_, false);
    if (!transferRunning_) {
        if (waitOpen)
            post(WM_DLWAIT, 0);
        return;
    }
    transferRunning_ = false;
    job_->close();
    // Blocks until every worker has released its slots: no file of the job is written after
    // this, and nothing more is posted.
    for (std::size_t w = 0; w < workersUsed_; ++w) {
        TSingleDownloadWorker* worker = workers_[w];
        QMetaObject::invokeMethod(
            worker, [worker] { worker->stop(); }, Qt::BlockingQueuedConnection);
    }
    workersUsed_ = 0;
    slotWaiting_.clear();
    // Before the folder's lock is let go.
    job_->flushRecords();
    // What the transfer posted before it was closed must not reach the receiver either.
    if (receiver_) {
        for (const QEvent::Type type : {WM_DLPROGRESS, WM_DLSTATE, WM_DLWAIT, WM_DLPAGERETRY})
            QCoreApplication::removePostedEvents(receiver_, type);
    }
    if (waitOpen)
        post(WM_DLWAIT, 0);
}
