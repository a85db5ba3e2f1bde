/*
 * Verifies books in threads, one per book id, kept in checks_, and reports to the queue through
 * calls queued onto this object's thread. Each check ends in end(), either from finish when its
 * thread is done or from yieldTo when the engine wants the folder. end joins the thread before it
 * reads the shared outcome. Serials keep a late finish from ending a newer check of the same book.
 */
#include "download/BookChecks.h"

#include "download/BookVerifier.h"
#include "download/DownloadQueue.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "texts/Rc.h"

#include <QFileInfo>
#include <QThread>

// Written only by the worker, and read only in end after the thread has been joined.
struct BookChecks::Outcome {
    BookVerdict verdict;
    QString failure; // why the check could not run
};

BookChecks::BookChecks(DownloadQueue& queue, QObject* parent)
    : QObject(parent)
    , queue_(queue) {
    // Direct: the check has let go of the folder before the engine asks for it.
    connect(&queue_, &DownloadQueue::folderWanted, this, &BookChecks::yieldTo,
            Qt::DirectConnection);
}

BookChecks::~BookChecks() {
    // All flags are set before any wait, so the threads stop side by side instead of one after
    // another.
    for (auto& [id, check] : checks_)
        check.stop->store(true);
    for (auto& [id, check] : checks_) {
        check.thread->wait();
        delete check.thread;
    }
}

bool BookChecks::canCheck(int row) const {
    // The queue's current row is never checked, and neither is a book that is already being
    // checked or whose folder is not a directory.
    if (row < 0 || row >= queue_.count() || row == queue_.currentRow())
        return false;
    const QueueEntry& entry = queue_.entry(row);
    return (entry.state == Rc::StateCompleted() || entry.state == Rc::StateUncompleted()) &&
           !checks_.contains(entry.id) && QFileInfo(entry.folder).isDir();
}

bool BookChecks::start(int row) {
    if (!canCheck(row))
        return false;
    const QueueEntry& entry = queue_.entry(row);
    const qint32 id = entry.id;
    const QString folder = entry.folder;
    const QString title = platform::toUnicode(entry.caption);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto outcome = std::make_shared<Outcome>();
    // If check 1 of a book ends through yieldTo and check 2 starts, the finish queued with serial
    // 1 no longer matches and is dropped.
    const quint64 serial = ++serials_;
    QThread* thread = QThread::create([this, id, serial, folder, stop, outcome] {
        BookVerifier verifier(folder);
        // Starts at -1 so the first report is posted, even at 0 percent; after that, a report is
        // posted only when the whole percent changes.
        int shown = -1;
        verifier.setProgress([this, id, &shown](quint32 checked, quint32 pages) {
            // A book with no pages counts as done. 37 of 250 gives 3700 / 250 = 14, and the 64-bit
            // product cannot overflow.
            const int percent = pages == 0 ? 100 : int(quint64(checked) * 100 / pages);
            if (percent == shown)
                return;
            shown = percent;
            QMetaObject::invokeMethod(
                this, [this, id, percent] { progress(id, percent); }, Qt::QueuedConnection);
        });
        verifier.setStopRequested([stop] { return stop->load(); });
        try {
            // Sets the damage aside at once: the next download fetches exactly those pages.
            outcome->verdict = verifier.run(true);
        } catch (const std::exception& error) {
            outcome->failure = qvt::messageOf(error);
        }
        QMetaObject::invokeMethod(
            this, [this, id, serial] { finish(id, serial); }, Qt::QueuedConnection);
    });
    // Recorded before the thread starts, so progress and finish can find it by id.
    checks_.emplace(id, Check{thread, stop, outcome, title, serial});
    queue_.showCheck(row, 0, QString());
    thread->start();
    return true;
}

void BookChecks::progress(qint32 id, int percent) {
    if (checks_.contains(id))
        queue_.showCheck(queue_.rowOfBook(id), percent, QString());
}

void BookChecks::finish(qint32 id, quint64 serial) {
    const auto check = checks_.find(id);
    if (check != checks_.end() && check->second.serial == serial)
        end(check, false);
}

// The outcome and title are copied out before erase destroys the record, and bookChecked runs only
// for a check that completed without failure.
void BookChecks::end(std::map<qint32, Check>::iterator check, bool forDownload) {
    const qint32 id = check->first;
    check->second.thread->wait();
    delete check->second.thread;
    const std::shared_ptr<Outcome> outcome = check->second.outcome;
    const QString title = check->second.title;
    checks_.erase(check);
    const BookVerdict& verdict = outcome->verdict;
    QString message;
    if (!outcome->failure.isEmpty())
        message = QStringLiteral("《%1》无法校验：%2").arg(title, outcome->failure);
    else if (verdict.interrupted && forDownload)
        message = QStringLiteral("《%1》的校验已停止：书籍开始下载").arg(title);
    else
        message = summary(title, verdict);
    const int row = queue_.rowOfBook(id);
    queue_.showCheck(row, std::nullopt, message);
    if (outcome->failure.isEmpty() && !verdict.interrupted)
        queue_.bookChecked(row, verdict.whole());
    emit ended(id, message);
}

void BookChecks::yieldTo(const QString& address) {
    // Runs in the thread that emits folderWanted; the next iterator is taken before end erases the
    // current one.
    for (auto check = checks_.begin(); check != checks_.end();) {
        const int row = queue_.rowOfBook(check->first);
        if (row < 0 || QString::fromLatin1(queue_.entry(row).address) != address) {
            ++check;
            continue;
        }
        check->second.stop->store(true);
        const auto next = std::next(check);
        end(check, true);
        check = next;
    }
}

// Interrupted, whole and damaged books get different texts, and the damaged one lists counts and
// extra notes. The count of unrecorded pages is added in every case.
QString BookChecks::summary(const QString& title, const BookVerdict& verdict) {
    QString text;
    if (verdict.interrupted) {
        text = QStringLiteral("《%1》的校验已停止").arg(title);
    } else if (verdict.whole()) {
        text = QStringLiteral("《%1》校验完整：%2 页无误").arg(title).arg(verdict.intact);
    } else {
        text = QStringLiteral("《%1》校验发现损坏：缺少 %2 页，改动 %3 页，截断 %4 页，多余 %5 "
                              "个文件")
                   .arg(title)
                   .arg(verdict.missing.size())
                   .arg(verdict.changed.size())
                   .arg(verdict.cut.size())
                   .arg(verdict.extra.size());
        if (verdict.damagedLines > 0 || verdict.manifest == bookmanifest::Loaded::Status::Unusable)
            text += QStringLiteral("，页面记录已损坏");
        if (!verdict.bookInfoProblem.isEmpty())
            text += QStringLiteral("，bookinfo.txt 不可用");
        if (!verdict.setAside.isEmpty())
            text += QStringLiteral("；损坏的文件已改名为 *.damaged");
        text += QStringLiteral("；开始下载即可修复");
    }
    if (!verdict.notRecorded.isEmpty())
        text += QStringLiteral("（%1 页下载时未记录，无法校验）").arg(verdict.notRecorded.size());
    return text;
}
