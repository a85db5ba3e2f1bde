#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>

// Files inside a book folder, where no link is ever followed: a stale or planted link under a
// page's, a ".tmp"'s or bookinfo.txt's name would otherwise send a write outside the
// destination, or pass a file elsewhere off as the book's. The book folder itself may be a link.
namespace bookfiles {

// A regular file stands under path; a link does not count, even to a regular file.
bool isRegularFile(const QString& path);

// Removes whatever entry stands at path: a link itself, never its target. True when nothing
// stands there afterwards.
bool removeEntry(const QString& path);

// A new, empty file at path, whatever stood there, opened for writing with extraMode; created
// exclusively, so no link planted meanwhile is followed. Throws qvt::Error.
std::unique_ptr<QFile> createFresh(const QString& path,
                                   QIODevice::OpenMode extraMode = QIODevice::NotOpen);
// As createFresh, into a file object of the caller's, named by its fileName().
void openFresh(QFile& file, QIODevice::OpenMode extraMode = QIODevice::NotOpen);

// Moves whatever entry stands at path (a link itself, never its target) aside to path +
// ".damaged", or ".damaged.2" and on when that is taken, so nothing of the user's is lost.
// Returns the new path. Throws qvt::Error.
QString setAside(const QString& path);

// Stores content as the whole file at path: written beside it (path + ".part"), every write
// checked, then renamed over whatever stood at path. On failure nothing is left under path nor
// beside it. Throws qvt::Error.
void writeWhole(const QString& path, const QByteArray& content);

// The content of the regular file at path; nullopt when there is none (a link included), it
// cannot be read or it is larger than maxBytes.
std::optional<QByteArray> readRegular(const QString& path, qint64 maxBytes);

} // namespace bookfiles
