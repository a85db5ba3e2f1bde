#include "catalogue/CatalogueFile.h"

#include "platform/Error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <limits>
#include <vector>

namespace {

constexpr const char* ColumnNames[10] = {"ID",    "ItemName", "ParentID", "ParentName", "Data1",
                                         "Data2", "Data3",    "Data4",    "Flag",       "BookFlag"};
constexpr int IdColumn = 0;
constexpr int ParentIdColumn = 2;
// Column of each text slot of CatalogueRecordView.
constexpr int TextColumns[8] = {1, 3, 4, 5, 6, 7, 8, 9};

constexpr const char* CreateSql =
    "CREATE TABLE catalogue (ID INTEGER PRIMARY KEY, ItemName BLOB, ParentID INTEGER, "
    "ParentName BLOB, Data1 BLOB, Data2 BLOB, Data3 BLOB, Data4 BLOB, Flag BLOB, BookFlag BLOB)";

QByteArray nativePath(const QString& path) {
#ifdef Q_OS_WIN
    return path.toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

// The failure of one load or save, carrying SQLite's own words.
struct FileFault {
    QString reason;
};

// Each connection lives within one call on one thread, so SQLite's own locking is not needed
// (the callers pass SQLITE_OPEN_NOMUTEX).
class Database {
public:
    Database(const QString& path, int flags) {
        const int rc = sqlite3_open_v2(nativePath(path).constData(), &db_, flags, nullptr);
        if (rc != SQLITE_OK)
            throw FileFault{db_ ? QString::fromUtf8(sqlite3_errmsg(db_))
                                : QString::fromUtf8(sqlite3_errstr(rc))};
        sqlite3_busy_timeout(db_, 2000);
    }
    ~Database() { sqlite3_close_v2(db_); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail() const { throw FileFault{QString::fromUtf8(sqlite3_errmsg(db_))}; }
    void exec(const char* sql) const {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            fail();
    }

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(const Database& db, const char* sql)
        : db_(db) {
        if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK)
            db.fail();
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* handle() const { return stmt_; }
    // True while a row is available.
    bool step() const {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        db_.fail();
    }
    void runAndReset() const {
        while (step()) {
        }
        sqlite3_reset(stmt_);
    }

private:
    const Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

enum class Schema { NoTables, Catalogue };

// Reads only; throws a fault for a database that holds something other than our table.
Schema checkSchema(const Database& db) {
    {
        Statement any(db, "SELECT count(*) FROM sqlite_master");
        if (!any.step() || sqlite3_column_int64(any.handle(), 0) == 0)
            return Schema::NoTables;
    }
    Statement info(db, "PRAGMA table_info(catalogue)");
    int columns = 0;
    while (info.step()) {
        const int cid = sqlite3_column_int(info.handle(), 0);
        const auto name =
            QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(info.handle(), 1)));
        const auto type =
            QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(info.handle(), 2)));
        const int pk = sqlite3_column_int(info.handle(), 5);
        const bool integer = cid == IdColumn || cid == ParentIdColumn;
        if (cid != columns || cid >= 10 ||
            name.compare(QByteArrayView(ColumnNames[cid]), Qt::CaseInsensitive) != 0 ||
            type.compare(integer ? "INTEGER" : "BLOB", Qt::CaseInsensitive) != 0 ||
            (pk != 0) != (cid == IdColumn))
            throw FileFault{QStringLiteral("the table \"catalogue\" does not have the expected "
                                           "columns")};
        ++columns;
    }
    if (columns == 0)
        throw FileFault{QStringLiteral("the database holds no table \"catalogue\"")};
    if (columns != 10)
        throw FileFault{
            QStringLiteral("the table \"catalogue\" does not have the expected columns")};
    return Schema::Catalogue;
}

std::optional<qint32> int32Column(sqlite3_stmt* stmt, int column) {
    if (sqlite3_column_type(stmt, column) != SQLITE_INTEGER)
        return std::nullopt;
    const sqlite3_int64 value = sqlite3_column_int64(stmt, column);
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return std::nullopt;
    return static_cast<qint32>(value);
}

constexpr int BatchRows = 64;

QByteArray insertSql(int rows) {
    QByteArray sql = "INSERT OR REPLACE INTO catalogue (ID, ItemName, ParentID, ParentName, Data1, "
                     "Data2, Data3, Data4, Flag, BookFlag) VALUES ";
    for (int row = 0; row < rows; ++row)
        sql += row == 0 ? "(?,?,?,?,?,?,?,?,?,?)" : ",(?,?,?,?,?,?,?,?,?,?)";
    return sql;
}

