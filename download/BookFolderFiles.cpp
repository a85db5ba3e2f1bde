/*
 * Every operation inspects entries with std::filesystem::symlink_status and moves them with
 * std::filesystem::rename, both of which act on a link itself, so nothing here follows a link.
 * createFresh and openFresh rest on removeEntry followed by an exclusive open, and setAside and
 * writeWhole end in a rename. Failures surface as qvt::Error, with the path shown in native
 * separators.
 */
#include "download/BookFolderFiles.h"

#include "platform/Error.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace bookfiles {

namespace {

namespace fs = std::filesystem;

fs::path fsPath(const QString& path) {
    return QFileInfo(path).filesystemFilePath();
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

bool isRegularFile(const QString& path) {
    std::error_code failed;
    // A failed status call reports file_type::none, so any error reads as no regular file.
    return fs::symlink_status(fsPath(path), failed).type() == fs::file_type::regular;
}

bool removeEntry(const QString& path) {
    std::error_code failed;
    fs::remove(fsPath(path), failed);
    // Removing an absent entry is no error, so the second status call decides; an error there
    // yields file_type::none, hence false.
    return !failed && fs::symlink_status(fsPath(path), failed).type() == fs::file_type::not_found;
}

std::unique_ptr<QFile> createFresh(const QString& path, QIODevice::OpenMode extraMode) {
    auto file = std::make_unique<QFile>(path);
    openFresh(*file, extraMode);
    return file;
}

void openFresh(QFile& file, QIODevice::OpenMode extraMode) {
    const QString path = file.fileName();
    // NewOnly fails if anything was put back under the name between the removal and the open.
    if (!removeEntry(path) || !file.open(QIODevice::NewOnly | extraMode))
        throw qvt::Error(QStringLiteral("无法建立 %1：%2").arg(shown(path), file.errorString()),
                         "EFCreateError");
}

QString setAside(const QString& path) {
    std::error_code failed;
    // Tries path.damaged, then path.damaged.2, and so on up to path.damaged.1000, skipping any
    // name where an entry or a status error stands; when all 1000 are taken it throws below.
    for (int number = 1; number <= 1000; ++number) {
        const QString aside = path + QStringLiteral(".damaged") +
                              (number == 1 ? QString() : QStringLiteral(".%1").arg(number));
        if (fs::symlink_status(fsPath(aside), failed).type() != fs::file_type::not_found)
            continue;
        fs::rename(fsPath(path), fsPath(aside), failed);
        if (failed)
            throw qvt::Error(QStringLiteral("无法移开 %1：%2")
                                 .arg(shown(path), QString::fromLocal8Bit(failed.message())),
                             "EWriteError");
        return aside;
    }
    throw qvt::Error(QStringLiteral("无法移开 %1").arg(shown(path)), "EWriteError");
}

void writeWhole(const QString& path, const QByteArray& content) {
    // Neither QSaveFile nor a buffered QFile notices every short write (a full disk): each
    // write is checked here, and only a file of the whole length is renamed into place.
    const QString part = path + QStringLiteral(".part");
    const std::unique_ptr<QFile> file = createFresh(part, QIODevice::Unbuffered);
    qint64 done = 0;
    while (done < content.size()) {
        const qint64 written = file->write(content.constData() + done, content.size() - done);
        if (written <= 0)
            break;
        done += written;
    }
    const QString reason = file->errorString();
    file->close();
    std::error_code failed;
    // Three tests: every byte accepted, no error left after close, and the size on disk equal to
    // the content's. For 10 bytes written as 6 and then 0, done is 6 and the io_error branch is
    // taken.
    if (done == content.size() && file->error() == QFileDevice::NoError &&
        QFileInfo(part).size() == content.size())
        fs::rename(fsPath(part), fsPath(path), failed); // replaces a link, never follows it
    else
        failed = std::make_error_code(std::errc::io_error);
    if (failed) {
        QFile::remove(part);
        // A short write reports the write's own error string; otherwise the rename's or the
        // io_error's message.
        throw qvt::Error(QStringLiteral("无法写入 %1：%2")
                             .arg(shown(path), done < content.size()
                                                   ? reason
                                                   : QString::fromLocal8Bit(failed.message())),
                         "EWriteError");
    }
}

std::optional<QByteArray> readRegular(const QString& path, qint64 maxBytes) {
    if (!isRegularFile(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes)
        return std::nullopt;
    // Read what the file holds, not what it may hold: a read of maxBytes allocates all of it,
    // 64 MB for a manifest of a few kilobytes. A file grown since is read on to the bound.
    QByteArray content = file.read(file.size() + 1);
    while (content.size() <= maxBytes && file.error() == QFileDevice::NoError) {
        // Chunks of at most 64 KiB, never past maxBytes + 1 in total, so a file beyond the bound
        // stops exactly one byte over and is refused below.
        const QByteArray more = file.read(std::min<qint64>(maxBytes + 1 - content.size(), 1 << 16));
        if (more.isEmpty())
            break;
        content += more;
    }
    if (file.error() != QFileDevice::NoError || content.size() > maxBytes)
        return std::nullopt;
    return content;
}

} // namespace bookfiles
