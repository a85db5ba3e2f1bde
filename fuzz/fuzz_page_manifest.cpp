// Any bytes as a book folder's .qvtpages, read from the file once per input (a read is slow),
// and any bytes as a page recorded in it: a page's entry reads back with the page's size,
// fingerprint and validators, also with damage after it.
#include "FuzzFolder.h"
#include "download/BookManifest.h"
#include "download/PageFingerprint.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// What an entry keeps of a record: validators too long to be worth keeping are dropped.
bookmanifest::PageRecord kept(bookmanifest::PageRecord record) {
    for (QByteArray* validator : {&record.etag, &record.lastModified}) {
        if (validator->size() > bookmanifest::MaxValidatorBytes)
            validator->clear();
    }
    return record;
}

bookmanifest::Content loaded(const QString& folder, const QByteArray& bytes) {
    {
        QFile file(QDir(folder).filePath(bookmanifest::FileName));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(bytes);
    }
    const bookmanifest::Loaded manifest = bookmanifest::load(folder);
    if (manifest.status != bookmanifest::Loaded::Status::Read)
        __builtin_trap();
    return manifest.content;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString folder = fuzzFolder();

    // Whatever a damaged manifest holds, each entry it yields is written again as it was read.
    const bookmanifest::Content damaged = loaded(folder, bytes);
    for (const bookmanifest::PageRecord& page : damaged.pages) {
        const bookmanifest::Content again = bookmanifest::parse(bookmanifest::entryLine(page));
        if (again.damagedLines != 0 || again.pages.value(page.name) != kept(page))
            __builtin_trap();
    }

    // The input as a page's bytes and as its validators, cut where the input says.
    const qsizetype cut = bytes.isEmpty() ? 0 : qsizetype(data[0]) % (bytes.size() + 1);
    bookmanifest::PageRecord page;
    page.name = QStringLiteral("T00001_00.QVT");
    page.size = bytes.size();
    page.fingerprint = PageFingerprint::of(bytes);
    page.etag = bytes.first(cut);
    page.lastModified = bytes.sliced(cut);
    const bookmanifest::PageRecord expected = kept(page);
    const QByteArray written = bookmanifest::header() + bookmanifest::entryLine(page);
    if (bookmanifest::parse(written).pages.value(page.name) != expected)
        __builtin_trap();
    // Damage after an entry leaves it standing, unless the damage is itself an entry for it.
    const bookmanifest::Content appended = bookmanifest::parse(written + bytes);
    if (!bytes.contains("T00001_00.QVT") && appended.pages.value(page.name) != expected)
        __builtin_trap();
    return 0;
}
