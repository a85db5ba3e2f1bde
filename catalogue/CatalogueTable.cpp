/*
 * Holds a catalogue in memory as rows sorted by ID, each row owning one packed block of its parent
 * ID and up to eight texts, and keeps it in step with the catalogue file. Records come in through
 * load's callback or through Post, appendRecord and appendPrepared, all of which end in storeRow
 * and reflectStored. Deleted rows keep their place with a null block until compact removes them.
 * The selection is a list of row indices chosen by the filter, the record test or the indexes
 * children_ and listed_, and the cursor walks it. Changes are tracked by dirty flags and
 * deletedIds_, and are written by Save or by startSave on a worker thread, whose outcome
 * collectSave takes in.
 */
#include "catalogue/CatalogueTable.h"

#include "catalogue/CatalogueFile.h"
#include "catalogue/FilterExpression.h"
#include "catalogue/TextMatch.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "texts/Rc.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <utility>

namespace {

// Record block layout: ParentID, a mark per slot saying it has a value, the length of each
// text, then the texts one after another. Every text fits its field, so a length is one byte.
constexpr std::size_t ParentIdOffset = 0;
// The presence marks are two bytes: bits 0 to 7 mark text slots and bit 8 marks the parent ID, so
// the eight one-byte lengths start at 4 + 2 = 6 and the texts at 6 + 8 = 14.
constexpr std::size_t PresenceOffset = 4;
constexpr std::size_t LengthsOffset = 6;
constexpr std::size_t TextsOffset = 14;
// Matches the eight-element text arrays of CatalogueRecordView and of the edit buffer, and the
// eight length bytes of a block.
constexpr int TextSlots = 8;
constexpr quint16 ParentIdPresent = 1u << TextSlots;

// Slot of a text field in a block and in CatalogueRecordView; -1 for the integer fields.
constexpr int textSlot(CatalogueField field) {
    switch (field) {
    case CatalogueField::ItemName:
        return 0;
    case CatalogueField::ParentName:
        return 1;
    case CatalogueField::Data1:
        return 2;
    case CatalogueField::Data2:
        return 3;
    case CatalogueField::Data3:
        return 4;
    case CatalogueField::Data4:
        return 5;
    case CatalogueField::Flag:
        return 6;
    case CatalogueField::BookFlag:
        return 7;
    case CatalogueField::ID:
    case CatalogueField::ParentID:
        break;
    }
    return -1;
}

// Flag and BookFlag (slots 6 and 7) take 10 bytes and the other texts 255, which also keeps every
// length within one unsigned byte.
constexpr int slotWidth(int slot) {
    return slot >= 6 ? 10 : 255;
}

// Read with memcpy because a block is a plain char array with no alignment for a 16-bit value.
quint16 presence(const char* block) {
    quint16 marks;
    std::memcpy(&marks, block + PresenceOffset, sizeof marks);
    return marks;
}

// A parent ID that is absent is stored as 0 in the block, so the presence bit and not the stored
// value decides.
std::optional<qint32> blockParentId(const char* block) {
    if (!(presence(block) & ParentIdPresent))
        return std::nullopt;
    qint32 value;
    std::memcpy(&value, block + ParentIdOffset, sizeof value);
    return value;
}

// An absent slot has length 0 in the lengths array, so it adds nothing to the offsets of later
// slots. Example: lengths 3 and 5 for slots 0 and 1 put slot 2 at 14 + 3 + 5 = 22.
std::optional<QByteArrayView> blockText(const char* block, int slot) {
    if (!(presence(block) & (1u << slot)))
        return std::nullopt;
    const auto* lengths = reinterpret_cast<const unsigned char*>(block + LengthsOffset);
    std::size_t offset = TextsOffset;
    for (int i = 0; i < slot; ++i)
        offset += lengths[i];
    return QByteArrayView(block + offset, lengths[slot]);
}

// Texts longer than their field are cut here; the caller passes views that outlive the call.
std::unique_ptr<char[]> makeBlock(std::optional<qint32> parentId,
                                  const std::array<std::optional<QByteArrayView>, 8>& texts) {
    // Zeroed so that absent slots count as length 0 for blockText and blockSize.
    unsigned char lengths[TextSlots] = {};
    quint16 marks = parentId ? ParentIdPresent : 0;
    // Example: ItemName "abc" and Flag "x" only give 14 + 3 + 1 = 18 bytes.
    std::size_t total = TextsOffset;
    for (int slot = 0; slot < TextSlots; ++slot) {
        if (!texts[slot])
            continue;
        marks |= 1u << slot;
        lengths[slot] =
            static_cast<unsigned char>(textmatch::fittingLength(*texts[slot], slotWidth(slot)));
        total += lengths[slot];
    }
    // Left uninitialised on purpose: every byte of the header and of each text is written below.
    auto block = std::make_unique_for_overwrite<char[]>(total);
    const qint32 parent = parentId.value_or(0);
    std::memcpy(block.get() + ParentIdOffset, &parent, sizeof parent);
    std::memcpy(block.get() + PresenceOffset, &marks, sizeof marks);
    std::memcpy(block.get() + LengthsOffset, lengths, sizeof lengths);
    std::size_t offset = TextsOffset;
    for (int slot = 0; slot < TextSlots; ++slot) {
        // Skips absent slots, whose optional must not be dereferenced.
        if (lengths[slot] != 0)
            std::memcpy(block.get() + offset, texts[slot]->data(), lengths[slot]);
        offset += lengths[slot];
    }
    return block;
}

// Gives the byte count a block was made with, which startSave needs to copy it whole into a save
// job.
std::size_t blockSize(const char* block) {
    const auto* lengths = reinterpret_cast<const unsigned char*>(block + LengthsOffset);
    std::size_t size = TextsOffset;
    for (int slot = 0; slot < TextSlots; ++slot)
        size += lengths[slot];
    return size;
}

// A prefix comparison ignores the equal flag; otherwise the case-insensitive equality must agree
// with it, so "<>" holds when the texts differ.
bool compareText(const FilterExpression::Comparison& c, QByteArrayView value) {
    if (c.prefix)
        return textmatch::startsWithIgnoringLatinCase(value, c.text);
    return textmatch::equalsIgnoringLatinCase(value, c.text) == c.equal;
}

// Indexed by the field's integer value, so this array must stay in the order of CatalogueField.
QString fieldName(CatalogueField field) {
    static const char* const names[] = {"ID",    "ItemName", "ParentID", "ParentName", "Data1",
                                        "Data2", "Data3",    "Data4",    "Flag",       "BookFlag"};
    return QString::fromLatin1(names[static_cast<int>(field)]);
}

// Built once on first use and then shared, so callers get a stable reference.
const QByteArray& notListed() {
    static const QByteArray marker = qvt::notListedMarker();
    return marker;
}

// BookFlag holds a state of the download list: a text that is neither empty nor the marker of
// a book outside the list.
bool holdsListState(const char* block) {
    const auto flag = blockText(block, textSlot(CatalogueField::BookFlag));
    return flag && !flag->isEmpty() && !textmatch::equalsIgnoringLatinCase(*flag, notListed());
}

// Builds the single comparisons used by selectRecord, selectChildren and selectListed; other
// Comparison members keep their defaults.
FilterExpression::Comparison comparison(CatalogueField field, bool equal, qint32 number,
                                        QByteArray text = {}) {
    FilterExpression::Comparison c;
    c.field = field;
    c.equal = equal;
    c.number = number;
    c.text = std::move(text);
    return c;
}

// Recognises a plain "BookFlag <> text" comparison, the shape selectListed creates, so
// selectIndexed can answer it from listed_.
bool isNotEqualText(const FilterExpression::Comparison& c, const QByteArray& text) {
    return c.field == CatalogueField::BookFlag && !c.equal && !c.prefix && c.text == text;
}

// Uses the "EConvertError" kind so callers can tell a bad number apart from other table errors.
[[noreturn]] void notAnInteger(QByteArrayView text) {
    throw qvt::Error(
        QStringLiteral("'%1' is not a valid integer value").arg(platform::toUnicode(text)),
        "EConvertError");
}

} // namespace

