#include "download/TSingleDownload.h"

#include "download/BookFolderFiles.h"
#include "download/BookFolderLock.h"
#include "download/BookFolderName.h"
#include "download/BookInfo.h"
#include "download/FolderNamePrompt.h"
#include "download/PageAnswer.h"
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
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

using platform::MessageKind;

namespace {

// Length of a page name such as "T00001_00.QVT"; the first page's address ends with one.
constexpr qsizetype PageNameLength = 13;
constexpr QLatin1StringView TmpSuffix(".tmp");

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

const QString StoppedReason = QStringLiteral("下载被中止");

QString pageFailure(const QString& address, const QString& why) {
    return QStringLiteral("页面 %1：%2").arg(address.right(PageNameLength), why);
}

} // namespace

// Members are destroyed in reverse order: the connection goes before the stream it writes to.
struct TSingleDownload::Slot {
    std::unique_ptr<QFile> stream;
    std::unique_ptr<THttpCli> http;
    QString target;
    bool waiting = false; // failed; keeps its page until it is sent again
};

TSingleDownload::TSingleDownload(const Settings& settings, QObject* receiver,
                                 FolderNamePrompt* prompt, QObject* parent)
    : QObject(parent)
    , settings_(settings)
    , receiver_(receiver)
    , prompt_(prompt)
    , retryTimer_(std::make_unique<EventLoopRetryTimer>())
    , downloadStatus_(StatusWaiting) {}

TSingleDownload::~TSingleDownload() {
    for (const auto& slot : slots_) {
        if (slot->http)
            disconnect(slot->http.get(), nullptr, this, nullptr);
    }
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

QString TSingleDownload::pagePath(const QString& address) const {
    return BookFolder() + QDir::separator() + address.right(PageNameLength);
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
    stopRequested_ = false;
    failureReason_.clear();
    pageCount_ = 0;
    // The folder prompt and the fetch of bookinfo.txt let the user stop the book meanwhile.
    const auto goOnUnlessStopped = [this] {
        if (stopRequested_)
            throw qvt::Interrupted(QStringLiteral("The download was stopped before it began"));
    };
    bool folderReady = false;
    try {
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
        failureReason_ = StoppedReason;
        post(WM_DLSTATE, dlInterrupted);
        endJob();
    } catch (const std::exception& failure) {
        // A folder that cannot be had shows no box of its own: the caller's report says it.
        if (folderReady)
            platform::showMessage(MessageKind::Error, boxText(Rc::SDLError(), failure));
        failureReason_ = qvt::messageOf(failure);
        post(WM_DLSTATE, dlError);
        endJob();
        throw;
    }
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
            const std::error_code failed = makeFolder(BookFolder());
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
        baseAddress_ = address.left(std::max<qsizetype>(0, address.size() - PageNameLength));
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
    applyProxySettings(http, settings_);
    if (stallTimeout_)
        http.setStallTimeout(*stallTimeout_);
    http.setMaxBodyBytes(MaxBookInfoBytes);
    http.setReceiveStream(&received);
    bookInfoFetch_ = &http;
    bookInfoAborted_ = false;
    const auto forget = qScopeGuard([this] { bookInfoFetch_ = nullptr; });
    try {
        http.Get();
    } catch (const qvt::Error&) {
        if (bookInfoAborted_)
            throw qvt::Interrupted(QStringLiteral("The fetch of bookinfo.txt was stopped"));
        throw;
    }
    if (const QString refusal = refusalOf(PageAnswer::of(http)); !refusal.isEmpty())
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
        downloadedPages_ = 0;
        storedBytes_ = 0;
        activeCount_ = 0;
        SetupConnections();
        errorCount_ = 0;
        for (std::size_t slot = 0; slot < slots_.size(); ++slot)
            DownloadNextPage(slot);
        post(WM_DLSTATE, !waiting_.isEmpty() || activeCount_ > 0 ? dlStarted : dlCompleted);
    } catch (const std::exception& failure) {
        platform::showMessage(MessageKind::Error,
                              QString::fromLatin1(classNameOf(failure)) + qvt::messageOf(failure));
        downloadStatus_ = StatusError;
        throw;
    }
}

void TSingleDownload::CreateConnections() {
    FreeConnections();
    // A hand-edited 0 would start nothing and never end.
    const quint32 count = std::max<quint32>(1, settings_.HttpNum);
    slots_.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->http = std::make_unique<THttpCli>();
        slots_.push_back(std::move(slot));
    }
}

