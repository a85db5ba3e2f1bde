#include "catalogue/CatalogueFile.h"

#include "platform/Error.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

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

#ifndef Q_OS_WIN
// Writes the pages of a database holding only the catalogue table, straight from the records:
// SQLite's own insert path decodes and re-encodes every value, which dominates a whole save.
// Records must come in strictly ascending ID. The layout is the documented file format:
// page 1 the schema, page 2 the table's root, then leaves, overflow and interior pages.
class PageWriter {
public:
    static constexpr int PageSize = 4096;

    explicit PageWriter(const QString& path)
        : file_(path) {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileFault{file_.errorString()};
        // Pages 1 and 2 are written last, once the tree is known.
        out_.reserve(OutputChunk + PageSize);
        out_.resize(2 * PageSize, '\0');
        pageCount_ = 2;
        startLeaf();
    }

    void add(const CatalogueRecordView& record) {
        if (hasRows_ && record.id <= lastId_)
            throw FileFault{QStringLiteral("records out of order")};
        // Record header: its own size, then the serial type of each column.
        quint64 types[10];
        types[IdColumn] = 0; // the ID is the row's key
        qint64 parent = 0;
        int parentBytes = 0;
        if (record.parentId) {
            parent = *record.parentId;
            types[ParentIdColumn] = integerType(parent, parentBytes);
        } else {
            types[ParentIdColumn] = 0;
        }
        qsizetype body = parentBytes;
        for (int slot = 0; slot < 8; ++slot) {
            const auto& text = record.texts[slot];
            types[TextColumns[slot]] = text ? 12 + 2 * quint64(text->size()) : 0;
            body += text ? text->size() : 0;
        }
        int headerSize = 1;
        for (const quint64 type : types)
            headerSize += varintLength(type);
        const qsizetype payload = headerSize + body;

        const auto encode = [&](char* to) {
            char* p = to;
            *p++ = static_cast<char>(headerSize);
            for (const quint64 type : types)
                p += putVarint(p, type);
            // Values in column order: ItemName comes before ParentID.
            for (int slot = 0; slot < 8; ++slot) {
                if (slot == 1) {
                    for (int i = parentBytes - 1; i >= 0; --i)
                        *p++ = static_cast<char>(parent >> (8 * i));
                }
                const auto& text = record.texts[slot];
                if (text && !text->isEmpty()) {
                    std::memcpy(p, text->data(), text->size());
                    p += text->size();
                }
            }
        };

        const qsizetype local = localPayload(payload);
        const int prefix = varintLength(quint64(payload)) + varintLength(quint64(record.id));
        const qsizetype cell = prefix + local + (local < payload ? 4 : 0);
        if (cellPointers() + 2 > contentStart_ - cell) {
            finishLeaf();
            startLeaf();
        }
        contentStart_ -= int(cell);
        char* at = leaf_.data() + contentStart_;
        put16(leaf_.data() + cellPointers(), contentStart_);
        ++cells_;
        at += putVarint(at, quint64(payload));
        at += putVarint(at, quint64(record.id));
        if (local == payload) {
            encode(at);
        } else {
            scratch_.resize(payload);
            encode(scratch_.data());
            std::memcpy(at, scratch_.constData(), local);
            put32(at + local, writeOverflow(scratch_.constData() + local, payload - local));
        }
        lastId_ = record.id;
        hasRows_ = true;
    }

    // Writes the tree's upper levels and the first two pages, then makes the file durable.
    void finish(const QByteArray& createSql) {
        if (leaves_.empty()) {
            writeLeaf(2); // a single leaf is the root
        } else {
            finishLeaf();
            std::vector<Child> children = std::move(leaves_);
            while (!writeInteriorLevel(children)) {
            }
        }
        flush();
        writeSchema(createSql);
        if (!file_.flush() || ::fsync(file_.handle()) != 0)
            throw FileFault{QStringLiteral("the file could not be written to disk")};
        file_.close();
    }

private:
    static constexpr qsizetype OutputChunk = 1 << 20;
    // Usable size minus 35: longer payloads spill onto overflow pages.
    static constexpr qsizetype MaxLocal = PageSize - 35;
    static constexpr qsizetype MinLocal = (PageSize - 12) * 32 / 255 - 23;

