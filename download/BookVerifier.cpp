/*
 * Checks a book folder's pages against its manifest. check takes the page names from bookinfo.txt,
 * or from the manifest when bookinfo.txt gives none, and sorts each name by one listing of the
 * folder into missing, not a file, not recorded or to be read. checkPages then reads those last
 * pages and compares each one's size and fingerprint with its record. The reading runs on the
 * calling thread and, in a big book, on a helper thread as well. Both take pages from one atomic
 * counter and write only their own indexes of found. run holds the folder's lock throughout and
 * calls setAside only after a check that was not interrupted.
 */
#include "download/BookVerifier.h"

#include "download/BookFolderFiles.h"
#include "download/BookFolderLock.h"
#include "download/BookFolderName.h"
#include "download/BookInfo.h"
#include "download/ManifestWriter.h"
#include "download/PageFingerprint.h"
#include "platform/Error.h"
#include "platform/FolderEntries.h"
#include "platform/OpenFolder.h"
#include "platform/ReadFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The size limit handed to readRegular for bookinfo.txt.
constexpr qint64 MaxBookInfoBytes = 1024 * 1024;
// The size of each reading thread's buffer. A page shorter than this is hashed in one call; one of
// this size or more is streamed.
constexpr qint64 ReadChunk = 1024 * 1024;
// Pages to read before a second thread pays for its start.
constexpr std::size_t ParallelFrom = 64;

// A regular file, or anything else: a folder or a link counts as Other.
enum class Entry { File, Other };

// Every entry of the folder in one pass, by name; a link is never a file here.
QHash<QString, Entry> entriesOf(const QString& folder) {
    QHash<QString, Entry> entries;
    platform::forEachEntry(folder, [&entries](const QString& name, bool regularFile) {
        entries.insert(name, regularFile ? Entry::File : Entry::Other);
    });
    return entries;
}

// What readPage learned. While readable is false, size and fingerprint mean nothing.
struct Reading {
    qint64 size = 0;
    PageFingerprint::Text fingerprint{};
    bool readable = false;
};

// A page that fits the buffer (every page of a scanned book) is read in one go and hashed in
// one call; a larger one piece by piece.
Reading readPage(const platform::OpenFolder& folder, const QString& name, QByteArray& buffer,
                 PageFingerprint& streamed) {
    // The reading starts out unreadable, so each early return reports a failure.
    Reading reading;
    platform::ReadFile file;
    if (!file.open(folder, name))
        return reading;
    // While false, reads are appended at reading.size. Once the buffer is full it turns true, and
    // from then on each read overwrites the buffer from its start and goes straight into streamed.
    bool streaming = false;
    for (;;) {
        // Example: with a 1 MiB buffer and 300 KiB read so far, the read gets 724 KiB of room at
        // offset 300 KiB. Once streaming, it gets the whole buffer at offset 0.
        const qint64 room = buffer.size() - (streaming ? 0 : reading.size);
        char* const into = buffer.data() + (streaming ? 0 : reading.size);
        const qint64 got = file.read(into, room);
        if (got < 0)
            return reading;
        if (got == 0)
            break;
        if (streaming)
            streamed.add(QByteArrayView(into, got));
        reading.size += got;
        // The buffer has just filled. reset clears what an earlier page left in the shared hasher,
        // and the buffer becomes the first piece. A page of exactly ReadChunk bytes takes this
        // path, and its next read returns 0.
        if (!streaming && reading.size == buffer.size()) {
            streaming = true;
            streamed.reset();
            streamed.add(QByteArrayView(buffer.constData(), reading.size));
        }
    }
    reading.fingerprint =
        streaming ? streamed.text()
                  : PageFingerprint::textOf(QByteArrayView(buffer.constData(), reading.size));
    reading.readable = true;
    return reading;
}

// What a check found for each page of the book, by its index.
enum class Found : quint8 { Unread, Missing, Changed, Cut, NotRecorded, Intact };

// The pages a check reads: names[toRead[i]], recorded as records[toRead[i]].
struct PageSet {
    const platform::OpenFolder& folder;
    const QStringList& names;
    const std::vector<qsizetype>& toRead;
    const std::vector<const bookmanifest::PageRecord*>& records;
};

