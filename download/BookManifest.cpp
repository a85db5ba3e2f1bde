#include "download/BookManifest.h"

#include "download/BookFolderFiles.h"
#include "download/PageFingerprint.h"

#include <QDir>
#include <QFileInfo>

#include <xxhash.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace bookmanifest {

namespace {

constexpr char Separator = '\t';
constexpr QByteArrayView Empty("-");
// A name of one letter, size 0, the fingerprint, no validators, the checksum, five tabs, the
// line break.
constexpr qsizetype ShortestLine = 1 + 1 + PageFingerprint::HexLength + 1 + 1 + 16 + 5 + 1;

// 16 lower-case hex digits.
char* putHex(char* to, quint64 value) {
    return PageFingerprint::putHex(to, value);
}

// Room a field may take in a line: UTF-16 code units take at most three bytes each in UTF-8,
// and a validator byte at most three when percent-encoded.
constexpr qsizetype longestOf(QStringView text) {
    return text.size() * 3;
}
constexpr qsizetype longestOf(QByteArrayView validator) {
    return std::max<qsizetype>(3, validator.size() * 3);
}

char* putUtf8(char* to, QStringView text) {
    // Page names are ASCII: narrowed in place, with no text codec in the way.
    char16_t seen = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.utf16()[i];
        seen |= unit;
        to[i] = char(unit);
    }
    if (seen < 0x80)
        return to + text.size();
    const QByteArray utf8 = text.toUtf8();
    return std::copy(utf8.cbegin(), utf8.cend(), to);
}