    struct Child {
        quint32 page;
        qint64 lastKey;
    };

    static int varintLength(quint64 v) {
        int n = 1;
        while (v > 0x7F && n < 9) {
            v >>= 7;
            ++n;
        }
        return n;
    }
    static int putVarint(char* p, quint64 v) {
        if (v <= 0x7F) {
            *p = static_cast<char>(v);
            return 1;
        }
        if (v > 0x00FFFFFFFFFFFFFFull) {
            p[8] = static_cast<char>(v);
            v >>= 8;
            for (int i = 7; i >= 0; --i) {
                p[i] = static_cast<char>((v & 0x7F) | 0x80);
                v >>= 7;
            }
            return 9;
        }
        char bytes[10];
        int n = 0;
        do {
            bytes[n++] = static_cast<char>((v & 0x7F) | 0x80);
            v >>= 7;
        } while (v != 0);
        bytes[0] = static_cast<char>(bytes[0] & 0x7F);
        for (int i = 0; i < n; ++i)
            p[i] = bytes[n - 1 - i];
        return n;
    }
    static void put16(char* p, int v) {
        p[0] = static_cast<char>(v >> 8);
        p[1] = static_cast<char>(v);
    }
    static void put32(char* p, quint32 v) {
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<char>(v >> (24 - 8 * i));
    }
    // Serial type of an integer column, and the bytes its value takes.
    static quint64 integerType(qint64 v, int& bytes) {
        if (v == 0 || v == 1) {
            bytes = 0;
            return 8 + quint64(v);
        }
        if (v >= -128 && v <= 127) {
            bytes = 1;
            return 1;
        }
        if (v >= -32768 && v <= 32767) {
            bytes = 2;
            return 2;
        }
        if (v >= -8388608 && v <= 8388607) {
            bytes = 3;
            return 3;
        }
        bytes = 4;
        return 4;
    }
    static qsizetype localPayload(qsizetype payload) {
        if (payload <= MaxLocal)
            return payload;
        const qsizetype k = MinLocal + (payload - MinLocal) % (PageSize - 4);
        return k <= MaxLocal ? k : MinLocal;
    }

