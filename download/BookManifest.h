#pragma once

#include <QByteArray>
#include <QHash>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringView>

// The record of a book folder's pages as they were stored: one line per page with its size,
// the fingerprint of its bytes and the validators the server sent with it. Each line carries
// its own checksum, so a line cut short or changed is known and passed over, and whatever
// stands before it still counts.
namespace bookmanifest {

// Hidden, beside ".qvtbook", and never taken for a page (no "*.qvt").
inline constexpr QLatin1StringView FileName(".qvtpages");
// A manifest beyond this size is no manifest of ours: refused rather than read.
inline constexpr qint64 MaxBytes = 64 * 1024 * 1024;
// Validators longer than this are not kept: they say nothing a page's fingerprint does not.
inline constexpr qsizetype MaxValidatorBytes = 512;

struct PageRecord {
    QString name; // the page's file name, "T00001_00.QVT"
    qint64 size = 0;
    QByteArray fingerprint; // PageFingerprint::hex
    QByteArray etag;        // as the server sent it; empty when it sent none
    QByteArray lastModified;

    bool operator==(const PageRecord&) const = default;
};

// A page's record as the engine holds it when the page is stored: views of what the
// connection and the page's file name already hold, so recording a page copies nothing twice.
struct PageEntry {
    QStringView name;
    qint64 size = 0;
    QByteArrayView fingerprint;
    QByteArrayView etag;
    QByteArrayView lastModified;
};

// One self-checking line, with its line break.
QByteArray entryLine(const PageRecord& record);
// The same, appended to out.
void appendEntryLine(QByteArray& out, const PageRecord& record);
void appendEntryLine(QByteArray& out, const PageEntry& entry);
// The first line of a manifest written whole.
QByteArray header();

struct Content {
    // By page name; of two lines for one page the later wins.
    QHash<QString, PageRecord> pages;
    // Lines that fail their checksum or end without a line break.
    int damagedLines = 0;
};
// A check of the pages needs no validators: Dropped spares decoding and keeping them, while
// every line is still checked whole.
enum class Validators { Kept, Dropped };
Content parse(const QByteArray& bytes, Validators validators = Validators::Kept);

struct Loaded {
    enum class Status { Absent, Read, Unusable };
    Status status = Status::Absent;
    QString problem; // why an unusable manifest is
    Content content;
};
// The manifest of folder. A link, anything but a regular file, a file that cannot be read or
// one larger than MaxBytes is Unusable.
Loaded load(const QString& folder, Validators validators = Validators::Kept);

// The lines of a manifest written whole: the header, then the pages in name order.
QByteArray compacted(const QHash<QString, PageRecord>& pages);

} // namespace bookmanifest
