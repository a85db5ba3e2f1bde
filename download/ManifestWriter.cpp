/*
 * Keeps a book folder's manifest both as content_ in memory and as an open file that new page
 * lines are appended to. open writes a compacted whole, record appends a line per page in batches,
 * and flush writes the rest. compact rewrites the whole only when a page repeats or appends have
 * stopped. Each public method holds mutex_ throughout.
 */
#include "download/ManifestWriter.h"

#include "download/BookFolderFiles.h"
#include "platform/Error.h"

#include <QDir>
#include <QFileInfo>

#include <xxhash.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

using bookmanifest::PageRecord;

namespace {

// Short writes are resumed where they stopped; a write of zero or fewer bytes ends the loop as a
// failure.
bool writeAll(QFile& file, QByteArrayView bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = file.write(bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// Hashes the name's UTF-16 code units, for the sorted lookup in writtenNames_.
quint64 nameHash(QStringView name) {
    return XXH3_64bits(name.utf16(), std::size_t(name.size()) * sizeof(char16_t));
}

} // namespace

ManifestWriter::ManifestWriter(QString folder)
    : folder_(std::move(folder)) {}

ManifestWriter::~ManifestWriter() {
    flush();
}

void ManifestWriter::open() {
    const std::lock_guard lock(mutex_);
    const bookmanifest::Loaded loaded = bookmanifest::load(folder_);
    if (loaded.status == bookmanifest::Loaded::Status::Unusable)
        bookfiles::setAside(QDir(folder_).filePath(bookmanifest::FileName));
    // Afterwards file_ holds the fresh file, so record can append to it.
    writeWhole(loaded.content.pages);
}

void ManifestWriter::record(const bookmanifest::PageEntry& page) {
    const std::lock_guard lock(mutex_);
    // content_ keeps every line; the bytes past written_ have not reached the file yet.
    bookmanifest::appendEntryLine(content_, page);
    // Two names alike in hash only cost a rewrite that was not needed, never a lost line.
    if (!writtenNames_.empty() && !recordedAgain_ &&
        std::binary_search(writtenNames_.cbegin(), writtenNames_.cend(), nameHash(page.name)))
        recordedAgain_ = true;
    // With file_ null after a failed append, lines only gather in content_ until a whole rewrite.
    if (file_ && content_.size() - written_ >= BatchBytes)
        writePending();
}

void ManifestWriter::flush() {
    const std::lock_guard lock(mutex_);
    // The destructor calls this too, so pending lines are written when the writer is destroyed.
    if (file_ && written_ < content_.size())
        writePending();
}

void ManifestWriter::writePending() {
    if (writeAll(*file_, QByteArrayView(content_).sliced(written_))) {
        written_ = content_.size();
        return;
    }
    // A cut line would pass for damage: take it back, and append nothing more. The lines stay
    // in content_ for a compaction to write whole.
    file_->resize(written_);
    file_.reset();
}

void ManifestWriter::compact() {
    const std::lock_guard lock(mutex_);
    // With appends working and no page written twice, the file already equals content_, and
    // writing what is pending is enough.
    if (file_ && !recordedAgain_) {
        if (written_ < content_.size())
            writePending();
        if (file_)
            return;
    }
    // Parsing content_ folds each page's lines into one record before the rewrite.
    writeWhole(bookmanifest::parse(content_).pages);
}

void ManifestWriter::writeWhole(const QHash<QString, PageRecord>& pages) {
    // Should the whole file fail, the appended lines still record every page.
    if (file_ && written_ < content_.size())
        writePending();
    file_.reset();
    // The whole goes to a ".new" file, which is renamed over the manifest only after it has been
    // written and flushed.
    const QString path = QDir(folder_).filePath(bookmanifest::FileName);
    const QString fresh = path + QStringLiteral(".new");
    std::unique_ptr<QFile> file = bookfiles::createFresh(fresh, QIODevice::Unbuffered);
    QByteArray bytes = bookmanifest::compacted(pages);
    std::error_code failed;
    if (writeAll(*file, bytes) && file->flush())
        std::filesystem::rename(QFileInfo(fresh).filesystemFilePath(),
                                QFileInfo(path).filesystemFilePath(), failed);
    else
        failed = std::make_error_code(std::errc::io_error);
    // file_ is already null here, so after the throw records only gather in content_.
    if (failed) {
        file.reset();
        bookfiles::removeEntry(fresh);
        throw qvt::Error(
            QStringLiteral("无法写入 %1：%2")
                .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(failed.message())),
            "EWriteError");
    }
    // The open file is now the manifest: appends go to it, never through a name.
    file_ = std::move(file);
    content_ = std::move(bytes);
    written_ = content_.size();
    writtenNames_.clear();
    writtenNames_.reserve(std::size_t(pages.size()));
    // Sorted so that record can find a name with binary_search.
    for (auto page = pages.cbegin(); page != pages.cend(); ++page)
        writtenNames_.push_back(nameHash(page.key()));
    std::sort(writtenNames_.begin(), writtenNames_.end());
    recordedAgain_ = false;
}
