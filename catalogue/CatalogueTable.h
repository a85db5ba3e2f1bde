#pragma once

#include "catalogue/CatalogueFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class FilterExpression;
struct CatalogueFileQuery;

// In the order of the table's field definitions, which is also the column order of the file.
enum class CatalogueField {
    ID,
    ItemName,
    ParentID,
    ParentName,
    Data1,
    Data2,
    Data3,
    Data4,
    Flag,
    BookFlag
};

// The local catalogue: every record in memory, ordered by ascending ID, walked through a
// selection (a filter expression and/or a per-record test) and kept in a SQLite file.
//
// Texts are bytes in the system code page (the server's GB2312), never converted. A field
// that was never written has no value, which is not the empty text: it satisfies no
// comparison of a filter expression.
class CatalogueTable final {
public:
    explicit CatalogueTable(QString fileName = QStringLiteral("qvtinfo.cds"));
    // Does not save: whoever owns the table calls Close() when its contents should be kept.
    ~CatalogueTable();
    CatalogueTable(const CatalogueTable&) = delete;
    CatalogueTable& operator=(const CatalogueTable&) = delete;

    QString FileName() const;
    void setFileName(const QString& fileName);

    // Loads the file. Already open: nothing. Nothing under the name: an empty table. A file that
    // cannot be read (a link whose target is missing included), is not a database or does not
    // hold the catalogue: throws qvt::Error naming the file, which is left as it was. A save cut
    // short by a crash is rolled back first.
    void Open();
    // Loads only the records of the file that part selects, for reading: such a table is never
    // saved (Save throws), and Close() only empties it.
    void OpenPart(const CatalogueFileQuery& part);
    // The part that holds the books selectListed() selects.
    static CatalogueFileQuery ListedPart();
    // Save(), then empty and inactive. When the save fails the table stays open.
    void Close();
    bool Active() const;

    // Brings the file up to date with memory in one transaction, writing only what changed
    // since the last load or save. bookFlagOverrides replace BookFlag of the given IDs in
    // what is written; the records in memory keep their own values (and so count as unsaved).
    // A file that went missing is written whole. A file under the name that is not the one
    // loaded (one that appeared where none was, another put in its place) is left untouched and
    // the save throws qvt::Error. Not open: nothing. On failure nothing counts as saved.
    void Save(const QHash<qint32, QByteArray>& bookFlagOverrides = {});
    // Save() with the writing on a worker thread, so that a big save holds up no event loop:
    // what the save writes is copied out of memory now, at the cost of the changes alone, and
    // the table may change while it is written. `written` is called once, on the worker thread;
    // or at once on this one, where there is nothing to write or the file is to be written
    // whole (which is done here). Then collectSave() ends the save. Not open, or a save under
    // way: false, and no call.
    bool startSave(const QHash<qint32, QByteArray>& bookFlagOverrides,
                   std::function<void()> written);
    // Waits for the save startSave began and takes its outcome: empty when the file is written,
    // otherwise why not, and what it was to write counts as unsaved again. Nothing under way:
    // empty. Save(), Open(), OpenPart(), Close() and setFileName() end a save under way first.
    QString collectSave();
    bool saveUnderWay() const;
    bool HasUnsavedChanges() const;
    // Called after every Post and Delete.
    void setChangeListener(std::function<void()> listener);

    // The expression is in the system code page. A malformed one throws qvt::Error and
    // leaves the current filter in force.
    void setFilter(const QByteArray& expression);
    QByteArray Filter() const;
    // Setting the filter, the record test or Filtered re-selects at once and makes the first
    // selected record current. An empty expression selects every record. When a record test
    // throws, the previous filter, test and selection stay in force.
    void setFiltered(bool filtered);
    bool Filtered() const;
    // Called with the table positioned on the record under test; it must only read fields.
    // With an expression in force as well, a record is selected only when both accept it.
    using RecordTest = std::function<bool(const CatalogueTable&)>;
    void setOnFilterRecord(RecordTest test);

    // Direct selections, answered from indexes kept with the table: the same as setFilter with
    // the expression named and setFiltered(true), without a text to parse. The record test
    // stays in force.
    // "ID=id": the record, when the table holds it.
    void selectRecord(qint32 id);
    // "ParentID=parentId": the children of a category.
    void selectChildren(qint32 parentId);
    // "BookFlag<>'' and BookFlag<>'未列表'": the books whose BookFlag holds a state of the
    // download list.
    void selectListed();

    int RecordCount() const;
    void First();
    void Next();
    void Last();
    // True after the last selected record, and at once for an empty selection.
    bool Eof() const;

    // No value, or no current record, reads as the empty text.
    QByteArray AsString(CatalogueField field) const;
    // The same bytes without a copy, for record tests over the whole table. Valid until the
    // table next changes or moves.
    QByteArrayView TextView(CatalogueField field) const;
    // Throws qvt::Error "'%s' is not a valid integer value" when the text is not a decimal
    // integer, and when the field has no value.
    qint32 AsInteger(CatalogueField field) const;
    bool IsNull(CatalogueField field) const;

