#include "download/BookVerifier.h"

#include "download/BookFolderFiles.h"
#include "download/BookFolderLock.h"
#include "download/BookFolderName.h"
#include "download/BookInfo.h"
#include "download/ManifestWriter.h"
#include "download/PageFingerprint.h"
#include "platform/Error.h"
#include "platform/FolderEntries.h"
#include "platform/ReadFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <memory>
#include <utility>

namespace {

constexpr qint64 MaxBookInfoBytes = 1024 * 1024;
constexpr qint64 ReadChunk = 1024 * 1024;

enum class Entry { File, Other };

// Every entry of the folder in one pass, by name; a link is never a file here.
QHash<QString, Entry> entriesOf(const QString& folder) {
    QHash<QString, Entry> entries;
    platform::forEachEntry(folder, [&entries](const QString& name, bool regularFile) {
        entries.insert(name, regularFile ? Entry::File : Entry::Other);
    });
    return entries;
}

struct Reading {
    qint64 size = 0;
    PageFingerprint::Text fingerprint{};
    bool readable = false;
};

// A page that fits the buffer (every page of a scanned book) is read in one go and hashed in
// one call; a larger one piece by piece.
Reading readPage(const QString& path, QByteArray& buffer, PageFingerprint& streamed) {
    Reading reading;
    platform::ReadFile file;
    if (!file.open(path))
        return reading;
    bool streaming = false;
    for (;;) {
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

} // namespace

bool BookVerdict::whole() const {
    return !interrupted && missing.isEmpty() && changed.isEmpty() && cut.isEmpty() &&
           extra.isEmpty() && bookInfoProblem.isEmpty() && damagedLines == 0 &&
           manifest != bookmanifest::Loaded::Status::Unusable;
}

BookVerifier::BookVerifier(QString folder)
    : folder_(std::move(folder)) {}

BookVerdict BookVerifier::run(bool setAsideDamage) {
    if (!QFileInfo(folder_).isDir())
        throw qvt::Error(QStringLiteral("%1 不是书籍文件夹").arg(QDir::toNativeSeparators(folder_)),
                         "EInOutError");
    const BookFolderLock lock(folder_);
    BookVerdict verdict;
    check(verdict);
    if (setAsideDamage && !verdict.interrupted)
        setAside(verdict);
    return verdict;
}

void BookVerifier::check(BookVerdict& verdict) {
    const QDir dir(folder_);
    if (const auto record =
            bookfiles::readRegular(dir.filePath(bookfolder::RecordFileName), 64 * 1024))
        verdict.address = QString::fromUtf8(record->trimmed());

    const bookmanifest::Loaded manifest = bookmanifest::load(folder_);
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
        names.sort();
    }
    verdict.pages = quint32(names.size());

    const QHash<QString, Entry> entries = entriesOf(folder_);
    QByteArray buffer(ReadChunk, Qt::Uninitialized);
    PageFingerprint fingerprint;
    const QString folderPrefix = folder_ + QLatin1Char('/');
    quint32 checked = 0;
    for (const QString& name : std::as_const(names)) {
        const auto entry = entries.constFind(name);
        const auto record = recorded.constFind(name);
        if (entry == entries.cend()) {
            verdict.missing.append(name);
        } else if (*entry != Entry::File) {
            verdict.changed.append(name);
        } else if (record == recorded.cend()) {
            verdict.notRecorded.append(name);
        } else {
            const Reading reading = readPage(folderPrefix + name, buffer, fingerprint);
            if (!reading.readable)
                verdict.changed.append(name);
            else if (reading.size < record->size)
                verdict.cut.append(name);
            else if (reading.size != record->size ||
                     QByteArrayView(reading.fingerprint.data(),
                                    qsizetype(reading.fingerprint.size())) != record->fingerprint)
                verdict.changed.append(name);
            else
                ++verdict.intact;
        }
        ++checked;
        if (progress_)
            progress_(checked, verdict.pages);
        if (stop_ && stop_()) {
            verdict.interrupted = checked < verdict.pages;
            if (verdict.interrupted)
                return;
        }
    }

    const QSet<QString> listed(names.cbegin(), names.cend());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (it.key().endsWith(QStringLiteral(".qvt"), Qt::CaseInsensitive) &&
            !listed.contains(it.key()))
            verdict.extra.append(it.key());
    }
    verdict.extra.sort();
}

void BookVerifier::setAside(BookVerdict& verdict) {
    const QDir dir(folder_);
    for (const QStringList* names : {&verdict.changed, &verdict.cut, &verdict.extra}) {
        for (const QString& name : *names)
            verdict.setAside.append(QFileInfo(bookfiles::setAside(dir.filePath(name))).fileName());
    }
    // Sets an unusable manifest aside and drops the lines that fail their checksum.
    if (verdict.manifest == bookmanifest::Loaded::Status::Unusable || verdict.damagedLines > 0)
        ManifestWriter(folder_).open();
}
