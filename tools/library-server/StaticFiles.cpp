/*
 * Serves files of the library folder by request path. get first looks in a memory cache keyed by
 * the encoded path. Otherwise it checks the path with relativePathOf, resolves it to a canonical
 * file that must lie under the canonical root, reads it and caches it while the size limits allow.
 * Entries are never dropped, so the cache only grows.
 */
#include "tools/library-server/StaticFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace library {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Stricter than Qt's decoding: a "%" without two hex digits after it makes the whole path
// malformed. Example: "/a%20b" gives "/a b", while "/a%2" gives nothing.
std::optional<QByteArray> percentDecoded(QByteArrayView text) {
    QByteArray decoded;
    decoded.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded.append(text[i]);
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return decoded;
}

QByteArray contentTypeOf(const QString& path) {
    // The suffix is compared in lower case, so "P1.PNG" is served as image/png.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("txt"))
        return "text/plain; charset=GB2312";
    if (suffix == QLatin1String("tsv"))
        return "text/tab-separated-values; charset=utf-8";
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    return "application/octet-stream";
}

HttpResponse notFound() {
    return {404, "text/plain", "Not found.\n", false};
}

} // namespace

StaticFiles::StaticFiles(const QString& root)
    : m_root(QDir(root).absolutePath())
    , m_canonicalRoot(QFileInfo(root).canonicalFilePath()) {
    // The trailing "/" keeps a sibling folder such as "/srv/lib2" from passing the prefix test for
    // the root "/srv/lib".
    if (!m_canonicalRoot.isEmpty() && !m_canonicalRoot.endsWith(QLatin1Char('/')))
        m_canonicalRoot += QLatin1Char('/');
}

std::optional<QString> StaticFiles::relativePathOf(QByteArrayView encodedPath) {
    if (!encodedPath.startsWith('/'))
        return std::nullopt;
    const auto decoded = percentDecoded(encodedPath);
    if (!decoded || decoded->contains('\\') || decoded->contains('\0'))
        return std::nullopt;
    QStringList segments;
    for (const QByteArray& segment : decoded->split('/')) {
        // Decoding comes before this check, so "%2e%2e" is refused just like "..".
        if (segment == "." || segment == "..")
            return std::nullopt;
        // Empty segments are dropped, so "//books///a.png" gives "books/a.png" and "/" gives an
        // empty path, which is answered 404.
        if (!segment.isEmpty())
            segments.append(QString::fromUtf8(segment));
    }
    return segments.join(QLatin1Char('/'));
}

HttpResponse StaticFiles::get(const QByteArray& path) {
    // Hits are answered without touching disk; the key is the path as encoded, so two spellings of
    // one file are cached apart.
    if (const auto cached = m_cache.constFind(path); cached != m_cache.cend())
        return {200, cached->contentType, cached->body, false};

    const auto relative = relativePathOf(path);
    if (!relative)
        return {400, "text/plain", "The path is malformed or leaves the library.\n", false};
    if (relative->isEmpty() || m_canonicalRoot.isEmpty())
        return notFound();
    const QFileInfo info(m_root + QLatin1Char('/') + *relative);
    // A symbolic link inside the library may point anywhere; only what really lies below the
    // library folder is served.
    const QString canonical = info.canonicalFilePath();
    if (!info.isFile() || !canonical.startsWith(m_canonicalRoot))
        return notFound();
    QFile file(canonical);
    if (!file.open(QIODevice::ReadOnly))
        return notFound();
    File found{contentTypeOf(canonical), file.readAll()};
    if (file.error() != QFileDevice::NoError)
        return {500, "text/plain", "The file cannot be read.\n", false};
    const qint64 size = found.body.size();
    // Only files of at most 1 MiB are cached, and only while the total stays within 256 MiB; after
    // that, other files are read from disk on every request.
    if (size <= maxCachedFile && m_cachedBytes + size <= maxCachedTotal) {
        m_cachedBytes += size;
        m_cache.insert(path, found);
    }
    return {200, found.contentType, found.body, false};
}

} // namespace library