void TSingleDownload::SetupConnections() {
    for (const auto& slot : slots_) {
        connect(slot->http.get(), &THttpCli::OnRequestDone, this, &TSingleDownload::RequestDone);
        applyProxySettings(*slot->http, settings_);
        if (stallTimeout_)
            slot->http->setStallTimeout(*stallTimeout_);
        slot->http->setMaxBodyBytes(settings_.MaxPageBytes);
    }
}

void TSingleDownload::DownloadNextPage(std::size_t slotIndex) {
    Slot& slot = *slots_[slotIndex];
    while (!waiting_.isEmpty()) {
        const QString address = waiting_.takeFirst();
        const QString path = pagePath(address);
        // A link, even to a page, is no page of this folder: it is replaced by the fetched one.
        if (bookfiles::isRegularFile(path)) {
            ++downloadedPages_;
            continue;
        }
        ++activeCount_;
        try {
            slot.http->URL = address;
            slot.http->setReceiveStream(nullptr);
            slot.stream.reset();
            // Unbuffered: the connection hands over whole received chunks.
            slot.stream = bookfiles::createFresh(path + TmpSuffix, QIODevice::Unbuffered);
            slot.http->setReceiveStream(slot.stream.get());
            slot.http->GetASync();
            slot.target = path;
            return;
        } catch (const std::exception& failure) {
            QFile::remove(path);
            failureReason_ = pageFailure(address, qvt::messageOf(failure));
            post(WM_DLSTATE, dlError);
            throw;
        }
    }
}

void TSingleDownload::RequestDone(THttpCli* sender, int /*rqType*/, quint16 error) {
    const auto found = std::find_if(slots_.begin(), slots_.end(), [sender](const auto& slot) {
        return slot->http.get() == sender;
    });
    if (found == slots_.end())
        return;
    const auto slotIndex = static_cast<std::size_t>(found - slots_.begin());
    Slot& slot = **found;

    if (error == THttpCli::ErrorAborted) {
        QFile::remove(pagePath(slot.http->URL));
        failureReason_ = StoppedReason;
        post(WM_DLSTATE, dlInterrupted);
        return;
    }
    // Only the page itself becomes the page: never an error page, a cut-off or coded body, or
    // one that could not be written whole.
    const bool delivered = error == THttpCli::ErrorNone &&
                           refusalOf(PageAnswer::of(*slot.http)).isEmpty() && slot.stream &&
                           slot.stream->flush() && slot.stream->error() == QFile::NoError;
    // A failure in RequestDone has no caller to pass it to: it goes to the standard display.
    platform::runGuarded([&] {
        if (delivered)
            storePage(slotIndex);
        else
            failRequest(slotIndex);
    });
}

void TSingleDownload::storePage(std::size_t slotIndex) {
    Slot& slot = *slots_[slotIndex];
    slot.http->setReceiveStream(nullptr);
    slot.stream.reset();
    // Replaces a page stored meanwhile, or a link under the page's name, never its target.
    std::error_code failed;
    std::filesystem::rename(QFileInfo(slot.target + TmpSuffix).filesystemFilePath(),
                            QFileInfo(slot.target).filesystemFilePath(), failed);
    if (failed) {
        // The page is not in the folder: the book must not be reported complete.
        QFile::remove(slot.target + TmpSuffix);
        failureReason_ = pageFailure(slot.http->URL, QString::fromLocal8Bit(failed.message()));
        post(WM_DLSTATE, dlError);
        return;
    }
    storedBytes_ += quint64(std::max<qint64>(0, slot.http->ReceivedBytes()));
    ++downloadedPages_;
    --activeCount_;

    if (hostFailures_ > 0)
        hostAnswers();
    if (!waiting_.isEmpty() || activeCount_ > 0) {
        post(WM_DLPROGRESS, downloadedPages_);
        DownloadNextPage(slotIndex);
    } else {
        post(WM_DLSTATE, dlCompleted);
    }
}

