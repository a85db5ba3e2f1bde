#include "download/BookManifest.h"

#include "download/BookFolderFiles.h"
#include "download/PageFingerprint.h"

#include <QDir>
#include <QFileInfo>

#include <xxhash.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>

namespace bookmanifest {

namespace {

constexpr char Separator = '\t';
constexpr QByteArrayView Empty("-");

// 16 lower-case hex digits.
void appendHex(QByteArray& out, quint64 value) {
    static constexpr char Digits[] = "0123456789abcdef";
    char hex[16];
    for (int i = 15; i >= 0; --i, value >>= 4)
        hex[i] = Digits[value & 0xf];
    out.append(hex, sizeof hex);
}

QByteArray checksumOf(QByteArrayView bytes) {
    QByteArray hex;
    appendHex(hex, XXH3_64bits(bytes.data(), std::size_t(bytes.size())));
    return hex;
}

// Validators may hold blanks, tabs and anything else a header may: kept percent-encoded, only
// what would break the line's fields (any byte the decoder reads back as it is stays as it is).
void appendEncoded(QByteArray& out, const QByteArray& value) {
    if (value.isEmpty() || value.size() > MaxValidatorBytes) {
        out.append(Empty);
        return;
    }
    // A dash is left as it is by percent-encoding, yet alone it stands for "none".
    if (value == Empty) {
        out.append("%2D");
        return;
    }
    static constexpr char Digits[] = "0123456789ABCDEF";
    // Written in place into room for the longest spelling: no call per byte.
    const qsizetype start = out.size();
    out.resize(start + value.size() * 3);
    char* to = out.data() + start;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7f && byte != '%') {
            *to++ = c;
        } else {
            *to++ = '%';
            *to++ = Digits[byte >> 4];
            *to++ = Digits[byte & 0xf];
        }
    }
    out.resize(to - out.constData());
}

QByteArray decoded(const QByteArray& field) {
    return field == Empty ? QByteArray() : QByteArray::fromPercentEncoding(field);
}

bool isHex(QByteArrayView text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<PageRecord> recordOf(QByteArrayView line) {
    const qsizetype lastSeparator = line.lastIndexOf(Separator);
    if (lastSeparator < 0 ||
        checksumOf(line.first(lastSeparator)) != line.sliced(lastSeparator + 1))
        return std::nullopt;
    const QList<QByteArray> fields = line.first(lastSeparator).toByteArray().split(Separator);
    if (fields.size() != 5)
        return std::nullopt;
    PageRecord record;
    record.name = QString::fromUtf8(fields[0]);
    bool number = false;
    record.size = fields[1].toLongLong(&number);
    if (!number || record.size < 0 || record.name.isEmpty() ||
        fields[2].size() != PageFingerprint::HexLength || !isHex(fields[2]))
        return std::nullopt;
    record.fingerprint = fields[2];
    record.etag = decoded(fields[3]);
    record.lastModified = decoded(fields[4]);
    return record;
}

} // namespace

QByteArray entryLine(const PageRecord& record) {
    QByteArray line;
    appendEntryLine(line, record);
    return line;
}

void appendEntryLine(QByteArray& line, const PageRecord& record) {
    // Built for every page as it is stored, into the batch that takes it.
    const qsizetype start = line.size();
    const qsizetype needed = start + 128 + record.etag.size() * 3 + record.lastModified.size() * 3;
    if (line.capacity() < needed)
        line.reserve(std::max(needed, 2 * line.capacity()));
    line.append(record.name.toUtf8()).append(Separator);
    char digits[24];
    const auto size = std::to_chars(digits, digits + sizeof digits, record.size);
    line.append(digits, size.ptr - digits).append(Separator);
    line.append(record.fingerprint).append(Separator);
    appendEncoded(line, record.etag);
    line.append(Separator);
    appendEncoded(line, record.lastModified);
    const quint64 checksum =
        XXH3_64bits(line.constData() + start, std::size_t(line.size() - start));
    line.append(Separator);
    appendHex(line, checksum);
    line.append('\n');
}

QByteArray header() {
    return QByteArrayLiteral("# qvtdownload pages 1: name, size, xxh128, etag, last-modified, "
                             "xxh3 of the line\n");
}

Content parse(const QByteArray& bytes) {
    Content content;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        const QByteArrayView line =
            QByteArrayView(bytes).sliced(start, (end < 0 ? bytes.size() : end) - start);
        start = end < 0 ? bytes.size() : end + 1;
        if (line.startsWith('#') && end >= 0)
            continue;
        const std::optional<PageRecord> record = end < 0 ? std::nullopt : recordOf(line);
        if (!record) {
            ++content.damagedLines;
            continue;
        }
        content.pages.insert(record->name, *record);
    }
    return content;
}

Loaded load(const QString& folder) {
    Loaded loaded;
    const QString path = QDir(folder).filePath(FileName);
    std::error_code failed;
    const auto type =
        std::filesystem::symlink_status(QFileInfo(path).filesystemFilePath(), failed).type();
    if (type == std::filesystem::file_type::not_found)
        return loaded;
    loaded.status = Loaded::Status::Unusable;
    if (type != std::filesystem::file_type::regular) {
        loaded.problem = type == std::filesystem::file_type::symlink
                             ? QStringLiteral("it is a link")
                             : QStringLiteral("it is not a file");
        return loaded;
    }
    if (QFileInfo(path).size() > MaxBytes) {
        loaded.problem = QStringLiteral("it is larger than %1 MB").arg(MaxBytes / (1024 * 1024));
        return loaded;
    }
    const std::optional<QByteArray> bytes = bookfiles::readRegular(path, MaxBytes);
    if (!bytes) {
        loaded.problem = QStringLiteral("it cannot be read");
        return loaded;
    }
    loaded.status = Loaded::Status::Read;
    loaded.content = parse(*bytes);
    return loaded;
}

QByteArray compacted(const QHash<QString, PageRecord>& pages) {
    QStringList names = pages.keys();
    names.sort();
    QByteArray bytes = header();
    for (const QString& name : std::as_const(names))
        bytes += entryLine(pages.value(name));
    return bytes;
}

} // namespace bookmanifest
