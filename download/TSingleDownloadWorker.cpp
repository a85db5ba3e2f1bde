#include "download/TSingleDownloadWorker.h"

#include "download/BookFolderFiles.h"
#include "download/BookInfo.h"
#include "download/BookManifest.h"
#include "download/PageAnswer.h"
#include "download/PageSink.h"
#include "download/TSingleDownloadJob.h"
#include "net/ProxySetup.h"
#include "net/THttpCli.h"
#include "platform/Error.h"
#include "platform/NewFile.h"
#include "texts/Rc.h"

#include <QFile>

#include <utility>

namespace {

constexpr QLatin1StringView TmpSuffix(".tmp");
QString pageFailure(const QString& address, const QString& why) {
    return QStringLiteral("页面 %1：%2").arg(address.right(bookinfo::PageNameLength), why);
}

} // namespace

// Members are destroyed in reverse order: the connection goes before the sink it writes to.
struct TSingleDownloadWorker::Slot {
    PageSink sink; // open while the slot holds a page's ".tmp" file
    std::unique_ptr<THttpCli> http;
    qsizetype page = -1;
    QString tmp;                 // the page's ".tmp" file
    std::size_t index = 0;       // the engine's number of the slot
    AnswerValidators validators; // of the last answer, when its page is recorded
};

TSingleDownloadWorker::TSingleDownloadWorker(QObject* parent)
    : QObject(parent) {}

TSingleDownloadWorker::~TSingleDownloadWorker() {
    stop();
}

void TSingleDownloadWorker::start(std::shared_ptr<TSingleDownloadJob> job, std::size_t firstSlot,
                                  std::size_t count, Reports reports) {
    stop();
    job_ = std::move(job);
    reports_ = std::move(reports);
    firstSlot_ = firstSlot;
    slots_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto slot = std::make_unique<Slot>();
        slot->index = firstSlot + i;
        slot->http = std::make_unique<THttpCli>();
        THttpCli& http = *slot->http;
        http.setImmediateReports(true);
        applyConnectionSettings(http, job_->settings());
        http.setHeldBySchedule(true);
        if (job_->stallTimeout())
            http.setStallTimeout(*job_->stallTimeout());
        http.setMaxBodyBytes(job_->settings().MaxPageBytes);
        connect(&http, &THttpCli::OnRequestDone, this,
                [this, target = slot.get()](THttpCli*, int, quint16 error) {
                    requestDone(*target, error);
                });
        slots_.push_back(std::move(slot));
    }
    for (const auto& slot : slots_)
        guarded([&] { startPage(*slot, job_->firstPage(slot->index)); });
}

TSingleDownloadWorker::Slot* TSingleDownloadWorker::slotAt(std::size_t slot) {
    if (slot < firstSlot_ || slot - firstSlot_ >= slots_.size())
        return nullptr;
    return slots_[slot - firstSlot_].get();
}

void TSingleDownloadWorker::guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& failure) {
        if (reports_.failure)
            reports_.failure(qvt::messageOf(failure));
    }
}

void TSingleDownloadWorker::startPage(Slot& slot, qsizetype page, bool send) {
    slot.page = page;
    if (page < 0)
        return;
    const QString& path = job_->path(page);
    try {
        slot.http->URL = job_->address(page);
        slot.http->setReceiveStream(nullptr);
        slot.tmp = path + TmpSuffix;
        slot.sink.create(slot.tmp);
        slot.http->setReceiveStream(&slot.sink);
        if (send)
            slot.http->GetASync();
    } catch (const std::exception& failure) {
        failPage(page, qvt::messageOf(failure));
        throw;
    }
}

void TSingleDownloadWorker::requestDone(Slot& slot, quint16 error) {
    if (error == THttpCli::ErrorAborted) {
        QFile::remove(job_->path(slot.page));
        job_->postEnd(dlInterrupted, TSingleDownloadJob::stoppedReason());
        return;
    }
    // Only the page itself becomes the page: never an error page, a cut-off or coded body, or
    // one that could not be written whole.
    const QString refusal = error != THttpCli::ErrorNone ? QString()
                            : job_->recording()          ? refusalOf(*slot.http, slot.validators)
                                                         : refusalOf(*slot.http);
    const bool delivered = error == THttpCli::ErrorNone && refusal.isEmpty() &&
                           slot.sink.isOpen() && slot.sink.commit();
    // A server that cannot be trusted will not become so by asking again.
    const bool refusedServer =
        error == THttpCli::ErrorCertificate || error == THttpCli::ErrorRedirectRefused;
    guarded([&] {
        if (delivered) {
            store(slot);
        } else if (reports_.requestFailed) {
            FailedRequest failed;
            failed.slot = slot.index;
            failed.status = slot.http->StatusCode();
            failed.retryAfter = slot.http->ResponseHeader("Retry-After").value(0);
            failed.page = job_->address(slot.page).right(bookinfo::PageNameLength);
            failed.why =
                refusedServer ? slot.http->ErrorText() : whyNotStored(slot, error, refusal);
            // A file that could not be written is no fault of the server's page.
            failed.pageFault = !refusedServer &&
                               causeOf(error, PageAnswer::of(*slot.http)) == FailureCause::Page &&
                               !slot.sink.failed();
            failed.canRetry = slot.sink.isOpen() && !refusedServer;
            reports_.requestFailed(std::move(failed));
        }
    });
}

