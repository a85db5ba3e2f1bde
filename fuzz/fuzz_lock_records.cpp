// Any bytes as the catalogue's lock file and as a book folder's lock: whatever the record says,
// a lock is either refused with a reason or taken, and a lock taken names this program to the
// next one that asks.
#include "FuzzFolder.h"
#include "catalogue/CatalogueLock.h"
#include "download/BookFolderLock.h"
#include "platform/Error.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Written fresh, or old enough for a record naming no program to count as abandoned.
void writeRecord(const QString& path, const QByteArray& bytes, bool old) {
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(bytes);
    if (old)
        file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                         QFileDevice::FileModificationTime);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const bool old = data[0] & 1;
    const QByteArray record(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString folder = fuzzFolder();

    const QString catalogue = folder + QStringLiteral("/qvtinfo.cds");
    writeRecord(catalogue + QStringLiteral(".lock"), record, old);
    {
        CatalogueLock lock(catalogue);
        if (lock.tryLock()) {
            CatalogueLock next(catalogue);
            const std::optional<CatalogueLock::Holder> holder =
                next.tryLock() ? std::nullopt : next.holder();
            if (!holder || holder->pid != QCoreApplication::applicationPid())
                __builtin_trap();
        } else if (lock.refusal().isEmpty()) {
            __builtin_trap();
        }
    }

    writeRecord(QDir(folder).filePath(BookFolderLock::FileName), record, old);
    try {
        const BookFolderLock lock(folder);
        try {
            const BookFolderLock second(folder);
            __builtin_trap(); // one folder, one writer
        } catch (const qvt::Error&) {
        }
    } catch (const qvt::Error&) {
    }
    return 0;
}