// What a save on a worker thread writes, copied out of the table, and how it went.
struct CatalogueTable::SaveJob {
    // Points at a record's copied block by offset into blocks, since a string holding every block
    // may move while it grows.
    struct Record {
        qint32 id;
        std::size_t block;  // offset in blocks
        qsizetype bookFlag; // index in bookFlags of the BookFlag written instead; -1 for none
    };

    QString path;
    CatalogueFileStamp stamp;
    std::vector<qint32> deleted;
    std::vector<Record> records;
    std::string blocks;
    std::vector<QByteArray> bookFlags;
    // When set there is no thread to join and error already holds the outcome, empty on success.
    bool done = false; // no worker: the outcome is in already
    QString error;
    std::thread worker;

    // Runs on the worker thread and touches only the job's own copies, never the table, so the
    // table may be used while it runs.
    void write() {
        try {
            // Shared by successive calls of the callback so that each call hands over the next
            // record; returning false ends the save.
            std::size_t next = 0;
            CatalogueFile::save(
                path, stamp, deleted,
                [&](CatalogueRecordView& out, bool) {
                    if (next == records.size())
                        return false;
                    const Record& record = records[next++];
                    const char* block = blocks.data() + record.block;
                    out.id = record.id;
                    out.parentId = blockParentId(block);
                    for (int slot = 0; slot < TextSlots; ++slot)
                        out.texts[slot] = blockText(block, slot);
                    // A BookFlag override replaces the block's own text only in the file; the
                    // table's block keeps its value.
                    if (record.bookFlag >= 0)
                        out.texts[textSlot(CatalogueField::BookFlag)] =
                            QByteArrayView(bookFlags[std::size_t(record.bookFlag)]);
                    return true;
                },
                false);
        } catch (const std::exception& failure) {
            error = qvt::messageOf(failure);
        }
    }
};

CatalogueTable::CatalogueTable(QString fileName)
    : fileName_(std::move(fileName)) {}

// Joins any worker first, since the worker points into a job that saving_ owns.
CatalogueTable::~CatalogueTable() {
    collectSave();
}

QString CatalogueTable::FileName() const {
    return fileName_;
}

void CatalogueTable::setFileName(const QString& fileName) {
    if (fileName == fileName_)
        return;
    // Lets a save under way finish against the old name before the name changes.
    collectSave();
    fileName_ = fileName;
    // What was loaded came from elsewhere: the new name gets a file of its own.
    stamp_ = {};
}

bool CatalogueTable::Active() const {
    return active_;
}

void CatalogueTable::Open() {
    // Opening an open table does nothing; it neither reloads nor saves.
    if (!active_)
        load(nullptr);
}

void CatalogueTable::OpenPart(const CatalogueFileQuery& part) {
    if (!active_)
        load(&part);
}

CatalogueFileQuery CatalogueTable::ListedPart() {
    // Byte equality is the table's comparison here: the marker holds no Latin letter.
    return {"length(BookFlag) > 0 AND CAST(BookFlag AS BLOB) <> ?1", {notListed()}};
}

// Either reads the whole file or, with part, only the records its query selects; a table read in
// part refuses to save.
void CatalogueTable::load(const CatalogueFileQuery* part) {
    // Collects a save under way before the rows it came from are dropped.
    collectSave();
    clearRows();
    try {
        stamp_ = CatalogueFile::load(
            fileName_,
            [this](const CatalogueRecordView& r) {
                // IDs must rise strictly, because findRow and storeRow rely on rows_ being sorted
                // by ID for their binary search.
                if (!rows_.empty() && rows_.back().id >= r.id)
                    throw qvt::Error(
                        QStringLiteral(
                            "The catalogue file \"%1\" cannot be read: records out of order")
                            .arg(fileName_));
                // Rows read from the file start clean: only later changes mark them dirty.
                rows_.push_back(Row{r.id, r.parentId, false, makeBlock(r.parentId, r.texts)});
                indexRecord(qsizetype(rows_.size()) - 1);
            },
            part);
    } catch (...) {
        clearRows();
        throw;
    }
    active_ = true;
    // Set only after a successful load, so a throw leaves active_ and partial_ as they were.
    partial_ = part != nullptr;
    reselect();
}