// Validators may hold blanks, tabs and anything else a header may: kept percent-encoded, only
// what would break the line's fields (any byte the decoder reads back as it is stays as it is).
char* putEncoded(char* to, QByteArrayView value) {
    if (value.isEmpty() || value.size() > MaxValidatorBytes) {
        *to = '-';
        return to + 1;
    }
    // A dash is left as it is by percent-encoding, yet alone it stands for "none".
    if (value == Empty)
        return std::copy_n("%2D", 3, to);
    // Runs for every page stored: one look-up and one store per byte, no branch on it.
    static constexpr auto Spelling = [] {
        constexpr char Digits[] = "0123456789ABCDEF";
        std::array<std::array<char, 4>, 256> spelling{};
        for (int byte = 0; byte < 256; ++byte) {
            if (byte > 0x20 && byte < 0x7f && byte != '%')
                spelling[byte] = {char(byte), 0, 0, 1};
            else
                spelling[byte] = {'%', Digits[byte >> 4], Digits[byte & 0xf], 3};
        }
        return spelling;
    }();
    const auto* from = reinterpret_cast<const unsigned char*>(value.data());
    const auto* const end = from + value.size();
    for (; from != end; ++from) {
        const std::array<char, 4>& spelled = Spelling[*from];
        // Four bytes written, one or three kept: the line has room past its longest spelling.
        std::memcpy(to, spelled.data(), 4);
        to += spelled[3];
    }
    return to;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// As QByteArray::fromPercentEncoding (a "%" without two hex digits stays as it is), into one
// allocation: read for every page when a book is checked.
QByteArray decoded(QByteArrayView field) {
    if (field == Empty)
        return QByteArray();
    QByteArray bytes(field.size(), Qt::Uninitialized);
    char* to = bytes.data();
    for (qsizetype i = 0; i < field.size(); ++i) {
        int high = 0;
        int low = 0;
        if (field[i] == '%' && i + 2 < field.size() && (high = hexValue(field[i + 1])) >= 0 &&
            (low = hexValue(field[i + 2])) >= 0) {
            *to++ = char(high << 4 | low);
            i += 2;
        } else {
            *to++ = field[i];
        }
    }
    bytes.resize(to - bytes.constData());
    return bytes;
}

bool isHex(QByteArrayView text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Read for every page when a book is checked: the fields are taken as views of the line.
std::optional<PageRecord> recordOf(QByteArrayView line, Validators validators) {
    const qsizetype lastSeparator = line.lastIndexOf(Separator);
    if (lastSeparator < 0)
        return std::nullopt;
    const QByteArrayView checked = line.first(lastSeparator);
    char checksum[16];
    putHex(checksum, XXH3_64bits(checked.data(), std::size_t(checked.size())));
    if (line.sliced(lastSeparator + 1) != QByteArrayView(checksum, sizeof checksum))
        return std::nullopt;
    std::array<QByteArrayView, 5> fields;
    std::size_t count = 0;
    for (qsizetype from = 0;;) {
        if (count == fields.size())
            return std::nullopt;
        const qsizetype separator = checked.indexOf(Separator, from);
        fields[count++] = checked.sliced(from, (separator < 0 ? checked.size() : separator) - from);
        if (separator < 0)
            break;
        from = separator + 1;
    }
    if (count != fields.size())
        return std::nullopt;
    PageRecord record;
    const QByteArrayView size = fields[1];
    const auto parsed = std::from_chars(size.data(), size.data() + size.size(), record.size);
    if (size.isEmpty() || parsed.ec != std::errc() || parsed.ptr != size.data() + size.size() ||
        record.size < 0 || fields[0].isEmpty() || fields[2].size() != PageFingerprint::HexLength ||
        !isHex(fields[2]))
        return std::nullopt;
    record.name = QString::fromUtf8(fields[0]);
    record.fingerprint = fields[2].toByteArray();
    if (validators == Validators::Kept) {
        record.etag = decoded(fields[3]);
        record.lastModified = decoded(fields[4]);
    }
    return record;
}

} // namespace

QByteArray entryLine(const PageRecord& record) {
    QByteArray line;
    appendEntryLine(line, record);
    return line;
}

void appendEntryLine(QByteArray& line, const PageRecord& record) {
    appendEntryLine(line, PageEntry{record.name, record.size, record.fingerprint, record.etag,
                                    record.lastModified});
}

void appendEntryLine(QByteArray& line, const PageEntry& entry) {
    // Built for every page as it is stored, in place at the end of the buffer that takes it:
    // room for the longest spelling first, cut to what was written after.
    const qsizetype start = line.size();
    const qsizetype longest = start + longestOf(entry.name) + 24 + entry.fingerprint.size() +
                              longestOf(entry.etag) + longestOf(entry.lastModified) + 24;
    if (line.capacity() < longest)
        line.reserve(std::max(longest, 2 * line.capacity()));
    line.resize(longest);
    char* const begin = line.data() + start;
    char* to = putUtf8(begin, entry.name);
    *to++ = Separator;
    to = std::to_chars(to, to + 24, entry.size).ptr;
    *to++ = Separator;
    to = std::copy(entry.fingerprint.begin(), entry.fingerprint.end(), to);
    *to++ = Separator;
    to = putEncoded(to, entry.etag);
    *to++ = Separator;
    to = putEncoded(to, entry.lastModified);
    const quint64 checksum = XXH3_64bits(begin, std::size_t(to - begin));
    *to++ = Separator;
    to = putHex(to, checksum);
    *to++ = '\n';
    line.resize(to - line.constData());
}

QByteArray header() {
    return QByteArrayLiteral("# qvtdownload pages 1: name, size, xxh128, etag, last-modified, "
                             "xxh3 of the line\n");
}

Content parse(const QByteArray& bytes, Validators validators) {
    Content content;
    // Room for as many lines as the shortest can be, which spares a count of the lines.
    content.pages.reserve(bytes.size() / ShortestLine);
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        const QByteArrayView line =
            QByteArrayView(bytes).sliced(start, (end < 0 ? bytes.size() : end) - start);
        start = end < 0 ? bytes.size() : end + 1;
        if (line.startsWith('#') && end >= 0)
            continue;
        const std::optional<PageRecord> record =
            end < 0 ? std::nullopt : recordOf(line, validators);
        if (!record) {
            ++content.damagedLines;
            continue;
        }
        content.pages.insert(record->name, *record);
    }
    return content;
}

Loaded load(const QString& folder, Validators validators) {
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
    loaded.content = parse(*bytes, validators);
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