    int cellPointers() const { return 8 + 2 * cells_; }
    void startLeaf() {
        leaf_.fill('\0', PageSize);
        cells_ = 0;
        contentStart_ = PageSize;
    }
    void finishLeaf() {
        leaves_.push_back(Child{pageCount_ + 1, lastId_});
        writeLeaf(0);
    }
    // At page 0: the next page.
    void writeLeaf(quint32 page) {
        char* p = leaf_.data();
        p[0] = 0x0D;
        put16(p + 3, cells_);
        put16(p + 5, contentStart_ == 65536 ? 0 : contentStart_);
        writePage(page, p);
    }
    void writePage(quint32 page, const char* bytes) {
        if (page != 0) {
            std::memcpy(fixed_[page - 1], bytes, PageSize);
            return;
        }
        out_.append(bytes, PageSize);
        ++pageCount_;
        if (out_.size() >= OutputChunk)
            flush();
    }
    void flush() {
        if (file_.write(out_) != out_.size())
            throw FileFault{file_.errorString()};
        out_.clear();
    }
    quint32 writeOverflow(const char* bytes, qsizetype size) {
        const quint32 first = pageCount_ + 1;
        char page[PageSize];
        while (size > 0) {
            const qsizetype part = std::min<qsizetype>(size, PageSize - 4);
            std::memset(page, 0, PageSize);
            put32(page, size > part ? pageCount_ + 2 : 0);
            std::memcpy(page + 4, bytes, part);
            bytes += part;
            size -= part;
            writePage(0, page);
        }
        return first;
    }
    // One level of interior pages over children; true when that level is the root.
    bool writeInteriorLevel(std::vector<Child>& children) {
        // A negative key takes the longest varint.
        constexpr qsizetype PerPage = (PageSize - 12) / (2 + 4 + 9);
        const qsizetype count = qsizetype(children.size());
        const qsizetype pages = (count + PerPage - 1) / PerPage;
        std::vector<Child> parents;
        qsizetype from = 0;
        for (qsizetype i = 0; i < pages; ++i) {
            // Evenly spread, so that no page is left with a lone child.
            const qsizetype to = count * (i + 1) / pages;
            char page[PageSize] = {};
            page[0] = 0x05;
            int content = PageSize;
            int cells = 0;
            for (qsizetype c = from; c < to - 1; ++c) {
                char cell[16];
                put32(cell, children[c].page);
                const int size = 4 + putVarint(cell + 4, quint64(children[c].lastKey));
                content -= size;
                std::memcpy(page + content, cell, size);
                put16(page + 12 + 2 * cells, content);
                ++cells;
            }
            put16(page + 3, cells);
            put16(page + 5, content);
            put32(page + 8, children[to - 1].page);
            if (pages == 1) {
                writePage(2, page);
                return true;
            }
            parents.push_back(Child{pageCount_ + 1, children[to - 1].lastKey});
            writePage(0, page);
            from = to;
        }
        children = std::move(parents);
        return false;
    }
    void writeSchema(const QByteArray& createSql) {
        char* page = fixed_[0];
        std::memset(page, 0, PageSize);
        std::memcpy(page, "SQLite format 3", 16);
        put16(page + 16, PageSize);
        page[18] = 1;
        page[19] = 1;
        page[21] = 64;
        page[22] = 32;
        page[23] = 32;
        put32(page + 24, 1);          // change counter
        put32(page + 28, pageCount_); // pages
        put32(page + 40, 1);          // schema cookie
        put32(page + 44, 4);          // schema format
        put32(page + 56, 1);          // UTF-8
        put32(page + 92, 1);
        put32(page + 96, quint32(sqlite3_libversion_number()));

        // The one row of sqlite_schema: type, name, tbl_name, rootpage, sql.
        const QByteArray table = "table";
        const QByteArray name = "catalogue";
        const quint64 types[5] = {13 + 2 * quint64(table.size()), 13 + 2 * quint64(name.size()),
                                  13 + 2 * quint64(name.size()), 1,
                                  13 + 2 * quint64(createSql.size())};
        int headerSize = 1;
        for (const quint64 type : types)
            headerSize += varintLength(type);
        QByteArray record(1, char(headerSize));
        char buffer[10];
        for (const quint64 type : types)
            record.append(buffer, putVarint(buffer, type));
        record += table + name + name + char(2) + createSql;
        char cell[32];
        int prefix = putVarint(cell, quint64(record.size()));
        prefix += putVarint(cell + prefix, 1);
        const int content = PageSize - prefix - int(record.size());
        std::memcpy(page + content, cell, prefix);
        std::memcpy(page + content + prefix, record.constData(), record.size());
        char* header = page + 100;
        header[0] = 0x0D;
        put16(header + 3, 1);
        put16(header + 5, content);
        put16(header + 8, content);
        if (!file_.seek(0) || file_.write(fixed_[0], 2 * PageSize) != 2 * PageSize)
            throw FileFault{file_.errorString()};
    }

    QFile file_;
    QByteArray out_;
    QByteArray scratch_;
    QByteArray leaf_;
    char fixed_[2][PageSize] = {};
    quint32 pageCount_ = 0;
    int cells_ = 0;
    int contentStart_ = PageSize;
    qint32 lastId_ = 0;
    bool hasRows_ = false;
    std::vector<Child> leaves_;
};
#endif

qvt::Error writeError(const QString& path, const FileFault& fault) {
    return qvt::Error(
        QStringLiteral("The catalogue file \"%1\" cannot be written: %2").arg(path, fault.reason));
}

// Inserts every record next produces, by ID.
void writeRecords(const Database& db, const std::function<bool(CatalogueRecordView&)>& next) {
    // Many rows per statement: the per-statement cost dominates a large save.
    Statement batch(db, insertSql(BatchRows).constData());
    Statement single(db, insertSql(1).constData());
    std::vector<CatalogueRecordView> records(BatchRows);
    for (;;) {
        int count = 0;
        while (count < BatchRows && next(records[count]))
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
        return;
    }
}