void CatalogueTable::Close() {
    if (!active_)
        return;
    // A pending edit is posted first, so closing keeps it; if Post or Save throws, the table stays
    // open with its rows.
    checkBrowseMode();
    if (!partial_)
        Save();
    clearRows();
    active_ = false;
    partial_ = false;
}

void CatalogueTable::clearRows() {
    rows_.clear();
    // Frees the memory as well, since a catalogue's rows can be large.
    rows_.shrink_to_fit();
    selection_.clear();
    selection_.shrink_to_fit();
    position_ = 0;
    deletedRows_ = 0;
    dirtyRows_ = 0;
    deletedIds_.clear();
    dirtyIds_.clear();
    children_.clear();
    listed_.clear();
    // Also forgets the file stamp, so what is saved next is measured against nothing loaded.
    stamp_ = {};
    mode_ = Mode::Browse;
    pending_ = {};
    editedRow_ = -1;
}

// Writes in one pass on the calling thread; the overrides change only the BookFlag written to the
// file for their IDs.
void CatalogueTable::Save(const QHash<qint32, QByteArray>& bookFlagOverrides) {
    if (!active_)
        return;
    requireBrowsable();
    if (partial_)
        throw qvt::Error(QStringLiteral("The catalogue \"%1\" was read in part and is not saved")
                             .arg(fileName_));
    // A save under way that failed left its records unsaved: this one writes them.
    collectSave();
    constexpr int bookFlagSlot = textSlot(CatalogueField::BookFlag);

    // Passed in ascending order to CatalogueFile::save.
    std::vector<qint32> deleted(deletedIds_.begin(), deletedIds_.end());
    std::sort(deleted.begin(), deleted.end());

    std::size_t next = 0;
    // When whole is true every live row is handed over, otherwise only dirty rows and those with
    // an override.
    CatalogueFile::save(fileName_, stamp_, deleted, [&](CatalogueRecordView& out, bool whole) {
        // next survives between calls, so each call resumes after the row it last handed over.
        for (; next < rows_.size(); ++next) {
            const Row& row = rows_[next];
            if (!row.block)
                continue;
            const auto overridden = bookFlagOverrides.constFind(row.id);
            const bool hasOverride = overridden != bookFlagOverrides.cend();
            if (!whole && !row.dirty && !hasOverride)
                continue;
            out.id = row.id;
            out.parentId = blockParentId(row.block.get());
            for (int slot = 0; slot < TextSlots; ++slot)
                out.texts[slot] = blockText(row.block.get(), slot);
            if (hasOverride) {
                // Cut to BookFlag's width like any stored text; kept in out.storage so the view
                // stays valid after this callback returns.
                out.storage = overridden->left(
                    textmatch::fittingLength(*overridden, slotWidth(bookFlagSlot)));
                out.texts[bookFlagSlot] = QByteArrayView(out.storage);
            }
            ++next;
            return true;
        }
        return false;
    });

    // Reached only if the save returned normally; a throw leaves every change marked for the next
    // try.
    for (Row& row : rows_)
        row.dirty = false;
    dirtyRows_ = 0;
    dirtyIds_.clear();
    deletedIds_.clear();
    // A row whose own BookFlag differs from the override just written is marked dirty again, so a
    // later save writes the table's value back.
    markOverridden(bookFlagOverrides);
}

// Idempotent: dirtyIds_ gets each ID once per dirty stretch. It may keep IDs of rows deleted
// since, so readers check the row itself.
void CatalogueTable::markDirty(Row& row) {
    if (!row.dirty) {
        row.dirty = true;
        ++dirtyRows_;
        dirtyIds_.push_back(row.id);
    }
}

void CatalogueTable::markOverridden(const QHash<qint32, QByteArray>& bookFlagOverrides) {
    constexpr int bookFlagSlot = textSlot(CatalogueField::BookFlag);
    for (auto it = bookFlagOverrides.cbegin(); it != bookFlagOverrides.cend(); ++it) {
        const qsizetype index = findRow(it.key());
        if (index < 0 || !rows_[index].block)
            continue;
        // Cut the same way Save and startSave cut an override, so the comparison is with what the
        // file received.
        const QByteArray written = it->left(textmatch::fittingLength(*it, slotWidth(bookFlagSlot)));
        const auto kept = blockText(rows_[index].block.get(), bookFlagSlot);
        if (!kept || *kept != written)
            markDirty(rows_[index]);
    }
}

