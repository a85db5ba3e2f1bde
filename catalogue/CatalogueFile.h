#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <span>

// One record as it crosses between the table and its file. When loading, the views are valid
// only during the call that hands the record over; when saving, until the record is written.
struct CatalogueRecordView {
    qint32 id = 0;
    std::optional<qint32> parentId;
    // ItemName, ParentName, Data1 to Data4, Flag, BookFlag.
    std::array<std::optional<QByteArrayView>, 8> texts;
    // Backs a view that has no other home (a replaced value), for as long as the record lives.
    QByteArray storage;
};

// The catalogue file: a SQLite database with one table "catalogue" whose columns are the ten
// fields in order, texts as BLOB, NULL for no value.
namespace CatalogueFile {

// Hands every record to sink in ascending ID. Returns false, without calling sink, when the
// file does not exist. The file is opened read-only; anything that is not a catalogue
// database throws qvt::Error naming the file.
bool load(const QString& path, const std::function<void(const CatalogueRecordView&)>& sink);

// In one transaction: removes deletedIds, then writes every record that next produces
// (inserted or replaced by ID) until it returns false. The records next fills are written in
// batches, so what their views show must not change during the save. With rewrite set every stored
// record is removed first. A missing file is created; a file that is not a catalogue database
// throws qvt::Error naming it and is not changed.
void save(const QString& path, bool rewrite, std::span<const qint32> deletedIds,
          const std::function<bool(CatalogueRecordView&)>& next);

} // namespace CatalogueFile
