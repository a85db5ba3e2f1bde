#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "platform/FileIdentity.h"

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

// The file a load or save found under the catalogue's name. A later save writes only over that
// same file, unchanged since; where there was none it only creates one.
struct CatalogueFileStamp {
    std::optional<platform::FileIdentity> file; // none: no file was there
    // Changes whenever the file is written.
    QByteArray mark;
};

// A part of the catalogue: an SQL condition on the columns of the table "catalogue", whose
// parameters ?1, ?2, ... stand for `values`, bound as BLOBs.
struct CatalogueFileQuery {
    QByteArray condition;
    QList<QByteArray> values;
};

// The catalogue file: a SQLite database with one table "catalogue" whose columns are the ten
// fields in order, texts as BLOB, NULL for no value.
namespace CatalogueFile {

// Hands every record to sink in ascending ID. Nothing under that name: no call to sink, and a
// stamp of no file. The file is opened read-only; a name that leads to no readable file (a
// link whose target is missing) and anything that is not a catalogue database throw
// qvt::Error naming the file and giving the reason.
// With a part, only the records its condition selects, found by SQLite in the file.
CatalogueFileStamp load(const QString& path,
                        const std::function<void(const CatalogueRecordView&)>& sink,
                        const CatalogueFileQuery* part = nullptr);

// Writes over the file that `stamp` names, in one transaction: removes deletedIds, then writes
// every record that next produces (inserted or replaced by ID) until it returns false. Where no
// file is under that name, a new one is created and next is asked for every record (its
// `whole` argument is true); otherwise only for what changed. The records next fills are
// written in batches, so what their views show must not change during the save. Then `stamp`
// names what was written; on failure it is left as it was.
// Throws qvt::Error naming the file, which is left as it was, when it is not a catalogue
// database, when the name leads to no reachable file (a link whose target is missing), and
// when it is not the stamped file: one that appeared where none was, or another put in its
// place or written since. A file this save created is removed again when it fails.
// Without createMissing, a name under which no file is found throws instead: a save of the
// changes alone must not make a file of them.
void save(const QString& path, CatalogueFileStamp& stamp, std::span<const qint32> deletedIds,
          const std::function<bool(CatalogueRecordView&, bool whole)>& next,
          bool createMissing = true);

} // namespace CatalogueFile