// Reads and compares every page of pages into found, a second thread taking half of them in a
// big book. afterPage(pages read so far) is called on this thread only, after each page it
// reads and once at the end; false stops both threads after the pages they hold.
void checkPages(const PageSet& pages, std::vector<Found>& found,
                const std::function<bool(std::size_t read)>& afterPage) {
    // next hands out positions in toRead, and each position goes to exactly one thread. read
    // counts the pages both threads have finished. stopping ends both loops before their next
    // page.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> read{0};
    std::atomic<bool> stopping{false};
    const auto readPages = [&](bool reporting) {
        // Each thread has its own buffer and hasher. found is written at distinct indexes only, so
        // the threads share nothing else.
        QByteArray buffer(ReadChunk, Qt::Uninitialized);
        PageFingerprint fingerprint;
        while (!stopping.load(std::memory_order_relaxed)) {
            const std::size_t taken = next.fetch_add(1, std::memory_order_relaxed);
            if (taken >= pages.toRead.size())
                return;
            const auto index = std::size_t(pages.toRead[taken]);
            const bookmanifest::PageRecord& record = *pages.records[index];
            const Reading reading =
                readPage(pages.folder, pages.names[qsizetype(index)], buffer, fingerprint);
            // A short page is Cut even when its bytes differ as well; a longer one is Changed.
            // Example: with a recorded size of 1000, a read of 900 bytes gives Cut and one of 1100
            // gives Changed. An equal size gives Changed only if the fingerprint differs.
            if (!reading.readable)
                found[index] = Found::Changed;
            else if (reading.size < record.size)
                found[index] = Found::Cut;
            else if (reading.size != record.size ||
                     QByteArrayView(reading.fingerprint.data(),
                                    qsizetype(reading.fingerprint.size())) != record.fingerprint)
                found[index] = Found::Changed;
            else
                found[index] = Found::Intact;
            // done includes the pages the helper has finished, so the progress figure covers both
            // threads.
            const std::size_t done = read.fetch_add(1, std::memory_order_acq_rel) + 1;
            // Only the calling thread passes reporting, so afterPage never runs on the helper.
            if (reporting && !afterPage(done))
                stopping.store(true, std::memory_order_relaxed);
        }
    };
    std::thread helper;
    std::exception_ptr helperFailed;
    // hardware_concurrency returns 0 when it cannot tell, and then no helper starts.
    if (pages.toRead.size() >= ParallelFrom && std::thread::hardware_concurrency() >= 2) {
        helper = std::thread([&] {
            try {
                readPages(false);
            } catch (...) {
                // The helper's exception is kept and rethrown on the calling thread after the
                // join. Setting stopping ends the calling thread's loop as well.
                helperFailed = std::current_exception();
                stopping = true;
            }
        });
    }
    try {
        readPages(true);
    } catch (...) {
        // The helper is stopped and joined before the rethrow, because destroying a joinable
        // std::thread calls std::terminate.
        stopping = true;
        if (helper.joinable())
            helper.join();
        throw;
    }
    if (helper.joinable())
        helper.join();
    if (helperFailed)
        std::rethrow_exception(helperFailed);
    // A last report after the join carries the count of both threads. Its return value no longer
    // matters.
    afterPage(read.load(std::memory_order_acquire));
}

} // namespace

// Pages not recorded and an absent manifest do not count against a whole book. An interrupted
// check is never whole.
bool BookVerdict::whole() const {
    return !interrupted && missing.isEmpty() && changed.isEmpty() && cut.isEmpty() &&
           extra.isEmpty() && bookInfoProblem.isEmpty() && damagedLines == 0 &&
           manifest != bookmanifest::Loaded::Status::Unusable;
}

BookVerifier::BookVerifier(QString folder)
    : folder_(std::move(folder)) {}

// The lock lives until the return, so setAside also runs while the folder is locked.
BookVerdict BookVerifier::run(bool setAsideDamage) {
    if (!QFileInfo(folder_).isDir())
        throw qvt::Error(QStringLiteral("%1 不是书籍文件夹").arg(QDir::toNativeSeparators(folder_)),
                         "EInOutError");
    const BookFolderLock lock(folder_);
    BookVerdict verdict;
    check(verdict);
    // An interrupted check leaves its lists partial, so nothing is set aside after one.
    if (setAsideDamage && !verdict.interrupted)
        setAside(verdict);
    return verdict;
}

