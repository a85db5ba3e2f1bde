#include "download/TSingleDownload.h"

#include "download/BookFolderName.h"
#include "download/BookInfo.h"
#include "download/FolderNamePrompt.h"
#include "net/EventLoopRetryTimer.h"
#include "net/ProxySetup.h"
#include "net/RetryDelay.h"
#include "net/THttpCli.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "settings/Settings.h"
#include "texts/Rc.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>
#include <filesystem>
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

QList<QByteArray> readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw qvt::Error(QStringLiteral("无法读取 %1：%2").arg(path, file.errorString()),
                         "EFOpenError");
    if (file.size() > TSingleDownload::MaxBookInfoBytes)
        throw qvt::Error(QStringLiteral("%1 过大（%2 字节）").arg(path).arg(file.size()),
                         "EReadError");
    const QByteArray content = file.read(TSingleDownload::MaxBookInfoBytes + 1);
    if (content.size() > TSingleDownload::MaxBookInfoBytes)
        throw qvt::Error(QStringLiteral("%1 过大").arg(path), "EReadError");
    return bookinfo::splitLines(content);
}

const char* classNameOf(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const qvt::Error*>(&failure))
        return error->className();
    return "Exception";
}

QString boxText(const QByteArray& rcText, const std::exception& failure) {
    return Rc::ui(rcText) + QLatin1Char('\n') + qvt::messageOf(failure);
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

void TSingleDownload::post(QEvent::Type type, quintptr wParam) {
    if (receiver_)
        QCoreApplication::postEvent(receiver_, new TDownloadEvent(type, wParam));
}

void TSingleDownload::StartDownload(const QString& address, const QString& title) {
    destBookDir_ = title;
    stopRequested_ = false;
    // The folder prompt and the fetch of bookinfo.txt let the user stop the book meanwhile.
    const auto goOnUnlessStopped = [this] {
        if (stopRequested_)
            throw qvt::Interrupted(QStringLiteral("The download was stopped before it began"));
    };
    try {
        prepareBookFolder();
        goOnUnlessStopped();
        waiting_.clear();
        CreatePageList(address);
        goOnUnlessStopped();
        StartTransfer();
        downloadStatus_ = StatusDownloading;
    } catch (const qvt::Interrupted&) {
        downloadStatus_ = StatusInterrupted;
        post(WM_DLSTATE, dlInterrupted);
    } catch (const std::exception& failure) {
        platform::showMessage(MessageKind::Error, boxText(Rc::SDLError(), failure));
        post(WM_DLSTATE, dlError);
        throw;
    }
}

void TSingleDownload::prepareBookFolder() {
    for (;;) {
        if (bookfolder::usable(destBookDir_)) {
            const QString folder = BookFolder();
            if (QFileInfo(folder).isDir() || QDir().mkdir(folder))
                return;
        }
        std::optional<QString> answer;
        if (prompt_)
            answer = prompt_->askFolderName(destBookDir_);
        if (!answer)
            throw qvt::Error(QStringLiteral("无法建立书籍文件夹：%1").arg(BookFolder()),
                             "EInOutError");
        destBookDir_ = *answer;
    }
}

void TSingleDownload::CreatePageList(const QString& address) {
    try {
        baseAddress_ = address.left(std::max<qsizetype>(0, address.size() - PageNameLength));
        ReadBookInfo(baseAddress_);
        bookInfo_ = readLines(BookFolder() + QDir::separator() + QStringLiteral("bookinfo.txt"));

        // Each count once through GetInfoNumber, in this order, so a bad one is reported.
        for (const char* key : {"text_number", "content_number", "fore_cover_number",
                                "preface_number", "back_cover_number"})
            GetInfoNumber(key);
        if (!bookinfo::namesPageCounts(bookInfo_))
            throw qvt::Error(QStringLiteral("bookinfo.txt gives no page counts"));
        waiting_.append(bookinfo::pageList(baseAddress_, bookInfo_));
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
    const QString path = BookFolder() + QDir::separator() + QStringLiteral("bookinfo.txt");
    if (QFileInfo::exists(path)) {
        if (readLines(path).size() > 10)
            return;
        QFile::remove(path);
    }

    // Written under a temporary name and renamed only when complete, so a failed fetch leaves
    // nothing that a later start could take for the book's information.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw qvt::Error(QStringLiteral("无法建立 %1：%2").arg(path, file.errorString()),
                         "EFCreateError");
    THttpCli http;
    http.URL = baseAddress + QStringLiteral("bookinfo.txt");
    applyProxySettings(http, settings_);
    if (stallTimeout_)
        http.setStallTimeout(*stallTimeout_);
    http.setReceiveStream(&file);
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
    if (!file.commit())
        throw qvt::Error(QStringLiteral("无法写入 %1：%2").arg(path, file.errorString()),
                         "EWriteError");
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
    }
}

void TSingleDownload::DownloadNextPage(std::size_t slotIndex) {
    Slot& slot = *slots_[slotIndex];
    while (!waiting_.isEmpty()) {
        const QString address = waiting_.takeFirst();
        const QString path = pagePath(address);
        if (QFileInfo::exists(path)) {
            ++downloadedPages_;
            continue;
        }
        ++activeCount_;
        try {
            slot.http->URL = address;
            slot.http->setReceiveStream(nullptr);
            slot.stream.reset();
            // Unbuffered: the connection hands over whole received chunks.
            auto stream = std::make_unique<QFile>(path + TmpSuffix);
            if (!stream->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
                throw qvt::Error(QStringLiteral("无法建立 %1：%2")
                                     .arg(stream->fileName(), stream->errorString()),
                                 "EFCreateError");
            slot.stream = std::move(stream);
            slot.http->setReceiveStream(slot.stream.get());
            slot.http->GetASync();
            slot.target = path;
            return;
        } catch (const std::exception&) {
            QFile::remove(path);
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
        post(WM_DLSTATE, dlInterrupted);
        return;
    }
    // An error status, a cut-off body or a failed write must never become the page.
    const bool delivered = error == THttpCli::ErrorNone && slot.http->StatusCode() < 400 &&
                           slot.http->BodyComplete() && slot.stream && slot.stream->flush() &&
                           slot.stream->error() == QFile::NoError;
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
    ++downloadedPages_;
    --activeCount_;
    slot.http->setReceiveStream(nullptr);
    slot.stream.reset();
    // Replaces a page stored meanwhile. A failed rename leaves the ".tmp" file; the page is
    // fetched again on the next start.
    std::error_code failed;
    std::filesystem::rename(QFileInfo(slot.target + TmpSuffix).filesystemFilePath(),
                            QFileInfo(slot.target).filesystemFilePath(), failed);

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
        QFile::remove(pagePath(slot.http->URL));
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
    } catch (const std::exception&) {
        QFile::remove(slot.target);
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

void TSingleDownload::StopDownload() {
    stopRequested_ = true;
    if (bookInfoFetch_) {
        bookInfoAborted_ = true;
        bookInfoFetch_->Abort();
    }
    FreeConnections();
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
