// A bookinfo.txt from any bytes: its lines, its counts and the page list they give.
#include "download/BookInfo.h"
#include "platform/Error.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<QByteArray> lines = bookinfo::splitLines(content);
    try {
        const QStringList pages =
            bookinfo::pageList(QStringLiteral("http://127.0.0.1/book/"), lines);
        if (pages.size() > 5 * bookinfo::MaxSectionPages)
            __builtin_trap();
        for (const QString& page : pages) {
            if (page.size() != 22 + 13)
                __builtin_trap();
        }
    } catch (const qvt::Error&) {
    }
    return 0;
}