// Why the last answer of a slot did not become its page; refusal: what the answer check said.
QString TSingleDownloadWorker::whyNotStored(const Slot& slot, quint16 error,
                                            const QString& refusal) const {
    if (slot.http->StatusCode() == 0)
        return QStringLiteral("服务器没有回答");
    if (!refusal.isEmpty())
        return refusal;
    if (slot.sink.failed())
        return slot.sink.errorString();
    if (error == THttpCli::ErrorTooLarge)
        return Rc::ui(Rc::FailTooLarge()).arg(job_->settings().MaxPageBytes);
    if (slot.http->StatusCode() != 200)
        return Rc::ui(Rc::FailServerStatus()).arg(slot.http->StatusCode());
    if (error != THttpCli::ErrorNone)
        return Rc::ui(Rc::FailResponseCut());
    return QStringLiteral("页面未能写入");
}

void TSingleDownloadWorker::store(Slot& slot) {
    const qsizetype page = slot.page;
    const qint64 bytes = slot.http->ReceivedBytes();
    // Recorded before the page takes its name, while the answer's headers are at hand: a page
    // under its name has its line, unless the program is killed before the line's batch is
    // written (the page is then "not recorded").
    if (job_->recording())
        record(slot);
    const QString received = std::move(slot.tmp);
    slot.http->setReceiveStream(nullptr);
    slot.sink.close();
    // The connection asks for its next page before this one is renamed: a server that takes
    // its time answers meanwhile. This page is stored whatever becomes of the next.
    const bool held = job_->hostHeld.load(std::memory_order_relaxed);
    try {
        startPage(slot, job_->takePage(), !held);
    } catch (const std::exception&) {
        rename(received, page, bytes);
        throw;
    }
    if (held && slot.page >= 0 && reports_.held)
        reports_.held(slot.index);
    rename(received, page, bytes);
}

void TSingleDownloadWorker::record(const Slot& slot) {
    const PageFingerprint::Text fingerprint = slot.sink.fingerprintText();
    job_->pageRecorded(bookmanifest::PageEntry{
        QStringView(job_->path(slot.page)).right(bookinfo::PageNameLength), slot.sink.length(),
        QByteArrayView(fingerprint.data(), qsizetype(fingerprint.size())), slot.validators.etag,
        slot.validators.lastModified});
}

void TSingleDownloadWorker::rename(const QString& received, qsizetype page, qint64 bytes) {
    // Replaces a page stored meanwhile, or a link under the page's name, never its target.
    QString failed;
    if (!platform::NewFile::moveOver(received, job_->path(page), failed)) {
        // The page is not in the folder: the book must not be reported complete.
        QFile::remove(received);
        job_->postEnd(dlError, pageFailure(job_->address(page), failed));
        return;
    }
    if (job_->hostFailing.load(std::memory_order_relaxed) && reports_.hostAnswers)
        reports_.hostAnswers();
    job_->pageStored(bytes);
}

void TSingleDownloadWorker::sendAgain(std::size_t index) {
    Slot* slot = slotAt(index);
    if (!slot || !slot->sink.isOpen())
        return;
    guarded([&] {
        try {
            // The retry starts the page from an empty file, whatever the failed attempt wrote.
            if (!slot->sink.restart())
                throw qvt::Error(slot->sink.errorString());
            slot->http->setReceiveStream(&slot->sink);
            slot->http->GetASync();
        } catch (const std::exception& failure) {
            failPage(slot->page, qvt::messageOf(failure));
            throw;
        }
    });
}

void TSingleDownloadWorker::drop(std::size_t index, const QString& why) {
    Slot* slot = slotAt(index);
    if (!slot || slot->page < 0)
        return;
    // What a refused answer left must not stay on disk, however much it was.
    if (slot->sink.isOpen()) {
        slot->http->setReceiveStream(nullptr);
        slot->sink.close();
        QFile::remove(slot->tmp);
    }
    failPage(slot->page, why);
}

void TSingleDownloadWorker::failPage(qsizetype page, const QString& why) {
    QFile::remove(job_->path(page));
    job_->postEnd(dlError, pageFailure(job_->address(page), why));
}

void TSingleDownloadWorker::stop() {
    // Detached before the abort, so no report of a released connection comes.
    for (const auto& slot : slots_) {
        disconnect(slot->http.get(), nullptr, this, nullptr);
        slot->http->Abort();
    }
    slots_.clear();
    reports_ = {};
    job_.reset();
}