// Returns false without doing anything if the table is closed or an earlier save has not been
// collected. written is called on the calling thread when the save ran there or had nothing to
// write, otherwise on the worker thread after write.
bool CatalogueTable::startSave(const QHash<qint32, QByteArray>& bookFlagOverrides,
                               std::function<void()> written) {
    if (!active_ || saving_)
        return false;
    requireBrowsable();
    if (partial_)
        throw qvt::Error(QStringLiteral("The catalogue \"%1\" was read in part and is not saved")
                             .arg(fileName_));
    auto job = std::make_unique<SaveJob>();
    // A file written whole is written here: copying every record would cost more.
    if (!stamp_.file || platform::examinePath(fileName_).kind != platform::PathTarget::Kind::File) {
        try {
            Save(bookFlagOverrides);
        } catch (const std::exception& failure) {
            job->error = qvt::messageOf(failure);
        }
        job->done = true;
    } else {
        constexpr int bookFlagSlot = textSlot(CatalogueField::BookFlag);
        job->path = fileName_;
        job->stamp = stamp_;
        job->deleted.assign(deletedIds_.begin(), deletedIds_.end());
        std::sort(job->deleted.begin(), job->deleted.end());
        // What Save() writes, found from the changes rather than by a look at every row.
        std::vector<qint32> ids = std::move(dirtyIds_);
        // Cleared after the move because a moved-from vector's contents are unspecified.
        dirtyIds_.clear();
        // Mostly in ascending ID already (a walk's appends): sorted in two runs, then merged,
        // which costs a big category's records a look each, not a sort.
        const auto overridesFrom = std::ptrdiff_t(ids.size());
        for (auto it = bookFlagOverrides.cbegin(); it != bookFlagOverrides.cend(); ++it)
            ids.push_back(it.key());
        // The check skips the sort for the common case of IDs already ascending.
        if (!std::is_sorted(ids.begin(), ids.begin() + overridesFrom))
            std::sort(ids.begin(), ids.begin() + overridesFrom);
        std::sort(ids.begin() + overridesFrom, ids.end());
        std::inplace_merge(ids.begin(), ids.begin() + overridesFrom, ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        // Room for what a record of the catalogue commonly takes, reserved and not yet touched:
        // a copy grown step by step would touch every page of a big category's records again
        // at each step.
        job->records.reserve(ids.size());
        job->blocks.reserve(ids.size() * 256);
        qsizetype previous = -1;
        for (const qint32 id : ids) {
            // ids ascend, so each search starts after the row found last instead of over the whole
            // table.
            const qsizetype index = findRowAfter(id, previous);
            // IDs of rows deleted since they were marked dirty are skipped here; their deletion is
            // in job->deleted.
            if (index < 0 || !rows_[index].block)
                continue;
            previous = index;
            Row& row = rows_[index];
            const auto overridden = bookFlagOverrides.constFind(row.id);
            const bool hasOverride = overridden != bookFlagOverrides.cend();
            if (!row.dirty && !hasOverride)
                continue;
            qsizetype bookFlag = -1;
            if (hasOverride) {
                bookFlag = qsizetype(job->bookFlags.size());
                job->bookFlags.push_back(overridden->left(
                    textmatch::fittingLength(*overridden, slotWidth(bookFlagSlot))));
            }
            job->records.push_back({row.id, job->blocks.size(), bookFlag});
            job->blocks.append(row.block.get(), blockSize(row.block.get()));
            // Cleared now, because a change made while the worker runs must mark the row dirty
            // again to be saved later.
            row.dirty = false;
        }
        // Every dirty row with a live block is in dirtyIds_, so all of them were copied above.
        dirtyRows_ = 0;
        deletedIds_.clear();
        markOverridden(bookFlagOverrides);
        // With nothing to write, no thread starts and written runs at once.
        job->done = job->records.empty() && job->deleted.empty();
    }
    saving_ = std::move(job);
    if (saving_->done) {
        written();
        return true;
    }
    // The lambda holds a raw pointer to the job; saving_ keeps it alive until collectSave joins
    // the thread.
    saving_->worker = std::thread([job = saving_.get(), written = std::move(written)] {
        job->write();
        written();
    });
    return true;
}

// Must be called before a new save, a reload or the table's end; it blocks until the worker is
// done and returns the save's error, empty on success.
QString CatalogueTable::collectSave() {
    if (!saving_)
        return {};
    const std::unique_ptr<SaveJob> job = std::move(saving_);
    // Not joinable for a job that finished synchronously.
    if (job->worker.joinable())
        job->worker.join();
    if (job->done)
        return job->error;
    if (job->error.isEmpty()) {
        // The job's stamp becomes the table's, so the next save is measured against the file just
        // written.
        stamp_ = job->stamp;
        return {};
    }
    // Nothing of it counts as saved.
    for (const SaveJob::Record& record : job->records) {
        const qsizetype index = findRow(record.id);
        if (index >= 0 && rows_[index].block)
            markDirty(rows_[index]);
    }
    for (const qint32 id : job->deleted) {
        const qsizetype index = findRow(id);
        // A deleted ID whose row was stored again meanwhile is rewritten as a record instead of
        // deleted.
        if (index >= 0 && rows_[index].block)
            markDirty(rows_[index]);
        else
            deletedIds_.insert(id);
    }
    return job->error;
}

bool CatalogueTable::saveUnderWay() const {
    return saving_ != nullptr;
}

bool CatalogueTable::HasUnsavedChanges() const {
    return dirtyRows_ > 0 || !deletedIds_.empty();
}

void CatalogueTable::setChangeListener(std::function<void()> listener) {
    changeListener_ = std::move(listener);
}

void CatalogueTable::notifyChange() {
    if (changeListener_)
        changeListener_();
}

// Parses before changing anything, so a bad expression leaves the filter as it was.
void CatalogueTable::setFilter(const QByteArray& expression) {
    requireBrowsable();
    auto parsed = std::make_unique<FilterExpression>(FilterExpression::parse(expression));
    if (active_)
        checkBrowseMode();
    QByteArray previousText = std::exchange(filterText_, expression);
    // A filter with no comparisons is kept only as text; accepts then treats it as no filter.
    auto previous =
        std::exchange(filter_, parsed->comparisons().empty() ? nullptr : std::move(parsed));
    try {
        // An inactive or unfiltered table only stores the filter; the selection changes when
        // Filtered is set or the table opens.
        if (active_ && filtered_)
            reselect();
    } catch (...) {
        filterText_ = std::move(previousText);
        filter_ = std::move(previous);
        throw;
    }
}

void CatalogueTable::selectRecord(qint32 id) {
    selectBy(
        std::make_unique<FilterExpression>(std::vector{comparison(CatalogueField::ID, true, id)}),
        "ID=" + QByteArray::number(id));
}

void CatalogueTable::selectChildren(qint32 parentId) {
    selectBy(std::make_unique<FilterExpression>(
                 std::vector{comparison(CatalogueField::ParentID, true, parentId)}),
             "ParentID=" + QByteArray::number(parentId));
}

// Selects books whose BookFlag is present, not empty and not the marker; the pair of comparisons
// is what selectIndexed recognises to use listed_.
void CatalogueTable::selectListed() {
    selectBy(std::make_unique<FilterExpression>(
                 std::vector{comparison(CatalogueField::BookFlag, false, 0),
                             comparison(CatalogueField::BookFlag, false, 0, notListed())}),
             "BookFlag<>'' and BookFlag<>" + QuotedValue(notListed()));
}

// Unlike setFilter this also turns filtering on, and restores all three values if reselect throws.
void CatalogueTable::selectBy(std::unique_ptr<FilterExpression> filter, QByteArray text) {
    requireBrowsable();
    if (active_)
        checkBrowseMode();
    const bool previousFiltered = std::exchange(filtered_, true);
    QByteArray previousText = std::exchange(filterText_, std::move(text));
    auto previous = std::exchange(filter_, std::move(filter));
    try {
        if (active_)
            reselect();
    } catch (...) {
        filtered_ = previousFiltered;
        filterText_ = std::move(previousText);
        filter_ = std::move(previous);
        throw;
    }
}

QByteArray CatalogueTable::Filter() const {
    return filterText_;
}

void CatalogueTable::setFiltered(bool filtered) {
    requireBrowsable();
    if (active_)
        checkBrowseMode();
    const bool previous = std::exchange(filtered_, filtered);
    try {
        if (active_)
            reselect();
    } catch (...) {
        filtered_ = previous;
        throw;
    }
}

bool CatalogueTable::Filtered() const {
    return filtered_;
}

void CatalogueTable::setOnFilterRecord(RecordTest test) {
    requireBrowsable();
    if (active_)
        checkBrowseMode();
    RecordTest previous = std::exchange(recordTest_, std::move(test));
    try {
        if (active_ && filtered_)
            reselect();
    } catch (...) {
        recordTest_ = std::move(previous);
        throw;
    }
}

// A row passes when it is live, and, if filtering is on, when every comparison holds and the
// record test accepts it.
bool CatalogueTable::accepts(qsizetype rowIndex) const {
    const Row& row = rows_[rowIndex];
    if (!row.block)
        return false;
    if (!filtered_)
        return true;
    if (filter_) {
        for (const FilterExpression::Comparison& c : filter_->comparisons()) {
            const int slot = textSlot(c.field);
            if (slot >= 0) {
                const auto value = blockText(row.block.get(), slot);
                // An absent text fails every comparison, also a "<>" one.
                if (!value || !compareText(c, *value))
                    return false;
            } else {
                const std::optional<qint32> value =
                    c.field == CatalogueField::ID ? std::optional<qint32>(row.id) : row.parentId;
                if (!value || (*value == c.number) != c.equal)
                    return false;
            }
        }
    }
    if (recordTest_) {
        // Resets probe_ even when the record test throws, so the table does not stay locked in
        // selection mode.
        struct ProbeReset {
            qsizetype& probe;
            ~ProbeReset() { probe = -1; }
        } reset{probe_};
        // While probe_ is set, currentRow and the field readers show this row to the record test
        // instead of the cursor's.
        probe_ = rowIndex;
        return recordTest_(*this);
    }
    return true;
}

// selection_ holds row indices in ascending order; Post and reflectStored rely on that for their
// binary searches.
void CatalogueTable::reselect() {
    // Compacting once an eighth of the rows is deleted keeps a selection's cost that of its
    // records, also while a walk deletes a few records in every category.
    if (deletedRows_ > 0 && deletedRows_ * 8 > static_cast<qsizetype>(rows_.size()))
        compact();
    std::vector<quint32> chosen;
    // With nothing to test, every live row is chosen without calling accepts.
    const bool everything = !filtered_ || (!filter_ && !recordTest_);
    if (everything) {
        chosen.reserve(rows_.size() - std::size_t(deletedRows_));
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].block)
                chosen.push_back(static_cast<quint32>(i));
        }
    } else if (selectIndexed(chosen)) {
    } else {
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            if (accepts(static_cast<qsizetype>(i)))
                chosen.push_back(static_cast<quint32>(i));
        }
    }
    selection_ = std::move(chosen);
    position_ = 0;
}