void TSingleDownload::failRequest(std::size_t slotIndex) {
    Slot& slot = *slots_[slotIndex];
    ++errorCount_;
    if (errorCount_ > settings_.ReconnectNum || !slot.stream) {
        // The job has failed: nobody waits to ask again.
        retryTimer_->stop();
        endWait();
        failureReason_ =
            pageFailure(slot.http->URL, QStringLiteral("失败的请求超过了允许的 %1 次：%2")
                                            .arg(settings_.ReconnectNum)
                                            .arg(whyNotStored(slot)));
        QFile::remove(pagePath(slot.http->URL));
        discardTmp(slot);
        post(WM_DLSTATE, dlError);
        return;
    }
    slot.waiting = true;
    const bool probeFailed = probe_ == slotIndex;
    if (probeFailed)
        probe_.reset();
    // Requests sent before the server began to fail fail with it: only the first failure and
    // a failed probe move the schedule on.
    if (hostFailures_ == 0 || probeFailed)
        waitBeforeProbe(*slot.http);
}

void TSingleDownload::waitBeforeProbe(const THttpCli& failed) {
    ++hostFailures_;
    const std::chrono::milliseconds delay = retrydelay::afterFailure(
        hostFailures_, QRandomGenerator::global()->generateDouble(), failed.StatusCode(),
        failed.ResponseHeader("Retry-After").value(0), QDateTime::currentDateTimeUtc());
    retryTimer_->start(delay, [this] { probeHost(); });
    waitAnnounced_ = true;
    post(WM_DLWAIT, quintptr((delay.count() + 999) / 1000));
}

void TSingleDownload::probeHost() {
    endWait();
    // In turn, so that one page the server cannot give does not hide that it gives the others.
    for (std::size_t step = 0; step < slots_.size(); ++step) {
        const std::size_t slotIndex = (nextProbe_ + step) % slots_.size();
        if (slots_[slotIndex]->waiting) {
            probe_ = slotIndex;
            nextProbe_ = slotIndex + 1;
            // Called from the event loop: a failure has no caller to pass it to.
            platform::runGuarded([&] { sendAgain(slotIndex); });
            return;
        }
    }
}

void TSingleDownload::hostAnswers() {
    hostFailures_ = 0;
    probe_.reset();
    retryTimer_->stop();
    endWait();
    if (errorCount_ > settings_.ReconnectNum)
        return; // the job has failed
    for (std::size_t slotIndex = 0; slotIndex < slots_.size(); ++slotIndex) {
        if (slots_[slotIndex]->waiting)
            sendAgain(slotIndex);
    }
}

void TSingleDownload::sendAgain(std::size_t slotIndex) {
    Slot& slot = *slots_[slotIndex];
    slot.waiting = false;
    // The retry starts the page from an empty file, whatever the failed attempt wrote.
    slot.stream->resize(0);
    slot.stream->seek(0);
    slot.http->setReceiveStream(slot.stream.get());
    try {
        slot.http->GetASync();
    } catch (const std::exception& failure) {
        QFile::remove(slot.target);
        failureReason_ = pageFailure(slot.http->URL, qvt::messageOf(failure));
        post(WM_DLSTATE, dlError);
        throw;
    }
}

void TSingleDownload::endWait() {
    if (!waitAnnounced_)
        return;
    waitAnnounced_ = false;
    post(WM_DLWAIT, 0);
}

// Why the last answer of a slot did not become its page.
QString TSingleDownload::whyNotStored(const Slot& slot) {
    if (slot.http->StatusCode() == 0)
        return QStringLiteral("服务器没有回答");
    if (const QString refusal = refusalOf(PageAnswer::of(*slot.http)); !refusal.isEmpty())
        return refusal;
    if (slot.stream && slot.stream->error() != QFile::NoError)
        return slot.stream->errorString();
    return QStringLiteral("页面未能写入");
}

// What a refused answer left must not stay on disk, however much it was.
void TSingleDownload::discardTmp(Slot& slot) {
    if (!slot.stream)
        return;
    slot.http->setReceiveStream(nullptr);
    slot.stream.reset();
    QFile::remove(slot.target + TmpSuffix);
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
    // No wait of this job may fire into the next one.
    retryTimer_->stop();
    hostFailures_ = 0;
    probe_.reset();
    endWait();
    // Detached before the abort, so no event of a released connection reaches the engine.
    for (const auto& slot : slots_) {
        if (!slot->http)
            continue;
        disconnect(slot->http.get(), nullptr, this, nullptr);
        slot->http->Abort();
    }
    slots_.clear();
}
