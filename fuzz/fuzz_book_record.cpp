// Any bytes as a book folder's .qvtbook: read without harm, and an address written as the
// download writes it reads back as that book.
#include "FuzzFolder.h"
#include "download/BookFolderFiles.h"
#include "download/BookFolderName.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString folder = fuzzFolder();
    const QString record = QDir(folder).filePath(bookfolder::RecordFileName);
    {
        QFile file(record);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(bytes);
    }
    const bookfolder::Holder read =
        bookfolder::holderOf(folder, QStringLiteral("http://127.0.0.1/book/T00001_00.QVT"));
    if (read == bookfolder::Holder::None || read == bookfolder::Holder::Unrecorded)
        __builtin_trap();

    // The address is text from a catalogue answer: any characters it can hold.
    const QString address = QString::fromUtf8(bytes);
    bookfiles::writeWhole(record, address.toUtf8() + '\n');
    if (bookfolder::holderOf(folder, address) != bookfolder::Holder::ThisBook)
        __builtin_trap();
    return 0;
}