// Returns true when the filter could be answered from an index, with chosen filled; false sends
// reselect to a full scan.
bool CatalogueTable::selectIndexed(std::vector<quint32>& chosen) {
    if (!filter_)
        return false;
    // A filter that fixes one ID needs a single lookup; the other comparisons and the record test
    // still go through accepts.
    if (const auto pinned = filter_->pinnedId()) {
        const qsizetype index = findRow(*pinned);
        if (index >= 0 && accepts(index))
            chosen.push_back(static_cast<quint32>(index));
        return true;
    }
    // children_ lists a parent's IDs in ascending order, so the rows found ascend too.
    if (const auto parent = filter_->childrenOf()) {
        const auto found = children_.find(*parent);
        if (found == children_.end())
            return true;
        std::vector<qint32>& ids = found->second;
        std::size_t kept = 0;
        qsizetype previous = -1;
        for (const qint32 id : ids) {
            const qsizetype index = findRowAfter(id, previous);
            if (index >= 0)
                previous = index;
            if (index < 0 || !rows_[index].block || rows_[index].parentId != parent)
                continue; // deleted, or moved to another parent
            // Stale IDs are dropped from the list as it is walked, which keeps children_ small
            // without cleaning it on each change.
            ids[kept++] = id;
            if (accepts(index))
                chosen.push_back(static_cast<quint32>(index));
        }
        ids.resize(kept);
        if (ids.empty())
            children_.erase(found);
        return true;
    }
    const auto& comparisons = filter_->comparisons();
    const auto names = [&](const QByteArray& text) {
        return std::any_of(comparisons.begin(), comparisons.end(),
                           [&](const auto& c) { return isNotEqualText(c, text); });
    };
    // Both comparisons must be present; any other comparison is still checked by accepts for each
    // ID.
    if (names(QByteArray()) && names(notListed())) {
        for (const qint32 id : listed_) {
            const qsizetype index = findRow(id);
            if (index >= 0 && accepts(index))
                chosen.push_back(static_cast<quint32>(index));
        }
        return true;
    }
    return false;
}

// Called after each store; an ID is added to its parent's list but not removed from an old
// parent's list, which selectIndexed prunes later.
void CatalogueTable::indexRecord(qsizetype rowIndex) {
    const Row& row = rows_[rowIndex];
    if (row.parentId) {
        std::vector<qint32>& ids = children_[*row.parentId];
        // Loads and appends come in ascending ID order, so most IDs go to the back without a
        // search.
        if (ids.empty() || ids.back() < row.id) {
            ids.push_back(row.id);
        } else {
            const auto at = std::lower_bound(ids.begin(), ids.end(), row.id);
            if (*at != row.id)
                ids.insert(at, row.id);
        }
    }
    // listed_ is kept exact here, in Delete and in Post, since selectIndexed trusts it.
    if (holdsListState(row.block.get()))
        listed_.insert(row.id);
    else
        listed_.erase(row.id);
}