#ifndef Q_OS_WIN
// Makes a rename inside the folder survive a power loss.
void syncFolderOf(const QString& path) {
    const int fd = ::open(nativePath(QFileInfo(path).absolutePath()).constData(), O_RDONLY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Every record goes into a new file beside the old one, which only a rename then replaces:
// no rollback journal is needed, and until the rename the old file stays whole.
void saveWhole(const QString& path, const std::function<bool(CatalogueRecordView&)>& next) {
    const QString building = path + QStringLiteral(".saving");
    const auto discard = [&] {
        QFile::remove(building);
        QFile::remove(building + QStringLiteral("-journal"));
    };
    try {
        const QFileInfo target(path);
        if (target.exists()) {
            // Only a catalogue, or an empty database, may be replaced; a save cut short is
            // rolled back first so that its journal cannot later be played onto the new file.
            recoverInterruptedSave(path);
            Database old(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
            checkSchema(old);
        }
        discard();
        {
            PageWriter writer(building);
            CatalogueRecordView record;
            while (next(record))
                writer.add(record);
            writer.finish(CreateSql);
        }
        if (target.exists())
            QFile::setPermissions(building, target.permissions());
        std::error_code error;
        std::filesystem::rename(std::filesystem::path(nativePath(building).toStdString()),
                                std::filesystem::path(nativePath(path).toStdString()), error);
        if (error)
            throw FileFault{QString::fromLocal8Bit(error.message())};
        syncFolderOf(path);
    } catch (const FileFault& fault) {
        discard();
        throw writeError(path, fault);
    } catch (...) {
        discard();
        throw;
    }
}
#endif

} // namespace

namespace CatalogueFile {

bool load(const QString& path, const std::function<void(const CatalogueRecordView&)>& sink) {
    if (!QFileInfo::exists(path))
        return false;
    recoverInterruptedSave(path);
    try {
        Database db(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
        // Reading the pages in place rather than copying each into the page cache; SQLite
        // falls back to plain reads where mapping is not available.
        sqlite3_exec(db.handle(), "PRAGMA mmap_size=2147483648", nullptr, nullptr, nullptr);
        if (checkSchema(db) == Schema::NoTables)
            return true;
        Statement select(db, "SELECT ID, ItemName, ParentID, ParentName, Data1, Data2, Data3, "
                             "Data4, Flag, BookFlag FROM catalogue ORDER BY ID");
        sqlite3_stmt* stmt = select.handle();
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
        return true;
    } catch (const FileFault& fault) {
        throw qvt::Error(
            QStringLiteral("The catalogue file \"%1\" cannot be read: %2").arg(path, fault.reason));
    }
}

void save(const QString& path, bool rewrite, std::span<const qint32> deletedIds,
          const std::function<bool(CatalogueRecordView&)>& next) {
#ifndef Q_OS_WIN
    if (rewrite) {
        saveWhole(path, next);
        return;
    }
#endif
    const bool existed = QFileInfo::exists(path);
    try {
        Database db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX |
                              (existed ? 0 : SQLITE_OPEN_CREATE));
        const bool create = checkSchema(db) == Schema::NoTables;
        db.exec("BEGIN IMMEDIATE");
        try {
            if (create)
                db.exec(CreateSql);
            else if (rewrite)
                db.exec("DELETE FROM catalogue");
            if (!rewrite && !create && !deletedIds.empty()) {
                Statement remove(db, "DELETE FROM catalogue WHERE ID = ?1");
                for (const qint32 id : deletedIds) {
                    sqlite3_bind_int64(remove.handle(), 1, id);
                    remove.runAndReset();
                }
            }
            writeRecords(db, next);
            db.exec("COMMIT");
        } catch (...) {
            sqlite3_exec(db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (const FileFault& fault) {
        if (!existed)
            QFile::remove(path);
        throw writeError(path, fault);
    }
}

} // namespace CatalogueFile
