#include "download/ManifestWriter.h"

#include "download/BookFolderFiles.h"
#include "platform/Error.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <system_error>
#include <utility>

using bookmanifest::PageRecord;

namespace {

bool writeAll(QFile& file, const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

} // namespace

ManifestWriter::ManifestWriter(QString folder)
    : folder_(std::move(folder)) {}

ManifestWriter::~ManifestWriter() {
    flush();
}

void ManifestWriter::open() {
    const std::lock_guard lock(mutex_);
    bookmanifest::Loaded loaded = bookmanifest::load(folder_);
    if (loaded.status == bookmanifest::Loaded::Status::Unusable)
        bookfiles::setAside(QDir(folder_).filePath(bookmanifest::FileName));
    pages_ = std::move(loaded.content.pages);
    writeWhole();
}

void ManifestWriter::record(const PageRecord& page) {
    const std::lock_guard lock(mutex_);
    pages_.insert(page.name, page);
    if (!file_)
        return;
    bookmanifest::appendEntryLine(pending_, page);
    ++lines_;
    if (pending_.size() >= BatchBytes)
        writePending();
}

void ManifestWriter::flush() {
    const std::lock_guard lock(mutex_);
    if (file_ && !pending_.isEmpty())
        writePending();
}

void ManifestWriter::writePending() {
    const bool whole = writeAll(*file_, pending_);
    // The batch keeps its room for the next one.
    const qsizetype size = pending_.size();
    pending_.resize(0);
    if (whole) {
        written_ += size;
        return;
    }
    // A cut line would pass for damage: take it back, and record nothing more.
    file_->resize(written_);
    file_.reset();
}

void ManifestWriter::compact() {
    const std::lock_guard lock(mutex_);
    // A file that holds each page's line once has nothing to drop.
    if (file_ && lines_ == pages_.size()) {
        if (!pending_.isEmpty())
            writePending();
        if (file_)
            return;
    }
    writeWhole();
}

void ManifestWriter::writeWhole() {
    // Should the whole file fail, the appended lines still record every page.
    if (file_ && !pending_.isEmpty())
        writePending();
    file_.reset();
    pending_.resize(0);
    const QString path = QDir(folder_).filePath(bookmanifest::FileName);
    const QString fresh = path + QStringLiteral(".new");
    std::unique_ptr<QFile> file = bookfiles::createFresh(fresh, QIODevice::Unbuffered);
    const QByteArray bytes = bookmanifest::compacted(pages_);
    std::error_code failed;
    if (writeAll(*file, bytes) && file->flush())
        std::filesystem::rename(QFileInfo(fresh).filesystemFilePath(),
                                QFileInfo(path).filesystemFilePath(), failed);
    else
        failed = std::make_error_code(std::errc::io_error);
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
    written_ = bytes.size();
    lines_ = pages_.size();
}