// Removes deleted rows and renumbers selection_; children_, listed_ and deletedIds_ hold IDs, not
// indices, and need no change.
void CatalogueTable::compact() {
    std::vector<quint32> newIndex(rows_.size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // Example: rows A, deleted, B give newIndex 0, 1, 1, and B moves to index 1. selection_
        // holds live rows only, so it never reads a deleted row's entry.
        newIndex[i] = static_cast<quint32>(kept);
        if (rows_[i].block) {
            if (kept != i)
                rows_[kept] = std::move(rows_[i]);
            ++kept;
        }
    }
    rows_.resize(kept);
    for (quint32& index : selection_)
        index = newIndex[index];
    deletedRows_ = 0;
}

int CatalogueTable::RecordCount() const {
    return static_cast<int>(selection_.size());
}

void CatalogueTable::First() {
    requireActive();
    checkBrowseMode();
    position_ = 0;
}

void CatalogueTable::Next() {
    requireActive();
    checkBrowseMode();
    // Stops one past the last record, where Eof becomes true.
    if (position_ < static_cast<qsizetype>(selection_.size()))
        ++position_;
}

void CatalogueTable::Last() {
    requireActive();
    checkBrowseMode();
    // On an empty selection the position is 0, which is also Eof.
    position_ = selection_.empty() ? 0 : static_cast<qsizetype>(selection_.size()) - 1;
}

bool CatalogueTable::Eof() const {
    return position_ >= static_cast<qsizetype>(selection_.size());
}

// Returns null past the end of the selection; during a record test the probed row wins.
const CatalogueTable::Row* CatalogueTable::currentRow() const {
    if (probe_ >= 0)
        return &rows_[probe_];
    if (position_ < static_cast<qsizetype>(selection_.size()))
        return &rows_[selection_[position_]];
    return nullptr;
}

// The view points into the edit buffer or the row's block and is valid only until the table
// changes.
QByteArrayView CatalogueTable::TextView(CatalogueField field) const {
    const int slot = textSlot(field);
    if (slot < 0)
        return {};
    // In edit or insert mode the pending values are read, except inside a record test.
    if (mode_ != Mode::Browse && probe_ < 0)
        return pending_.texts[slot] ? QByteArrayView(*pending_.texts[slot]) : QByteArrayView();
    const Row* row = currentRow();
    if (!row)
        return {};
    return blockText(row->block.get(), slot).value_or(QByteArrayView());
}

QByteArray CatalogueTable::AsString(CatalogueField field) const {
    if (textSlot(field) >= 0)
        return TextView(field).toByteArray();
    // A null integer field reads as empty text.
    if (IsNull(field))
        return {};
    return QByteArray::number(AsInteger(field));
}

bool CatalogueTable::IsNull(CatalogueField field) const {
    const int slot = textSlot(field);
    if (mode_ != Mode::Browse && probe_ < 0) {
        if (slot >= 0)
            return !pending_.texts[slot];
        return field == CatalogueField::ID ? !pending_.id : !pending_.parentId;
    }
    const Row* row = currentRow();
    if (!row)
        return true;
    if (slot >= 0)
        return !blockText(row->block.get(), slot);
    // A stored row always has an ID, so only ParentID can be null among the integer fields.
    return field == CatalogueField::ParentID && !blockParentId(row->block.get());
}

qint32 CatalogueTable::AsInteger(CatalogueField field) const {
    if (textSlot(field) >= 0) {
        const QByteArrayView text = TextView(field);
        // Text fields are read as numbers too; text that does not parse throws EConvertError.
        const auto number = parseCatalogueInteger(text);
        if (!number)
            notAnInteger(text);
        return *number;
    }
    std::optional<qint32> value;
    if (mode_ != Mode::Browse && probe_ < 0) {
        value = field == CatalogueField::ID ? pending_.id : pending_.parentId;
    } else if (const Row* row = currentRow()) {
        value = field == CatalogueField::ID ? std::optional<qint32>(row->id)
                                            : blockParentId(row->block.get());
    } else {
        throw qvt::Error(QStringLiteral("There is no current record"));
    }
    if (!value)
        throw qvt::Error(QStringLiteral("The field %1 has no value").arg(fieldName(field)));
    return *value;
}

// Any pending edit or insert is posted first, so it is kept.
void CatalogueTable::Append() {
    requireActive();
    checkBrowseMode();
    pending_ = {};
    editedRow_ = -1;
    mode_ = Mode::Inserting;
}

void CatalogueTable::Edit() {
    requireActive();
    // Calling Edit while already editing or inserting keeps the pending values.
    if (mode_ != Mode::Browse)
        return;
    const Row* row = currentRow();
    if (!row)
        throw qvt::Error(QStringLiteral("There is no current record to edit"));
    pending_ = {};
    pending_.id = row->id;
    pending_.parentId = blockParentId(row->block.get());
    for (int slot = 0; slot < TextSlots; ++slot) {
        if (const auto text = blockText(row->block.get(), slot))
            pending_.texts[slot] = text->toByteArray();
    }
    // Remembers the row index so Post can tell a changed ID from a clash with another record.
    editedRow_ = selection_[position_];
    mode_ = Mode::Editing;
}

void CatalogueTable::SetField(CatalogueField field, const QByteArray& value) {
    requireEditing();
    const int slot = textSlot(field);
    if (slot < 0) {
        const auto number = parseCatalogueInteger(value);
        if (!number)
            notAnInteger(value);
        SetField(field, *number);
        return;
    }
    // Cut to the field's width at once, so the stored text and the later reads match.
    pending_.texts[slot] = value.left(textmatch::fittingLength(value, slotWidth(slot)));
}

