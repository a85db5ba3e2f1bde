#pragma once

#include "tools/library-server/HttpMessage.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

namespace library {

// The files of the library folder, answered by request path. Files are read once and then kept
// in memory up to a total size, so a page asked for again costs no file access; a file changed
// on disk while the server runs is therefore served as it was first read.
class StaticFiles final {
public:
    explicit StaticFiles(const QString& root);

    // path is the request target without its query, still percent-encoded. Answers 400 for a
    // path that is malformed or would leave the library folder, 404 for what is missing.
    HttpResponse get(const QByteArray& path);

    // The path below the library folder that an encoded request path names, or nothing when it
    // is not an absolute path, is wrongly encoded, or holds a "." or ".." segment, a backslash
    // or a NUL once decoded.
    static std::optional<QString> relativePathOf(QByteArrayView encodedPath);

    static constexpr qint64 maxCachedFile = 1024 * 1024;
    static constexpr qint64 maxCachedTotal = 256 * 1024 * 1024;

private:
    struct File {
        QByteArray contentType;
        QByteArray body;
    };

    QString m_root;
    QString m_canonicalRoot; // ends with "/"; empty when the folder does not exist
    QHash<QByteArray, File> m_cache;
    qint64 m_cachedBytes = 0;
};

} // namespace library