// The record's views must stay valid until the statement has run.
void bindRecord(sqlite3_stmt* stmt, int offset, const CatalogueRecordView& record) {
    sqlite3_bind_int64(stmt, offset + IdColumn + 1, record.id);
    if (record.parentId)
        sqlite3_bind_int64(stmt, offset + ParentIdColumn + 1, *record.parentId);
    else
        sqlite3_bind_null(stmt, offset + ParentIdColumn + 1);
    for (int slot = 0; slot < 8; ++slot) {
        const int parameter = offset + TextColumns[slot] + 1;
        const auto& text = record.texts[slot];
        if (!text)
            sqlite3_bind_null(stmt, parameter);
        else if (text->isEmpty())
            sqlite3_bind_zeroblob(stmt, parameter, 0);
        else
            sqlite3_bind_blob(stmt, parameter, text->data(), static_cast<int>(text->size()),
                              SQLITE_STATIC);
    }
}

// A save cut short (a crash, a power loss) leaves its rollback journal beside the file, and a
// read-only connection cannot use it. Opening the file for writing once lets SQLite put the
// contents of before that save back; anything else about the file is left to the read.
void recoverInterruptedSave(const QString& path) {
    if (QFileInfo(path + QStringLiteral("-journal")).size() == 0)
        return;
    try {
        Database db(path, SQLITE_OPEN_READWRITE);
        Statement probe(db, "SELECT count(*) FROM sqlite_master");
        probe.step();
    } catch (const FileFault&) {
    }
}

// SQLite's database header, in which every committed write changes the change counter.
constexpr qint64 HeaderBytes = 100;

// The header, size and modification time: two files, or one file before and after another
// program wrote it, differ in at least one of them.
QByteArray contentMark(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileFault{file.errorString()};
    QByteArray mark = file.read(HeaderBytes);
    mark +=
        ' ' + QByteArray::number(file.size()) + ' ' +
        QByteArray::number(file.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch());
    return mark;
}

// The system's reason, with the link's target when the name is a link.
QString unreachable(const QString& path, const QString& reason) {
    const QFileInfo entry(path);
    if (entry.isSymLink())
        return QStringLiteral("it is a link to \"%1\": %2")
            .arg(QDir::toNativeSeparators(entry.symLinkTarget()), reason);
    return reason;
}

const QString LeftUntouched = QStringLiteral("; it was left untouched and nothing was saved");

QString appeared() {
    return QStringLiteral("it appeared while this program ran without a catalogue file") +
           LeftUntouched;
}

QString notTheLoadedFile() {
    return QStringLiteral("it is no longer the file this program loaded (it was replaced or "
                          "written by another program)") +
           LeftUntouched;
}

// Creates an empty file under a name that had none; never opens one that appeared meanwhile.
platform::FileIdentity createEmpty(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (platform::examinePath(path).kind != platform::PathTarget::Kind::Missing)
            throw FileFault{appeared()};
        throw FileFault{file.errorString()};
    }
    file.close();
    const platform::PathTarget target = platform::examinePath(path);
    if (target.kind != platform::PathTarget::Kind::File)
        throw FileFault{unreachable(path, target.reason)};
    return target.identity;
}

// Whether the name still leads to the expected file, unchanged since it was stamped.
void requireSameFile(const QString& path, const platform::FileIdentity& expected,
                     const QByteArray* mark) {
    const platform::PathTarget target = platform::examinePath(path);
    if (target.kind == platform::PathTarget::Kind::Unreachable)
        throw FileFault{unreachable(path, target.reason)};
    if (target.kind != platform::PathTarget::Kind::File || target.identity != expected ||
        (mark && contentMark(path) != *mark))
        throw FileFault{notTheLoadedFile()};
}

} // namespace