void CatalogueTable::SetField(CatalogueField field, qint32 value) {
    requireEditing();
    if (field == CatalogueField::ID)
        pending_.id = value;
    else if (field == CatalogueField::ParentID)
        pending_.parentId = value;
    else
        pending_.texts[textSlot(field)] = QByteArray::number(value);
}

void CatalogueTable::SetNull(CatalogueField field) {
    requireEditing();
    if (field == CatalogueField::ID)
        pending_.id.reset();
    else if (field == CatalogueField::ParentID)
        pending_.parentId.reset();
    else
        pending_.texts[textSlot(field)].reset();
}

// The row is stored under the pending ID; an unchanged ID replaces the edited row, a new one is
// inserted or revives a deleted row with that ID.
void CatalogueTable::Post() {
    requireEditing();
    if (!pending_.id)
        throw qvt::Error(QStringLiteral("The record cannot be stored without an ID"));
    const qint32 id = *pending_.id;
    const qsizetype existing = findRow(id);
    // Example: editing ID 5 and leaving it finds the edited row itself and is allowed; changing it
    // to 9 when 9 is live throws.
    const bool sameRecord = mode_ == Mode::Editing && existing == editedRow_;
    if (existing >= 0 && rows_[existing].block && !sameRecord)
        throw qvt::Error(QStringLiteral("Key violation: a record with ID %1 exists").arg(id));

    std::array<std::optional<QByteArrayView>, 8> texts;
    for (int slot = 0; slot < TextSlots; ++slot) {
        if (pending_.texts[slot])
            texts[slot] = QByteArrayView(*pending_.texts[slot]);
    }
    auto block = makeBlock(pending_.parentId, texts);

    // An edit that changed the ID is a removal of the old record and an insertion of the new.
    if (mode_ == Mode::Editing && !sameRecord) {
        // Example: changing ID 5 to 9 empties row 5 and lists 5 for deletion, then stores 9 as a
        // new row.
        Row& old = rows_[editedRow_];
        old.block.reset();
        if (old.dirty) {
            old.dirty = false;
            --dirtyRows_;
        }
        deletedIds_.insert(old.id);
        listed_.erase(old.id);
        ++deletedRows_;
        // The old row is removed from the selection before storeRow may shift indices by
        // inserting.
        const auto at = std::lower_bound(selection_.begin(), selection_.end(),
                                         static_cast<quint32>(editedRow_));
        if (at != selection_.end() && *at == static_cast<quint32>(editedRow_))
            selection_.erase(at);
    }

    const qsizetype index = storeRow(existing, id, pending_.parentId, std::move(block));
    // Edit mode ends before reflectStored, which may throw for a failed record test after the
    // record is stored.
    mode_ = Mode::Browse;
    pending_ = {};
    editedRow_ = -1;
    reflectStored(index);
}

// Stores a ready record directly, without edit mode; an ID held by a live row is refused, one of a
// deleted row is revived.
void CatalogueTable::appendRecord(const CatalogueRecordView& record) {
    requireActive();
    checkBrowseMode();
    const qsizetype existing = findRow(record.id);
    if (existing >= 0 && rows_[existing].block)
        throw qvt::Error(
            QStringLiteral("Key violation: a record with ID %1 exists").arg(record.id));
    reflectStored(
        storeRow(existing, record.id, record.parentId, makeBlock(record.parentId, record.texts)));
}

void CatalogueTable::PreparedRecords::add(const CatalogueRecordView& record) {
    blocks_.push_back(makeBlock(record.parentId, record.texts));
}

// Each prepared block gets the next ID above the highest live one, in the order the blocks were
// added.
void CatalogueTable::appendPrepared(PreparedRecords records) {
    requireActive();
    checkBrowseMode();
    const std::size_t needed = rows_.size() + records.blocks_.size();
    // Grows at least twofold so a run of batches does not reallocate the rows at every call.
    if (rows_.capacity() < needed)
        rows_.reserve(std::max(needed, 2 * rows_.capacity()));
    // Only deleted rows lie above the highest ID: one may be taken over, none refused.
    qint32 id = liveHighestId();
    for (std::unique_ptr<char[]>& block : records.blocks_) {
        ++id;
        const std::optional<qint32> parentId = blockParentId(block.get());
        reflectStored(storeRow(findRow(id), id, parentId, std::move(block)));
    }
}

// existing is the row index for id or -1; a deleted row found there is revived, so the ID leaves
// deletedIds_ and is written as a record instead.
qsizetype CatalogueTable::storeRow(qsizetype existing, qint32 id, std::optional<qint32> parentId,
                                   std::unique_ptr<char[]> block) {
    qsizetype index = existing;
    if (index >= 0) {
        if (!rows_[index].block) {
            --deletedRows_;
            deletedIds_.erase(id);
        }
        rows_[index].block = std::move(block);
        rows_[index].parentId = parentId;
    } else {
        // New IDs above the last one go to the end without a search; others keep rows_ sorted.
        const auto at =
            rows_.empty() || rows_.back().id < id
                ? rows_.end()
                : std::lower_bound(rows_.begin(), rows_.end(), id,
                                   [](const Row& row, qint32 key) { return row.id < key; });
        index = at - rows_.begin();
        rows_.insert(at, Row{id, parentId, false, std::move(block)});
        // Indices at or after the insertion point move up by one; an append at the end shifts
        // nothing.
        if (index + 1 < static_cast<qsizetype>(rows_.size())) {
            for (quint32& selected : selection_) {
                if (selected >= static_cast<quint32>(index))
                    ++selected;
            }
        }
    }
    markDirty(rows_[index]);
    indexRecord(index);
    return index;
}

// Puts a stored row into or out of the selection, moves the cursor to it, and informs the
// listener.
void CatalogueTable::reflectStored(qsizetype index) {
    // A failing record test leaves the record out and is reported once the table is whole.
    std::exception_ptr testFailure;
    bool wanted = false;
    try {
        wanted = accepts(index);
    } catch (...) {
        testFailure = std::current_exception();
    }
    const auto at =
        selection_.empty() || selection_.back() < static_cast<quint32>(index)
            ? selection_.end()
            : std::lower_bound(selection_.begin(), selection_.end(), static_cast<quint32>(index));
    const bool present = at != selection_.end() && *at == static_cast<quint32>(index);
    // The cursor goes to the record's place in the selection; a record left out lands the cursor
    // on the next selected row.
    position_ = at - selection_.begin();
    if (wanted && !present)
        selection_.insert(at, static_cast<quint32>(index));
    else if (!wanted && present)
        selection_.erase(at);
    notifyChange();
    if (testFailure)
        std::rethrow_exception(testFailure);
}

