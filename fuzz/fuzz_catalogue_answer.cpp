// A catalogue servlet answer from any bytes: split into lines and turned into records. The
// first byte picks the request the answer belongs to.
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "platform/Error.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte modulo 3 picks the request kind, and the remaining bytes form the body.
    const auto answer = static_cast<CatalogueAnswer>(data[0] % 3);
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QByteArrayList lines = splitResponseLines(body);

    qsizetype total = 0;
    for (const QByteArray& line : lines) {
        if (line.contains('\r') || line.contains('\n'))
            __builtin_trap();
        total += line.size();
    }
    // Lines stripped of their breaks can never add up to more bytes than the body.
    if (total > body.size())
        __builtin_trap();

    CatalogueTable table(QDir::tempPath() + QStringLiteral("/qvt-fuzz-missing.cds"));
    table.Open();
    appendCatalogueRecords(table, lines, answer, 7, QByteArrayLiteral("parent"));
    const int group = answer == CatalogueAnswer::Books ? 7 : 5;
    // The line count less three, divided by the group size, gives the records expected. For
    // example, 13 lines of a books answer give (13 - 3) / 7 = 1 record, and fewer than 3 lines
    // give none.
    const qsizetype expected = lines.size() >= 3 ? (lines.size() - 3) / group : 0;
    if (table.RecordCount() != expected)
        __builtin_trap();
    for (table.First(); !table.Eof(); table.Next()) {
        for (int f = 0; f <= int(CatalogueField::BookFlag); ++f) {
            const auto field = static_cast<CatalogueField>(f);
            // A width of 0 or less leaves the field unchecked; every other field must fit within
            // its width.
            const int width = CatalogueTable::FieldWidth(field);
            if (width > 0 && table.AsString(field).size() > width)
                __builtin_trap();
        }
    }
    return 0;
}