void BookVerifier::check(BookVerdict& verdict) {
    const QDir dir(folder_);
    // The .qvtbook record is read up to 64 KiB. If it is absent or cannot be read, the address
    // stays empty.
    if (const auto record =
            bookfiles::readRegular(dir.filePath(bookfolder::RecordFileName), 64 * 1024))
        verdict.address = QString::fromUtf8(record->trimmed());

    // Dropped: the comparison uses only sizes and fingerprints.
    const bookmanifest::Loaded manifest =
        bookmanifest::load(folder_, bookmanifest::Validators::Dropped);
    verdict.manifest = manifest.status;
    verdict.manifestProblem = manifest.problem;
    verdict.damagedLines = manifest.content.damagedLines;
    const QHash<QString, bookmanifest::PageRecord>& recorded = manifest.content.pages;

    QStringList names;
    const auto bookInfo =
        bookfiles::readRegular(dir.filePath(QStringLiteral("bookinfo.txt")), MaxBookInfoBytes);
    const QList<QByteArray> lines =
        bookInfo ? bookinfo::splitLines(*bookInfo) : QList<QByteArray>();
    if (!bookInfo) {
        verdict.bookInfoProblem = QStringLiteral("bookinfo.txt is missing or cannot be read");
    } else if (!bookinfo::readsAsDescription(lines)) {
        verdict.bookInfoProblem = QStringLiteral("bookinfo.txt lists no pages");
    } else {
        try {
            names = bookinfo::pageList(QString(), lines);
        } catch (const std::exception& failure) {
            verdict.bookInfoProblem = qvt::messageOf(failure);
        }
    }
    if (!verdict.bookInfoProblem.isEmpty()) {
        // The pages the manifest knows are still worth checking.
        names = recorded.keys();
        // The hash's keys come in no order, so they are sorted into name order.
        names.sort();
    }
    // When bookinfo.txt failed, this counts the manifest's pages instead.
    verdict.pages = quint32(names.size());

    // One listing of the folder, so the lookups below touch the disk no more.
    const QHash<QString, Entry> entries = entriesOf(folder_);
    // What each page turned out to be, in the book's order.
    std::vector<Found> found(std::size_t(names.size()), Found::Unread);
    std::vector<qsizetype> toRead;
    toRead.reserve(std::size_t(names.size()));
    std::vector<const bookmanifest::PageRecord*> records(std::size_t(names.size()), nullptr);
    // Example: a listed name with no entry is Missing, and a folder of that name is Changed. A
    // file with no manifest line is NotRecorded; any other file is queued for reading.
    for (qsizetype i = 0; i < names.size(); ++i) {
        const auto entry = entries.constFind(names[i]);
        const auto record = recorded.constFind(names[i]);
        if (entry == entries.cend())
            found[std::size_t(i)] = Found::Missing;
        else if (*entry != Entry::File)
            found[std::size_t(i)] = Found::Changed;
        else if (record == recorded.cend())
            found[std::size_t(i)] = Found::NotRecorded;
        else {
            records[std::size_t(i)] = &*record;
            toRead.push_back(i);
        }
    }

    // Pages settled without reading count as checked from the start. Example: with 100 names, 10
    // missing and 90 to read, report(0) shows 10 of 100.
    const auto notRead = quint32(std::size_t(names.size()) - toRead.size());
    quint32 reported = 0;
    bool stopped = false;
    // After each page read on this thread: false ends the check.
    const auto report = [&](std::size_t read) {
        const quint32 checked = notRead + quint32(read);
        // Progress is reported only when the figure has moved, so the final call after the last
        // page does not repeat it.
        if (progress_ && checked != reported)
            progress_(checked, verdict.pages);
        reported = checked;
        // Once every page is counted, stop_ is no longer asked. Once stopped, the check stays
        // stopped.
        stopped = stopped || (stop_ && checked < verdict.pages && stop_());
        return !stopped;
    };
    // report(0) lets a stop request end the check before the folder is even opened.
    if (report(0)) {
        const platform::OpenFolder folder(folder_);
        checkPages(PageSet{folder, names, toRead, records}, found, report);
    }
    // A stop that comes only after every page was counted does not make the check interrupted.
    verdict.interrupted = stopped && reported < verdict.pages;

    for (qsizetype i = 0; i < names.size(); ++i) {
        switch (found[std::size_t(i)]) {
        case Found::Unread:
            break;
        case Found::Missing:
            verdict.missing.append(names[i]);
            break;
        case Found::Changed:
            verdict.changed.append(names[i]);
            break;
        case Found::Cut:
            verdict.cut.append(names[i]);
            break;
        case Found::NotRecorded:
            verdict.notRecorded.append(names[i]);
            break;
        case Found::Intact:
            ++verdict.intact;
            break;
        }
    }
    // An interrupted check does not look for extra files.
    if (verdict.interrupted)
        return;

    const QSet<QString> listed(names.cbegin(), names.cend());
    // Any entry ending in ".qvt", in any case and whatever its kind, counts as extra unless the
    // book lists its name. Sorting gives the list a stable order.
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it.key().endsWith(QStringLiteral(".qvt"), Qt::CaseInsensitive) &&
            !listed.contains(it.key()))
            verdict.extra.append(it.key());
    }
    verdict.extra.sort();
}

void BookVerifier::setAside(BookVerdict& verdict) {
    const QDir dir(folder_);
    // Missing pages have nothing to rename. The names kept are the file names of the paths
    // bookfiles::setAside returns.
    for (const QStringList* names : {&verdict.changed, &verdict.cut, &verdict.extra}) {
        for (const QString& name : *names)
            verdict.setAside.append(QFileInfo(bookfiles::setAside(dir.filePath(name))).fileName());
    }
    // Sets an unusable manifest aside and drops the lines that fail their checksum.
    if (verdict.manifest == bookmanifest::Loaded::Status::Unusable || verdict.damagedLines > 0)
        ManifestWriter(folder_).open();
}