    // Append() starts a record with no values; Edit() a change of the current one. Post()
    // stores it: it refuses a record without ID or with an ID already in the table (and stays
    // in edit mode). Moving or re-selecting while editing posts first.
    void Append();
    void Edit();
    // Texts longer than the field are cut to its width, never inside a double-byte character.
    void SetField(CatalogueField field, const QByteArray& value);
    void SetField(CatalogueField field, qint32 value);
    void SetNull(CatalogueField field);
    void Post();
    // Append(), a value for every field as the record has it, and Post(), in one step.
    void appendRecord(const CatalogueRecordView& record);
    // Records made ready for appendPrepared on any thread, with no table: copying the texts of
    // a category of 100,000 books is then no work of the table's thread.
    class PreparedRecords final {
    public:
        // Every value but the ID, which appendPrepared gives.
        void add(const CatalogueRecordView& record);

    private:
        friend class CatalogueTable;
        std::vector<std::unique_ptr<char[]>> blocks_;
    };
    // appendRecord of every prepared record in turn, each with the ID after the highest.
    void appendPrepared(PreparedRecords records);
    void Cancel();
    // Removes the current record; the next selected record becomes current (Eof after the
    // last one).
    void Delete();

    // The largest ID of the whole table, whatever the selection; 0 when it holds no record.
    qint32 HighestId() const;
    // Whether a record with this ID is in the table, whatever the selection; moves nothing.
    bool Contains(qint32 id) const;

    // 'text' with each quote doubled, ready to stand as a value in an expression.
    static QByteArray QuotedValue(const QByteArray& text);
    // Case-insensitive.
    static std::optional<CatalogueField> FieldByName(QByteArrayView name);
    // Width in bytes of a text field; 0 for the integer fields.
    static int FieldWidth(CatalogueField field);
    // The place of a text field in CatalogueRecordView::texts; -1 for the integer fields.
    static int TextSlot(CatalogueField field);

private:
    struct Row {
        qint32 id = 0;
        // A copy of the block's ParentID: selecting the children of a category then reads the
        // rows alone, not every record's block.
        std::optional<qint32> parentId;
        bool dirty = false;
        // Holds ParentID, the null marks and the texts; empty for a deleted record awaiting
        // compaction.
        std::unique_ptr<char[]> block;
    };
    struct Pending {
        std::optional<qint32> id;
        std::optional<qint32> parentId;
        std::array<std::optional<QByteArray>, 8> texts;
    };
    enum class Mode { Browse, Editing, Inserting };

    struct SaveJob;

    void load(const CatalogueFileQuery* part);
    void markDirty(Row& row);
    // Stores the block as the record's, in the row of the record (existing, which holds no
    // other record) or a new one; returns the row.
    qsizetype storeRow(qsizetype existing, qint32 id, std::optional<qint32> parentId,
                       std::unique_ptr<char[]> block);
    // The stored row joins or leaves the selection by the rules in force, and becomes current.
    void reflectStored(qsizetype index);
    // After a save that wrote bookFlagOverrides: the rows whose BookFlag the file now holds
    // otherwise than memory count as unsaved.
    void markOverridden(const QHash<qint32, QByteArray>& bookFlagOverrides);
    void requireActive() const;
    void requireBrowsable() const;
    void checkBrowseMode();
    void requireEditing() const;
    const Row* currentRow() const;
    qsizetype findRow(qint32 id) const;
    // The same for IDs looked up in ascending order: from the row after `previous` (the last
    // row found, or -1), so that a run of neighbouring IDs costs each a step.
    qsizetype findRowAfter(qint32 id, qsizetype previous) const;
    bool accepts(qsizetype rowIndex) const;
    void reselect();
    void selectBy(std::unique_ptr<FilterExpression> filter, QByteArray text);
    // The selection of the filter in force, from the children or listed index when it names
    // one; false when it names neither.
    bool selectIndexed(std::vector<quint32>& chosen);
    void indexRecord(qsizetype rowIndex);
    void compact();
    void placeCursorNear(qsizetype rowIndex);
    void notifyChange();
    void clearRows();
    qint32 liveHighestId() const;

    QString fileName_;
    bool active_ = false;
    bool partial_ = false;
    std::vector<Row> rows_; // ascending ID, deleted rows included until compaction
    qsizetype deletedRows_ = 0;
    qsizetype dirtyRows_ = 0;
    // The IDs of the rows marked dirty since the last save, so that a save of a few changes
    // need not look at every row; a row no longer dirty may stay listed.
    std::vector<qint32> dirtyIds_;
    std::unordered_set<qint32> deletedIds_;
    // Which file the next save may write over.
    CatalogueFileStamp stamp_;
    // The save under way on a worker thread, if any.
    std::unique_ptr<SaveJob> saving_;

    QByteArray filterText_;
    std::unique_ptr<FilterExpression> filter_;
    bool filtered_ = false;
    RecordTest recordTest_;
    std::vector<quint32> selection_; // indexes into rows_
    qsizetype position_ = 0;
    // The row a record test is looking at while a selection is evaluated.
    mutable qsizetype probe_ = -1;

    Mode mode_ = Mode::Browse;
    Pending pending_;
    qsizetype editedRow_ = -1;

    std::function<void()> changeListener_;

    // The IDs of each category's children, ascending. A record deleted or moved to another
    // parent stays listed until a selection of its old parent drops it.
    std::unordered_map<qint32, std::vector<qint32>> children_;
    // The records whose BookFlag holds a state of the download list.
    std::set<qint32> listed_;
};