namespace CatalogueFile {

CatalogueFileStamp load(const QString& path,
                        const std::function<void(const CatalogueRecordView&)>& sink,
                        const CatalogueFileQuery* part) {
    const platform::PathTarget target = platform::examinePath(path);
    if (target.kind == platform::PathTarget::Kind::Missing)
        return {};
    CatalogueFileStamp stamp{target.identity, {}};
    try {
        if (target.kind == platform::PathTarget::Kind::Unreachable)
            throw FileFault{unreachable(path, target.reason)};
        recoverInterruptedSave(path);
        // Read before the records: what a save later finds must be what was loaded.
        stamp.mark = contentMark(path);
        Database db(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        // Reading the pages in place rather than copying each into the page cache; SQLite
        // falls back to plain reads where mapping is not available.
        sqlite3_exec(db.handle(), "PRAGMA mmap_size=2147483648", nullptr, nullptr, nullptr);
        if (checkSchema(db) == Schema::NoTables)
            return stamp;
        QByteArray sql = "SELECT ID, ItemName, ParentID, ParentName, Data1, Data2, Data3, Data4, "
                         "Flag, BookFlag FROM catalogue";
        if (part)
            sql += " WHERE " + part->condition;
        sql += " ORDER BY ID";
        Statement select(db, sql.constData());
        sqlite3_stmt* stmt = select.handle();
        for (qsizetype i = 0; part && i < part->values.size(); ++i) {
            const QByteArray& value = part->values[i];
            // A zero-length blob must not be bound as NULL, which no comparison accepts.
            sqlite3_bind_blob(stmt, int(i + 1), value.constData() ? value.constData() : "",
                              int(value.size()), SQLITE_TRANSIENT);
        }
        CatalogueRecordView record;
        while (select.step()) {
            const auto id = int32Column(stmt, IdColumn);
            if (!id)
                throw FileFault{QStringLiteral("a record has an ID that is not a 32-bit integer")};
            record.id = *id;
            if (sqlite3_column_type(stmt, ParentIdColumn) == SQLITE_NULL) {
                record.parentId.reset();
            } else {
                record.parentId = int32Column(stmt, ParentIdColumn);
                if (!record.parentId)
                    throw FileFault{QStringLiteral("the record with ID %1 has a ParentID that "
                                                   "is not a 32-bit integer")
                                        .arg(*id)};
            }
            for (int slot = 0; slot < 8; ++slot) {
                const int column = TextColumns[slot];
                if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
                    record.texts[slot].reset();
                    continue;
                }
                const void* bytes = sqlite3_column_blob(stmt, column);
                const int size = sqlite3_column_bytes(stmt, column);
                record.texts[slot] = QByteArrayView(static_cast<const char*>(bytes), size);
            }
            sink(record);
        }
        return stamp;
    } catch (const FileFault& fault) {
        throw qvt::Error(
            QStringLiteral("The catalogue file \"%1\" cannot be read: %2").arg(path, fault.reason));
    }
}

void save(const QString& path, CatalogueFileStamp& stamp, std::span<const qint32> deletedIds,
          const std::function<bool(CatalogueRecordView&, bool whole)>& next, bool createMissing) {
    std::optional<platform::FileIdentity> created;
    try {
        const platform::PathTarget target = platform::examinePath(path);
        if (target.kind == platform::PathTarget::Kind::Unreachable)
            throw FileFault{unreachable(path, target.reason)};
        if (target.kind == platform::PathTarget::Kind::Missing && !createMissing)
            throw FileFault{QStringLiteral("it is gone")};
        if (target.kind == platform::PathTarget::Kind::Missing)
            created = createEmpty(path);
        else if (!stamp.file)
            throw FileFault{appeared()};
        // Checked before SQLite touches the file, and again once its write lock is held.
        const platform::FileIdentity expected = created ? *created : *stamp.file;
        const QByteArray* expectedMark = created ? nullptr : &stamp.mark;
        requireSameFile(path, expected, expectedMark);
        const bool whole = created.has_value();

        Database db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
        db.exec("BEGIN IMMEDIATE");
        try {
            requireSameFile(path, expected, expectedMark);
            const bool create = checkSchema(db) == Schema::NoTables;
            if (create)
                db.exec(CreateSql);
            else if (!deletedIds.empty()) {
                Statement remove(db, "DELETE FROM catalogue WHERE ID = ?1");
                for (const qint32 id : deletedIds) {
                    sqlite3_bind_int64(remove.handle(), 1, id);
                    remove.runAndReset();
                }
            }
            // Many rows per statement: the per-statement cost dominates a large save.
            Statement batch(db, insertSql(BatchRows).constData());
            Statement single(db, insertSql(1).constData());
            std::vector<CatalogueRecordView> records(BatchRows);
            for (;;) {
                int count = 0;
                while (count < BatchRows && next(records[count], whole))
                    ++count;
                if (count == BatchRows) {
                    for (int row = 0; row < count; ++row)
                        bindRecord(batch.handle(), row * 10, records[row]);
                    batch.runAndReset();
                    continue;
                }
                for (int row = 0; row < count; ++row) {
                    bindRecord(single.handle(), 0, records[row]);
                    single.runAndReset();
                }
                break;
            }
            db.exec("COMMIT");
        } catch (...) {
            sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        stamp = {expected, contentMark(path)};
    } catch (const FileFault& fault) {
        // Only what this save created goes, and only while the name still leads to it.
        const platform::PathTarget now = platform::examinePath(path);
        if (created && now.kind == platform::PathTarget::Kind::File && now.identity == *created)
            QFile::remove(path);
        throw qvt::Error(QStringLiteral("The catalogue file \"%1\" cannot be written: %2")
                             .arg(path, fault.reason));
    }
}

} // namespace CatalogueFile
