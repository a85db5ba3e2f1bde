// A selection expression from any bytes: parse it, then select with it over a small table.
#include "catalogue/CatalogueTable.h"
#include "catalogue/FilterExpression.h"
#include "platform/Error.h"

#include <QDir>

#include <cstddef>
#include <cstdint>

namespace {

// Built on first call and never freed, so every input filters the same five records; a filter left
// set by one input is still there for the next.
CatalogueTable& sampleTable() {
    static CatalogueTable* table = [] {
        auto* t = new CatalogueTable(QDir::tempPath() + QStringLiteral("/qvt-fuzz-missing.cds"));
        t->Open();
        const char* names[] = {"abc", "it's", "*", "", "\xb0\xa1\xb0\xa2"};
        qint32 id = 1;
        for (const char* name : names) {
            t->Append();
            t->SetField(CatalogueField::ID, id);
            // With ids 1 to 5, id % 3 gives parents 1, 2, 0, 1, 2.
            t->SetField(CatalogueField::ParentID, id % 3);
            t->SetField(CatalogueField::ItemName, QByteArray(name));
            // The Flag field holds the id as text, "1" to "5".
            t->SetField(CatalogueField::Flag, QByteArray::number(id));
            t->Post();
            ++id;
        }
        return t;
    }();
    return *table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray expression(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const FilterExpression parsed = FilterExpression::parse(expression);
        (void)parsed.pinnedId();
    } catch (const qvt::Error&) {
    }
    // The result is discarded; only a crash inside parseCatalogueInteger on these bytes would be
    // caught.
    parseCatalogueInteger(expression);

    CatalogueTable& table = sampleTable();
    try {
        // When setFilter throws, setFiltered(true) is skipped and the walk below runs with
        // filtering off.
        table.setFilter(expression);
        table.setFiltered(true);
    } catch (const qvt::Error&) {
    }
    // Walking from First to Eof must visit exactly RecordCount records and never more than the
    // five seeded.
    int seen = 0;
    for (table.First(); !table.Eof(); table.Next())
        ++seen;
    if (seen != table.RecordCount() || seen > 5)
        __builtin_trap();
    // Filtering is turned off so the next input's walk starts unfiltered whatever this one set.
    table.setFiltered(false);
    return 0;
}