// Drops the pending values without storing them; a table in browse mode is unaffected.
void CatalogueTable::Cancel() {
    mode_ = Mode::Browse;
    pending_ = {};
    editedRow_ = -1;
}

// A pending insert is only dropped; otherwise a pending edit is dropped, not posted, and the
// current record is deleted.
void CatalogueTable::Delete() {
    requireActive();
    if (mode_ == Mode::Inserting) {
        Cancel();
        return;
    }
    Cancel();
    if (probe_ >= 0)
        throw qvt::Error(QStringLiteral("The table cannot change while it selects records"));
    if (Eof())
        throw qvt::Error(QStringLiteral("There is no current record to delete"));
    const quint32 index = selection_[position_];
    Row& row = rows_[index];
    row.block.reset();
    if (row.dirty) {
        row.dirty = false;
        --dirtyRows_;
    }
    deletedIds_.insert(row.id);
    listed_.erase(row.id);
    ++deletedRows_;
    // The position stays, so the cursor now shows the record after the deleted one.
    selection_.erase(selection_.begin() + position_);
    // Example: 10000 rows with 5001 deleted compacts; below 4097 deleted rows it never does here.
    if (deletedRows_ > 4096 && deletedRows_ * 2 > static_cast<qsizetype>(rows_.size()))
        compact();
    notifyChange();
}

qint32 CatalogueTable::HighestId() const {
    return liveHighestId();
}

// Trailing deleted rows are skipped; an empty or all-deleted table gives 0.
qint32 CatalogueTable::liveHighestId() const {
    for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
        if (it->block)
            return it->id;
    }
    return 0;
}

bool CatalogueTable::Contains(qint32 id) const {
    const qsizetype row = findRow(id);
    return row >= 0 && rows_[std::size_t(row)].block;
}

// Returns the row index even of a deleted row, so callers check its block.
qsizetype CatalogueTable::findRow(qint32 id) const {
    // Appends with the next ID are the common case: no search for them.
    if (rows_.empty() || rows_.back().id < id)
        return -1;
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), id,
                                     [](const Row& row, qint32 key) { return row.id < key; });
    if (at == rows_.end() || at->id != id)
        return -1;
    return at - rows_.begin();
}

// Finds id at or after previous + 1, cheaply when IDs are searched in ascending order; otherwise
// it falls back to findRow.
qsizetype CatalogueTable::findRowAfter(qint32 id, qsizetype previous) const {
    const qsizetype size = static_cast<qsizetype>(rows_.size());
    qsizetype low = previous + 1;
    if (low < 0 || low >= size || rows_[low].id > id)
        return findRow(id);
    // Galloping: the bound doubles until it passes the ID, then a search between.
    qsizetype step = 1;
    // Example: low 10 and the ID at index 14 give bounds 10, 11, 13, 17, so the search runs over
    // 13 to 17.
    qsizetype high = low;
    while (high < size && rows_[high].id < id) {
        low = high;
        high += step;
        step *= 2;
    }
    const auto at = std::lower_bound(rows_.begin() + low, rows_.begin() + std::min(high + 1, size),
                                     id, [](const Row& row, qint32 key) { return row.id < key; });
    if (at == rows_.end() || at->id != id)
        return -1;
    return at - rows_.begin();
}

// Changes are refused inside a record test because they would move the rows under the running
// selection.
void CatalogueTable::requireActive() const {
    if (!active_)
        throw qvt::Error(QStringLiteral("The catalogue table is not open"));
    if (probe_ >= 0)
        throw qvt::Error(QStringLiteral("The table cannot change while it selects records"));
}

void CatalogueTable::requireBrowsable() const {
    if (probe_ >= 0)
        throw qvt::Error(QStringLiteral("The table cannot change while it selects records"));
}

// Posts a pending edit or insert, which may throw for a missing ID or a key violation.
void CatalogueTable::checkBrowseMode() {
    if (mode_ != Mode::Browse)
        Post();
}

void CatalogueTable::requireEditing() const {
    requireActive();
    if (mode_ == Mode::Browse)
        throw qvt::Error(QStringLiteral("The table is not in edit or insert mode"));
}

// Wraps the text in single quotes and doubles each quote in it: O'Neil becomes 'O''Neil'.
QByteArray CatalogueTable::QuotedValue(const QByteArray& text) {
    QByteArray quoted;
    quoted.reserve(text.size() + 2);
    quoted += '\'';
    for (const char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    quoted += '\'';
    return quoted;
}

// Matches names regardless of letter case; an unknown name gives nullopt.
std::optional<CatalogueField> CatalogueTable::FieldByName(QByteArrayView name) {
    static constexpr std::pair<const char*, CatalogueField> names[] = {
        {"ID", CatalogueField::ID},
        {"ItemName", CatalogueField::ItemName},
        {"ParentID", CatalogueField::ParentID},
        {"ParentName", CatalogueField::ParentName},
        {"Data1", CatalogueField::Data1},
        {"Data2", CatalogueField::Data2},
        {"Data3", CatalogueField::Data3},
        {"Data4", CatalogueField::Data4},
        {"Flag", CatalogueField::Flag},
        {"BookFlag", CatalogueField::BookFlag}};
    for (const auto& [text, field] : names) {
        if (name.compare(QByteArrayView(text), Qt::CaseInsensitive) == 0)
            return field;
    }
    return std::nullopt;
}

// Integer fields have no text width and report 0.
int CatalogueTable::FieldWidth(CatalogueField field) {
    const int slot = textSlot(field);
    return slot < 0 ? 0 : slotWidth(slot);
}

int CatalogueTable::TextSlot(CatalogueField field) {
    return textSlot(field);
}
