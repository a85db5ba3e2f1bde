/*
 * Exercises a catalogue table that keeps records with an integer ID and byte-string fields, loads
 * them from an SQLite file and saves them back, and selects them by filter expressions, record
 * tests and direct selection calls. Every test function gets a fresh temporary directory from
 * init(). Each one builds records through add(), which runs Append, SetField and Post, and reads a
 * selection back with walk(), which steps First, Eof and Next. The file tests prepare or change
 * the database with raw sqlite3 calls between a load and a save, to check which saves the table
 * carries out and which it refuses. The last tests check the lock file that keeps a second writer
 * out, and when a stale lock is taken over.
 */
#include "catalogue/CatalogueLock.h"
#include "catalogue/CatalogueTable.h"
#include "catalogue/LocalSearch.h"
#include "catalogue/TextMatch.h"
#include "platform/Error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>

#include <sqlite3.h>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <initializer_list>
#include <utility>

using Field = CatalogueField;
using Values = std::initializer_list<std::pair<Field, QByteArray>>;

namespace {

// GBK bytes of the state names and of a few titles.
const QByteArray NotListed("\xCE\xB4\xC1\xD0\xB1\xED");                  // 未列表
const QByteArray Completed("\xCF\xC2\xD4\xD8\xCD\xEA\xB3\xC9");          // 下载完成
const QByteArray Unfinished("\xCF\xC2\xD4\xD8\xCE\xB4\xCD\xEA\xB3\xC9"); // 下载未完成
const QByteArray ChineseTitle("\xD6\xD0\xCE\xC4\xCA\xE9");               // 中文书
// A GBK character whose second byte is the letter 'a'.
const QByteArray LetterTrail("\x81\x61");

// Sets the ID before the listed values, so a list that sets ID again overrides it. When the table
// refuses the record, Post() throws qvt::Error out of this helper; the tests below expect that for
// a missing ID or one already taken.
void add(CatalogueTable& table, qint32 id, Values values) {
    table.Append();
    table.SetField(Field::ID, id);
    for (const auto& [field, value] : values)
        table.SetField(field, value);
    table.Post();
}

// Collects the ID of each record in the current selection, in cursor order. The cursor is left at
// Eof, so a caller that needs a current record afterwards must call First() or select again.
QList<qint32> walk(CatalogueTable& table) {
    QList<qint32> ids;
    for (table.First(); !table.Eof(); table.Next())
        ids << table.AsInteger(Field::ID);
    return ids;
}

// Returns an empty array when the file can't be opened, so a missing file and an empty file
// compare equal here.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Replaces the content, keeping the file itself (as a copy over it does).
bool writeFileInPlace(const QString& path, const QByteArray& content) {
    QFile file(path);
    // ExistingOnly makes the open fail rather than create the file. Truncate on the open file
    // keeps the same file, unlike a remove followed by a copy.
    return file.open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::ExistingOnly) &&
           file.write(content) == content.size();
}

// Opens a fresh connection and runs one or more statements. A failed QCOMPARE or QVERIFY2 inside
// this void helper returns only from the helper: the test is marked failed, but the caller goes
// on.
void runSql(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases it; a null pointer means SQLite gave no
    // error text.
    const QByteArray message(error ? error : "");
    sqlite3_free(error);
    // The connection is closed before the check, because a failing QVERIFY2 returns at once and
    // would otherwise leave it open.
    sqlite3_close(db);
    QVERIFY2(rc == SQLITE_OK, message.constData());
}

// Returns the first column of the first result row as raw bytes, or "<null>" for SQL NULL. It
// returns an empty array when the statement fails to prepare or yields no row. Integers come back
// as their text, so a count(*) of zero gives "0".
QByteArray sqlText(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt* stmt = nullptr;
    QByteArray result;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
        // The type is read before sqlite3_column_blob, which may convert the stored value; the
        // type reported after such a conversion is not reliable.
        result = sqlite3_column_type(stmt, 0) == SQLITE_NULL
                     ? QByteArray("<null>")
                     : QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                                  sqlite3_column_bytes(stmt, 0));
    }
    // sqlite3_finalize accepts a null statement, so the path where prepare failed needs no
    // separate branch.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

// Writes one record per ID, named "record <id>". Close() is what writes the file, as the reload
// tests below show.
void writeCatalogue(const QString& file, std::initializer_list<qint32> ids) {
    CatalogueTable table(file);
    table.Open();
    for (const qint32 id : ids)
        add(table, id, {{Field::ItemName, "record " + QByteArray::number(id)}});
    table.Close();
}

// Loads the file into a new table and lists all its IDs; no filter is switched on, so every record
// shows.
QList<qint32> storedIds(const QString& file) {
    CatalogueTable table(file);
    table.Open();
    return walk(table);
}

// What happens under the catalogue's name between a load and the next save.
enum class Meanwhile { Nothing, Appears, Removed, PutInPlace, CopiedOver, WrittenBy, Dangles };

} // namespace

// Lets a QTest data column hold Meanwhile values.
Q_DECLARE_METATYPE(Meanwhile)

class TestCatalogueTable : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this before every test function, so each test starts in a new empty directory.
    void init();

    void selections_data();
    void selections();
    void childrenFollowAnEditedParent();
    void directSelectionsMatchAScan();
    void partsSelectWhatTheWholeTableSelects_data();
    void partsSelectWhatTheWholeTableSelects();
    void malformedExpressionsAreRefused_data();
    void malformedExpressionsAreRefused();
    void recordTestAndExpressionMustBothAccept();
    void quotedValueRoundTrips();

    void appendsFollowHighestIdWhateverTheSelection();
    void deleteMakesTheNextRecordCurrent();
    void postedRecordsJoinOrLeaveTheSelection();
    void appendedRecordsAreStoredAsPosted();
    void integerReadsAndRefusedPosts();
    void textsAreCutAtWholeCharacters_data();
    void textsAreCutAtWholeCharacters();
    void wholeCharacterContains_data();
    void wholeCharacterContains();

    void saveAndReloadKeepsValuesAndNoValue();
    void saveWithOverridesLeavesMemoryAlone();
    void saveWritesOnlyWhatChanged_data();
    void saveWritesOnlyWhatChanged();
    void backgroundSaveWritesWhatItTookAtItsStart();
    void interruptedSaveLeavesThePreviousContents();
    void unreadableFilesAreReportedAndLeftUntouched_data();
    void unreadableFilesAreReportedAndLeftUntouched();
    void saveWritesOverOnlyTheLoadedFile_data();
    void saveWritesOverOnlyTheLoadedFile();
    void unreachableLinkIsAnError_data();
    void unreachableLinkIsAnError();
    void saveThroughALinkKeepsTheLink();

    void lockKeepsASecondWriterOut();
    void namelessLockIsTakenOverOnceOld_data();
    void namelessLockIsTakenOverOnceOld();

private:
    void fillSample(CatalogueTable& table);
    // Save() or startSave() and collectSave(); the failure's message, empty when saved.
    QString save(CatalogueTable& table, bool background);
    // Names a file inside this test's temporary directory; only valid once init() has run.
    QString path(const char* name) const { return dir_->filePath(QString::fromLatin1(name)); }

    // Replaced by init() for each test; destroying the previous QTemporaryDir removes its
    // directory and files.
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestCatalogueTable::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
}

QString TestCatalogueTable::save(CatalogueTable& table, bool background) {
    // Here a failure arrives as a thrown qvt::Error, and its message is returned.
    if (!background) {
        try {
            table.Save();
        } catch (const qvt::Error& error) {
            return error.message();
        }
        return {};
    }
    // Counts how often the completion callback runs. A save that startSave declines to start is
    // reported as its own message.
    std::atomic<int> calls = 0;
    if (!table.startSave({}, [&calls] { ++calls; }))
        return QStringLiteral("not started");
    // collectSave returns the error text, which is empty on success, as the comparisons with
    // QString() in the callers expect.
    const QString error = table.collectSave();
    // The callback must run exactly once for a started save. The refusal cases in
    // saveWritesOverOnlyTheLoadedFile still check the returned message, so they need one call even
    // when the save is refused. Any other count replaces the result with a message that fails the
    // caller's comparison.
    return calls == 1 ? error : QStringLiteral("written reported %1 times").arg(int(calls));
}

// Categories 1 and 11, books below category 1.
void TestCatalogueTable::fillSample(CatalogueTable& table) {
    // Record 1 is the only root, with ParentID and ParentName both "0".
    add(table, 1,
        {{Field::ItemName, "Root"},
         {Field::ParentID, "0"},
         {Field::ParentName, "0"},
         {Field::Flag, "0"}});
    // Records 7 and 8 differ in the Latin case of their title and author, so the case-folding rows
    // select both of them.
    add(table, 7,
        {{Field::ItemName, "ABCD"},
         {Field::ParentID, "1"},
         {Field::Data2, "Lu Xun"},
         {Field::Data3, "120"},
         {Field::Flag, "9"},
         {Field::BookFlag, NotListed}});
    add(table, 8,
        {{Field::ItemName, "abc"},
         {Field::ParentID, "1"},
         {Field::Data2, "lu"},
         {Field::Data3, "80"},
         {Field::Flag, "9"},
         {Field::BookFlag, Completed}});
    // Record 9 has an empty BookFlag and no Data2, which separates the empty text from no value at
    // all.
    add(table, 9,
        {{Field::ItemName, "xabc"},
         {Field::ParentID, "1"},
         {Field::Data3, "5"},
         {Field::BookFlag, ""}});
    // The title of record 10 holds a literal star for the star rows. Its Flag and BookFlag are
    // never set.
    add(table, 10, {{Field::ItemName, "ab*x"}, {Field::ParentID, "1"}, {Field::Data3, "1"}});
    // Record 11 has Data3 set to the empty text, so Data3 <> '' treats it as a category, not a
    // book.
    add(table, 11,
        {{Field::ItemName, "abcat"},
         {Field::ParentID, "1"},
         {Field::Data3, ""},
         {Field::Flag, "2"}});
    // Record 12 starts with the double-byte character whose second byte is a letter, so case
    // folding must skip that byte.
    add(table, 12,
        {{Field::ItemName, LetterTrail + "xyz"}, {Field::ParentID, "1"}, {Field::Data3, "3"}});
    // The apostrophe in record 13 checks the doubled-quote escape.
    add(table, 13, {{Field::ItemName, "it's"}, {Field::ParentID, "1"}, {Field::Data3, "4"}});
}

void TestCatalogueTable::selections_data() {
    QTest::addColumn<QByteArray>("expression");
    QTest::addColumn<QList<qint32>>("ids");

    const QList<qint32> all{1, 7, 8, 9, 10, 11, 12, 13};
    // An empty expression selects every record, in ascending ID order.
    QTest::newRow("empty expression") << QByteArray() << all;
    QTest::newRow("ID quoted") << QByteArray("ID='7'") << QList<qint32>{7};
    QTest::newRow("ID bare") << QByteArray("ID=7") << QList<qint32>{7};
    QTest::newRow("names ignore case") << QByteArray("id = 7") << QList<qint32>{7};
    QTest::newRow("nothing selected") << QByteArray("ID=99") << QList<qint32>{};
    QTest::newRow("children") << QByteArray("ParentID='1'")
                              << QList<qint32>{7, 8, 9, 10, 11, 12, 13};
    // A bare integer compared with ParentID. Only the root, whose ParentID is 0, differs from 1.
    QTest::newRow("ParentID not equal") << QByteArray("ParentID<>1") << QList<qint32>{1};
    // Record 1 has no Data3 and record 11 has the empty text, so both drop out.
    QTest::newRow("books only") << QByteArray("Data3 <> ''") << QList<qint32>{7, 8, 9, 10, 12, 13};
    QTest::newRow("root categories") << QByteArray("ParentName='0'") << QList<qint32>{1};
    // A trailing star asks for a prefix match with Latin case folded. ABCD, abc and abcat start
    // with abc; xabc has it only later, so it is not selected.
    QTest::newRow("prefix ignores Latin case")
        << QByteArray("ItemName='abc*'") << QList<qint32>{7, 8, 11};
    QTest::newRow("books by prefix")
        << QByteArray("Data3 <> '' and ItemName='abc*'") << QList<qint32>{7, 8};
    QTest::newRow("exact ignores Latin case") << QByteArray("ItemName='ABC'") << QList<qint32>{8};
    // Only the last star is the prefix star; the first is compared literally, so only ab*x starts
    // with ab*.
    QTest::newRow("star before the prefix star is literal")
        << QByteArray("ItemName='ab**'") << QList<qint32>{10};
    // With <> the star is literal. No title equals ab*x* exactly, so every book stays.
    QTest::newRow("star with <> is literal")
        << QByteArray("Data3<>'' and ItemName<>'ab*x*'") << QList<qint32>{7, 8, 9, 10, 12, 13};
    // Only 7 and 8 have a Data2. The others have no value, and no value fails <> just as it fails
    // =.
    QTest::newRow("no value matches neither = nor <>")
        << QByteArray("Data2<>'nobody'") << QList<qint32>{7, 8};
    // Record 8 alone has a non-empty BookFlag other than NotListed. The empty flag of 9 fails the
    // first term, and records with no flag fail both terms.
    QTest::newRow("books in the download list")
        << QByteArray("BookFlag<>'' and BookFlag<>'" + NotListed + "'") << QList<qint32>{8};
    // The pattern's first byte starts a double-byte character, so the uppercase letter after it is
    // that character's second byte and is compared unfolded. Record 12 is not selected.
    QTest::newRow("second byte of a character keeps its case") << QByteArray("ItemName='\x81"
                                                                             "A*'")
                                                               << QList<qint32>{};
    // After a whole double-byte character the Latin letter folds again, so X matches the x of
    // record 12.
    QTest::newRow("Latin after a double-byte character folds")
        << QByteArray("ItemName='" + LetterTrail + "X*'") << QList<qint32>{12};
    QTest::newRow("quote inside a quoted value")
        << QByteArray("ItemName='IT''S'") << QList<qint32>{13};
    // Flag is a text field, yet a bare 9 matches the stored text "9". The flags "0" of record 1
    // and "2" of record 11 don't match.
    QTest::newRow("integer against a text field") << QByteArray("Flag=9") << QList<qint32>{7, 8};
    // Only 9 holds the empty text; records with no BookFlag at all are not selected.
    QTest::newRow("the empty text") << QByteArray("BookFlag=''") << QList<qint32>{9};
}

void TestCatalogueTable::selections() {
    QFETCH(QByteArray, expression);
    QFETCH(QList<qint32>, ids);

    CatalogueTable table(path("qvtinfo.cds"));
    table.Open();
    fillSample(table);
    // The filter is switched on first, and the expression then applies at once. The cursor is
    // expected on the first selected record straight away.
    table.setFiltered(true);
    table.setFilter(expression);
    QCOMPARE(table.RecordCount(), ids.size());
    if (ids.isEmpty())
        QVERIFY(table.Eof());
    else
        QCOMPARE(table.AsInteger(Field::ID), ids.first());
    QCOMPARE(walk(table), ids);
}

void TestCatalogueTable::malformedExpressionsAreRefused_data() {
    QTest::addColumn<QByteArray>("expression");
    QTest::newRow("field alone") << QByteArray("ID");
    QTest::newRow("no value") << QByteArray("ID=");
    QTest::newRow("no operator") << QByteArray("ID 7");
    QTest::newRow("unknown field") << QByteArray("Title='a'");
    QTest::newRow("unterminated quote") << QByteArray("ItemName='abc");
    QTest::newRow("quote ends early") << QByteArray("ItemName='it's'");
    // Quoted text, including a prefix, compared with the integer ID is refused rather than
    // silently matching nothing.
    QTest::newRow("text against an integer field") << QByteArray("ID='x'");
    QTest::newRow("prefix against an integer field") << QByteArray("ID='4*'");
    // The number does not fit in 32 bits.
    QTest::newRow("integer out of range") << QByteArray("ID=99999999999");
    QTest::newRow("sign alone") << QByteArray("ParentID=-");
    // Only "and" may join terms.
    QTest::newRow("or") << QByteArray("ID=7 or ID=8");
    QTest::newRow("dangling and") << QByteArray("ID=7 and");
    QTest::newRow("missing and") << QByteArray("ID=7 ID=8");
    QTest::newRow("doubled operator") << QByteArray("ItemName=='a'");
    QTest::newRow("bare word") << QByteArray("ItemName=abc");
}

void TestCatalogueTable::malformedExpressionsAreRefused() {
    QFETCH(QByteArray, expression);

    CatalogueTable table(path("qvtinfo.cds"));
    table.Open();
    fillSample(table);
    table.setFiltered(true);
    // A valid selection goes in first, to show that a refused expression does not replace it.
    table.setFilter("ParentName='0'");
    try {
        table.setFilter(expression);
        QFAIL("the expression was accepted");
    } catch (const qvt::Error& error) {
        // The error message must quote the expression that was refused.
        QVERIFY2(error.message().contains(QString::fromLatin1(expression)),
                 qPrintable(error.message()));
    }
    // The previous selection stays in force.
    QCOMPARE(table.Filter(), QByteArray("ParentName='0'"));
    QCOMPARE(walk(table), QList<qint32>{1});
}

void TestCatalogueTable::recordTestAndExpressionMustBothAccept() {
    CatalogueTable table(path("qvtinfo.cds"));
    table.Open();
    fillSample(table);
    // The record test keeps titles that contain BC after Latin uppercasing, matched on whole
    // characters only.
    table.setOnFilterRecord([](const CatalogueTable& t) {
        return textmatch::containsCharacters(textmatch::latinUpper(t.TextView(Field::ItemName)),
                                             "BC");
    });
    table.setFiltered(true);
    // With no expression only the record test applies. 7, 8, 9 and 11 contain BC; ab*x, record 12
    // and it's don't, and neither does Root.
    QCOMPARE(walk(table), (QList<qint32>{7, 8, 9, 11}));
    table.setFilter("Data3 <> ''");
    // Expression and record test must both accept: 11 has an empty Data3 and drops out.
    QCOMPARE(walk(table), (QList<qint32>{7, 8, 9}));

    // A record test may not change the table it looks at; the previous selection stays.
    QVERIFY_THROWS_EXCEPTION(qvt::Error, table.setOnFilterRecord([](const CatalogueTable& t) {
        // The const is cast away to append a record. setOnFilterRecord is expected to throw when
        // this test is installed, and the record test installed before it stays in force.
        const_cast<CatalogueTable&>(t).Append();
        return true;
    }));
    QCOMPARE(walk(table), (QList<qint32>{7, 8, 9}));
    // Record 11 passes both the expression and the kept BC test.
    table.setFilter("ID=11");
    QCOMPARE(walk(table), QList<qint32>{11});
    // Record 12 matches the expression but fails the kept BC test, so nothing is selected. This
    // shows the earlier record test still applies.
    table.setFilter("ID=12");
    QCOMPARE(walk(table), QList<qint32>{});
}

void TestCatalogueTable::quotedValueRoundTrips() {
    // QuotedValue wraps the value in quotes and doubles each quote inside it.
    QCOMPARE(CatalogueTable::QuotedValue("it's"), QByteArray("'it''s'"));
    CatalogueTable table(path("qvtinfo.cds"));
    table.Open();
    fillSample(table);
    add(table, 20, {{Field::ItemName, "a'b*"}});
    table.setFiltered(true);
    // A typed text that ends in * stays literal when the prefix star is added.
    table.setFilter("ItemName=" + CatalogueTable::QuotedValue("a'b*" + QByteArray("*")));
    QCOMPARE(walk(table), QList<qint32>{20});
    // The prefix a' also matches the stored a'b*.
    table.setFilter("ItemName=" + CatalogueTable::QuotedValue("a'" + QByteArray("*")));
    QCOMPARE(walk(table), QList<qint32>{20});
}

void TestCatalogueTable::appendsFollowHighestIdWhateverTheSelection() {
    CatalogueTable table(path("qvtinfo.cds"));
    table.Open();
    // An empty table reports 0 as its highest ID, so the first new ID derived from it is 1.
    QCOMPARE(table.HighestId(), 0);
    add(table, 41, {{Field::ItemName, "last"}});
    add(table, 5, {{Field::ItemName, "first"}});
    add(table, 20, {{Field::ItemName, "middle"}});
    table.setFiltered(true);
    table.setFilter("ID=5");
    // New IDs come from the highest ID in the whole table, 41, and not from the ID 5 selection,
    // giving 42, 43 and 44.
    for (int i = 0; i < 3; ++i) {
        const qint32 id = table.HighestId() + 1;
        add(table, id, {{Field::ItemName, "new"}});
    }
    // The appended records fall outside ID=5, so the selection still holds one record.
    QCOMPARE(table.RecordCount(), 1);
    QCOMPARE(table.HighestId(), 44);
    table.setFiltered(false);
    // Unfiltered, the records come back in ascending ID order whatever order they were appended
    // in.
    QCOMPARE(walk(table), (QList<qint32>{5, 20, 41, 42, 43, 44}));
}

void TestCatalogueTable::deleteMakesTheNextRecordCurrent() {
    CatalogueTable table(path("qvtinfo.cds"));
    table.Open();
    fillSample(table);
    int changes = 0;
    // The listener counts change notifications; the two deletes below must give exactly two.
    table.setChangeListener([&changes] { ++changes; });
    table.setFiltered(true);
    table.setFilter("Data3 <> ''");
    // The books are 7, 8, 9, 10, 12 and 13, so one Next lands on 8.
    table.Next(); // 8
    table.Delete();
    // After the delete the following record, 9, becomes current, and five records remain selected.
    QCOMPARE(table.AsInteger(Field::ID), 9);
    QCOMPARE(table.RecordCount(), 5);
    // Deleting 13, the last record, leaves nothing after it, so the cursor reaches Eof.
    table.Last();
    table.Delete();
    QVERIFY(table.Eof());
    QCOMPARE(changes, 2);
    // HighestId follows deletions: with 13 gone the highest ID is 12.
    QCOMPARE(table.HighestId(), 12);
    // A deleted record is gone whatever the selection shows.
    QVERIFY(!table.Contains(8));
    QVERIFY(table.Contains(9));
    // Contains checks the whole table, so 9 is found even while only ID 1 is selected.
    table.setFilter("ID=1");
    QVERIFY(table.Contains(9));
    QVERIFY(!table.Contains(4711));
    table.setFilter("Data3 <> ''");

    // The refresh idiom: delete every record of a selection.
    table.setFilter("ParentID='1'");
    // Each Delete makes the next record current, so looping until Eof removes every remaining
    // child of 1.
    while (!table.Eof())
        table.Delete();
    QCOMPARE(table.RecordCount(), 0);
    // Delete with no current record throws.
    QVERIFY_THROWS_EXCEPTION(qvt::Error, table.Delete());
    table.setFiltered(false);
    QCOMPARE(walk(table), QList<qint32>{1});
}

// The children of a category are selected from the rows' own copy of ParentID, which must
// follow every change of the record.
void TestCatalogueTable::childrenFollowAnEditedParent() {
    CatalogueTable table(path("qvtinfo.cds"));
    table.Open();
    fillSample(table);
    add(table, 20, {{Field::ItemName, "no parent"}});
    table.setFiltered(true);
    // Selects the children of a parent through a bare ParentID expression.
    const auto children = [&table](qint32 parent) {
        table.setFilter("ParentID=" + QByteArray::number(parent));
        return walk(table);
    };
    // Edits one record through an ID selection; the change runs between Edit and Post.
    const auto edit = [&table](qint32 id, const std::function<void()>& change) {
        table.setFilter("ID=" + QByteArray::number(id));
        table.Edit();
        change();
        table.Post();
    };

    edit(8, [&] { table.SetField(Field::ParentID, 11); });
    // A null ParentID leaves record 9 out of every children selection, including ParentID=0.
    edit(9, [&] { table.SetNull(Field::ParentID); });
    // The renumbered record 10 keeps ParentID 1 and shows up as 30 at the end of the children
    // list.
    edit(10, [&] { table.SetField(Field::ID, 30); }); // a new ID keeps the parent
    // Children of 1 are now 7, 11, 12, 13 and 30, because 8 moved under 11 and 9 has no parent.
    QCOMPARE(children(1), (QList<qint32>{7, 11, 12, 13, 30}));
    QCOMPARE(children(11), QList<qint32>{8});
    // Records 9 and 20 have no ParentID, so they are not children of 0; only the root is.
    QCOMPARE(children(0), QList<qint32>{1});

    // As read back from the file.
    table.Close();
    table.Open();
    table.setFiltered(true);
    QCOMPARE(children(1), (QList<qint32>{7, 11, 12, 13, 30}));
    QCOMPARE(children(11), QList<qint32>{8});
}

// Children, listed books and single records, selected through the indexes by the direct calls
// and by their expressions, against a record test looking at every record, while records are
// added, re-parented, renumbered, flagged and deleted.
void TestCatalogueTable::directSelectionsMatchAScan() {
    CatalogueTable table(path("qvtinfo.cds"));
    table.Open();
    // A fixed seed makes every run perform the same sequence of edits.
    QRandomGenerator random(22);
    const QByteArray flags[] = {NotListed, Completed, Unfinished, QByteArray()};
    // The reference selection: it clears the expression, selects with a record test that looks at
    // every record, then removes the test so the direct calls below run without it.
    const auto scan = [&table](const std::function<bool(const CatalogueTable&)>& wanted) {
        table.setFilter({});
        table.setOnFilterRecord(wanted);
        table.setFiltered(true);
        const QList<qint32> ids = walk(table);
        table.setOnFilterRecord({});
        return ids;
    };
    const auto check = [&] {
        // Parents 0 to 5 cover every ParentID the random edits and adds can set.
        for (qint32 parent = 0; parent < 6; ++parent) {
            const QList<qint32> expected = scan([parent](const CatalogueTable& t) {
                return !t.IsNull(Field::ParentID) && t.AsInteger(Field::ParentID) == parent;
            });
            table.selectChildren(parent);
            QCOMPARE(walk(table), expected);
            // selectChildren is expected to leave the equivalent bare expression as the filter
            // text.
            QCOMPARE(table.Filter(), "ParentID=" + QByteArray::number(parent));
            // The quoted form of the same expression must select the same records.
            table.setFilter("ParentID='" + QByteArray::number(parent) + '\'');
            QCOMPARE(walk(table), expected);
        }
        const QList<qint32> listed = scan([](const CatalogueTable& t) {
            return !t.IsNull(Field::BookFlag) && !t.AsString(Field::BookFlag).isEmpty() &&
                   t.AsString(Field::BookFlag) != NotListed;
        });
        table.selectListed();
        QCOMPARE(walk(table), listed);
        // Applying selectListed's own filter text again must select the same records, so that text
        // must parse.
        table.setFilter(table.Filter());
        QCOMPARE(walk(table), listed);
        // IDs 0, 7, up to 63 include 0, which is never added, and IDs that records may have been
        // renumbered away from.
        for (qint32 id = 0; id < 70; id += 7) {
            table.selectRecord(id);
            QCOMPARE(walk(table), table.Contains(id) ? QList<qint32>{id} : QList<qint32>{});
        }
    };

    for (int round = 0; round < 6; ++round) {
        for (int step = 0; step < 40; ++step) {
            // IDs run from 1 to 60. Action 0 deletes, 1 re-parents, 2 sets a flag, 3 renumbers.
            const qint32 id = qint32(random.bounded(60)) + 1;
            const int action = int(random.bounded(4));
            table.selectRecord(id);
            // A missing record is added first, and half the time the add is the whole step.
            if (table.RecordCount() == 0) {
                add(table, id, {{Field::ParentID, QByteArray::number(random.bounded(6))}});
                if (random.bounded(2))
                    continue;
                // Selected again so the action below works on the new record.
                table.selectRecord(id);
            }
            if (action == 0) {
                table.Delete();
                continue;
            }
            table.Edit();
            if (action == 1)
                table.SetField(Field::ParentID, qint32(random.bounded(6)));
            else if (action == 2)
                table.SetField(Field::BookFlag, flags[random.bounded(4)]);
            else if (!table.Contains(id + 60))
                table.SetField(Field::ID, id + 60); // the record moves to a new ID
            table.Post();
        }
        // The full comparison runs after each round of forty steps.
        check();
    }
    // As read back from the file.
    table.Close();
    table.Open();
    check();
}

void TestCatalogueTable::partsSelectWhatTheWholeTableSelects_data() {
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("author");
    QTest::addColumn<int>("method");
    // The method is kept as an int in the data column and converted back with LocalSearch::Method
    // in the test.
    const int prefix = LocalSearch::PrefixMatch;
    const int anywhere = LocalSearch::MatchAnywhere;
    QTest::newRow("title prefix, any case") << QByteArray("ab") << QByteArray() << prefix;
    QTest::newRow("author prefix") << QByteArray() << QByteArray("Li") << prefix;
    QTest::newRow("both") << QByteArray("AB") << QByteArray("li") << prefix;
    QTest::newRow("anywhere") << QByteArray("bc") << QByteArray() << anywhere;
    // The title without its first two bytes, matched anywhere.
    QTest::newRow("anywhere, double-byte") << ChineseTitle.mid(2) << QByteArray() << anywhere;
    // An anywhere search for A must treat the letter that is a second byte the same way in the
    // partial table as in the whole table.
    QTest::newRow("letter as a second byte") << QByteArray("A") << QByteArray() << anywhere;
    QTest::newRow("quote") << QByteArray("it'") << QByteArray() << prefix;
}

// Loading only the part of the file that a search or the download list needs selects the same
// records, in the same order, as the whole table; such a table is never saved.
void TestCatalogueTable::partsSelectWhatTheWholeTableSelects() {
    QFETCH(QByteArray, title);
    QFETCH(QByteArray, author);
    QFETCH(int, method);
    const QString file = path("qvtinfo.cds");
    {
        CatalogueTable table(file);
        table.Open();
        // Eight titles, each written in four kinds of record, give IDs 1 to 32.
        const QByteArray titles[] = {
            "Abc",  "abc", "xAbC", ChineseTitle, "x" + ChineseTitle, LetterTrail + "bc",
            "it's", "ab"};
        const QByteArray flags[] = {NotListed, Completed, QByteArray(), Unfinished};
        qint32 id = 1;
        for (const QByteArray& name : titles) {
            for (int kind = 0; kind < 4; ++kind, ++id) {
                table.Append();
                table.SetField(Field::ID, id);
                table.SetField(Field::ItemName, name);
                table.SetField(Field::Data2, kind % 2 ? QByteArray("li bai") : QByteArray("LI"));
                // Kind 3 gets no Data3 and kind 2 gets an empty Data3, so only kinds 0 and 1 are
                // books.
                if (kind != 3)
                    table.SetField(Field::Data3, kind == 2 ? QByteArray() : QByteArray("12"));
                // Kind 2 gets no BookFlag when its ID divides by 3; for example ID 3 is kind 2 of
                // the first title and has no flag. Otherwise the flag rotates on id+kind: ID 1,
                // kind 0, gets flags[1].
                if (kind != 2 || id % 3)
                    table.SetField(Field::BookFlag, flags[(id + kind) % 4]);
                table.Post();
            }
        }
        table.Close();
    }
    // With part false the whole file is loaded. With part true only the part that ListedPart or
    // the search's candidates describe is loaded. The same selection then runs on either table.
    const auto chosen = [&](bool part, bool listed) {
        CatalogueTable table(file);
        const auto how = LocalSearch::Method(method);
        if (!part)
            table.Open();
        else if (listed)
            table.OpenPart(CatalogueTable::ListedPart());
        else
            table.OpenPart(LocalSearch::candidates(title, author, how));
        LocalSearch search(table);
        if (listed)
            table.selectListed();
        else
            search.select(title, author, how);
        return walk(table);
    };
    const QByteArray before = fileBytes(file);
    const QList<qint32> found = chosen(false, false);
    // An empty result would let the comparison between part and whole pass without testing
    // anything.
    QVERIFY(!found.isEmpty());
    QCOMPARE(chosen(true, false), found);
    const QList<qint32> listed = chosen(false, true);
    QVERIFY(!listed.isEmpty());
    QCOMPARE(chosen(true, true), listed);

    CatalogueTable part(file);
    part.OpenPart(CatalogueTable::ListedPart());
    // A table loaded in part refuses to save, and its Close leaves the file unchanged byte for
    // byte.
    QVERIFY_THROWS_EXCEPTION(qvt::Error, part.Save());
    part.Close();
    QCOMPARE(fileBytes(file), before);
}

void TestCatalogueTable::postedRecordsJoinOrLeaveTheSelection() {
    CatalogueTable table(path("qvtinfo.cds"));
    table.Open();
    fillSample(table);
    table.setFiltered(true);
    table.setFilter("Data3 <> ''");
    table.Next(); // 8
    table.Edit();
    // Clearing Data3 takes 8 out of the book selection; the cursor moves on to 9 and five records
    // remain.
    table.SetField(Field::Data3, QByteArray());
    table.Post();
    QCOMPARE(table.AsInteger(Field::ID), 9);
    QCOMPARE(table.RecordCount(), 5);

    // A posted new record that matches the selection joins it and becomes current.
    add(table, 50, {{Field::Data3, "7"}});
    QCOMPARE(table.AsInteger(Field::ID), 50);
    QCOMPARE(walk(table), (QList<qint32>{7, 9, 10, 12, 13, 50}));

    // A changed ID moves the record to its place by ID.
    table.First();
    table.Edit();
    table.SetField(Field::ID, 30);
    table.Post();
    QCOMPARE(table.AsInteger(Field::ID), 30);
    // Record 7 renumbered to 30 moves after 13, so ascending ID order holds.
    QCOMPARE(walk(table), (QList<qint32>{9, 10, 12, 13, 30, 50}));
}

void TestCatalogueTable::appendedRecordsAreStoredAsPosted() {
    const QString file = path("qvtinfo.cds");
    CatalogueTable table(file);
    table.Open();
    fillSample(table);
    // Record 11 has no children in the sample, so this selection starts empty.
    table.selectChildren(11);
    // 254 single bytes and the next two-byte character would make 256 bytes. The character can't
    // be split, so 254 bytes are stored.
    const QByteArray longTitle = QByteArray(254, 'a') + ChineseTitle;
    CatalogueRecordView record;
    record.id = 20;
    record.parentId = 11;
    record.texts[CatalogueTable::TextSlot(Field::ItemName)] = longTitle;
    // A zero-length view, as opposed to a null one, stores the empty text, so Data2 is not null.
    // Slots left unset, like Data3, stay null.
    record.texts[CatalogueTable::TextSlot(Field::Data2)] = QByteArrayView("", 0);
    record.texts[CatalogueTable::TextSlot(Field::BookFlag)] = NotListed;
    table.appendRecord(record);
    const auto check = [](CatalogueTable& t) {
        t.selectChildren(11);
        QCOMPARE(walk(t), QList<qint32>{20});
        t.First();
        QCOMPARE(t.AsString(Field::ItemName), QByteArray(254, 'a'));
        QVERIFY(!t.IsNull(Field::Data2));
        QVERIFY(t.IsNull(Field::Data3));
        QCOMPARE(t.AsString(Field::BookFlag), NotListed);
    };
    check(table);
    QCOMPARE(table.HighestId(), 20);

    // An ID taken is refused and changes nothing.
    record.id = 7;
    // The refused append leaves record 7 as it was.
    QVERIFY_THROWS_EXCEPTION(qvt::Error, table.appendRecord(record));
    table.selectRecord(7);
    QCOMPARE(table.AsString(Field::ItemName), QByteArray("ABCD"));

    table.Close();
    table.Open();
    check(table);
}

void TestCatalogueTable::integerReadsAndRefusedPosts() {
    CatalogueTable table(path("qvtinfo.cds"));
    table.Open();
    fillSample(table);
    table.setFiltered(true);
    table.setFilter("ID=11");
    // The text "2" in Flag reads as the integer 2, and the integer ParentID reads as the text "1".
    QCOMPARE(table.AsInteger(Field::Flag), 2);
    QCOMPARE(table.AsString(Field::ParentID), QByteArray("1"));

    table.setFilter("ID=9");
    // An unset text field is null and reads as an empty array.
    QVERIFY(table.IsNull(Field::Flag));
    QCOMPARE(table.AsString(Field::Flag), QByteArray());
    try {
        table.AsInteger(Field::ItemName);
        QFAIL("a title was read as an integer");
    } catch (const qvt::Error& error) {
        QCOMPARE(error.message(), QStringLiteral("'xabc' is not a valid integer value"));
    }
    table.setFilter("ID=10");
    QVERIFY(table.IsNull(Field::BookFlag));
    QVERIFY(!table.IsNull(Field::ParentID));

    // No ID, and an ID already taken, are refused; the record stays open for a fix.
    table.Append();
    table.SetField(Field::ItemName, QByteArray("dup"));
    QVERIFY_THROWS_EXCEPTION(qvt::Error, table.Post());
    table.SetField(Field::ID, 7);
    QVERIFY_THROWS_EXCEPTION(qvt::Error, table.Post());
    // Once the record has a free ID the same open record posts, and HighestId moves up to 14.
    table.SetField(Field::ID, 14);
    table.Post();
    QCOMPARE(table.HighestId(), 14);
    // Text that is not a number is refused as soon as it is set on the integer ParentID.
    QVERIFY_THROWS_EXCEPTION(qvt::Error, table.SetField(Field::ParentID, QByteArray("x")));
}

void TestCatalogueTable::textsAreCutAtWholeCharacters_data() {
    QTest::addColumn<Field>("field");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("stored");

    // 253 bytes plus a two-byte character make exactly 255 and fit. With one byte more the
    // character no longer fits whole and is dropped, leaving 254 bytes.
    const QByteArray chars253(253, 'a');
    QTest::newRow("fits exactly") << Field::ItemName << chars253 + ChineseTitle.left(2)
                                  << chars253 + ChineseTitle.left(2);
    QTest::newRow("one byte over")
        << Field::ItemName << chars253 + "b" + ChineseTitle.left(2) << chars253 + "b";
    // Single-byte text in Data4 is cut at 255 bytes.
    QTest::newRow("single bytes") << Field::Data4 << QByteArray(300, 'x') << QByteArray(255, 'x');
    // BookFlag holds exactly the length of Unfinished, 10 bytes. With one byte in front, the last
    // two-byte character would end past the limit, so 11 bytes become 9.
    QTest::newRow("state name fills BookFlag") << Field::BookFlag << Unfinished << Unfinished;
    QTest::newRow("BookFlag split character")
        << Field::BookFlag << "x" + Unfinished << "x" + Unfinished.left(8);
    // Flag keeps at most ten bytes.
    QTest::newRow("Flag") << Field::Flag << QByteArray("12345678901") << QByteArray("1234567890");
}

void TestCatalogueTable::textsAreCutAtWholeCharacters() {
    QFETCH(Field, field);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, stored);

    CatalogueTable table(path("qvtinfo.cds"));
    table.Open();
    add(table, 1, {{field, value}});
    QCOMPARE(table.AsString(field), stored);
    // Checked again after a save and reload, to show the file holds the cut value too.
    table.Close();
    table.Open();
    QCOMPARE(table.AsString(field), stored);
}

void TestCatalogueTable::wholeCharacterContains_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<bool>("found");

    QTest::newRow("plain") << QByteArray("ABCD") << QByteArray("BC") << true;
    QTest::newRow("whole character") << ChineseTitle << ChineseTitle.mid(2, 2) << true;
    // A needle that begins at the second byte of a character is not found, even though the bytes
    // match.
    QTest::newRow("across a character boundary") << ChineseTitle << ChineseTitle.mid(1, 2) << false;
    // The byte match of ab starts at the second byte of LetterTrail, where that a is not a whole
    // character.
    QTest::newRow("second byte is a letter") << LetterTrail + "b" << QByteArray("ab") << false;
    // The second a, after LetterTrail, is a whole character, so the later match counts.
    QTest::newRow("later whole occurrence") << LetterTrail + "ab" << QByteArray("ab") << true;
    // An empty needle is always found.
    QTest::newRow("empty needle") << QByteArray("x") << QByteArray() << true;
}

void TestCatalogueTable::wholeCharacterContains() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, needle);
    QFETCH(bool, found);
    QCOMPARE(textmatch::containsCharacters(text, needle), found);
}

void TestCatalogueTable::saveAndReloadKeepsValuesAndNoValue() {
    const QString file = path("qvtinfo.cds");
    {
        CatalogueTable table(file);
        table.Open(); // missing file: an empty table
        QVERIFY(table.Active());
        QCOMPARE(table.RecordCount(), 0);
        fillSample(table);
        // Added records count as unsaved changes until a save.
        QVERIFY(table.HasUnsavedChanges());
        // Close saves the records, then deactivates the table and empties it in memory.
        table.Close();
        QVERIFY(!table.Active());
        QCOMPARE(table.RecordCount(), 0);
    }
    CatalogueTable table(file);
    table.Open();
    // A freshly loaded table has nothing unsaved.
    QVERIFY(!table.HasUnsavedChanges());
    QCOMPARE(walk(table), (QList<qint32>{1, 7, 8, 9, 10, 11, 12, 13}));
    table.setFiltered(true);
    table.setFilter("ID=9");
    // The empty text and no value both survive the file: 9 keeps an empty, not null, BookFlag, and
    // its Data2 stays null.
    QVERIFY(!table.IsNull(Field::BookFlag));
    QCOMPARE(table.AsString(Field::BookFlag), QByteArray(""));
    QVERIFY(table.IsNull(Field::Data2));
    table.setFilter("ID=11");
    QVERIFY(!table.IsNull(Field::Data3));
    QVERIFY(table.IsNull(Field::Data4));
    table.setFilter("BookFlag<>'' and BookFlag<>'" + NotListed + "'");
    QCOMPARE(table.AsString(Field::BookFlag), Completed);
    QCOMPARE(walk(table), QList<qint32>{8});
    table.setFilter("Data3 <> ''");
    QCOMPARE(walk(table), (QList<qint32>{7, 8, 9, 10, 12, 13}));
}

void TestCatalogueTable::saveWithOverridesLeavesMemoryAlone() {
    const QString file = path("qvtinfo.cds");
    CatalogueTable table(file);
    table.Open();
    fillSample(table);
    // The overrides change BookFlag only in the written file. Record 7 is written with Unfinished,
    // and 99, which is not in the table, adds no row.
    table.Save({{7, Unfinished}, {99, Completed}});
    // Memory still differs from the file, so the changes count as unsaved.
    QVERIFY(table.HasUnsavedChanges());
    table.setFiltered(true);
    table.setFilter("ID=7");
    QCOMPARE(table.AsString(Field::BookFlag), NotListed);

    CatalogueTable stored(file);
    stored.Open();
    stored.setFiltered(true);
    stored.setFilter("ID=7");
    QCOMPARE(stored.AsString(Field::BookFlag), Unfinished);
    stored.setFilter("ID=99");
    QCOMPARE(stored.RecordCount(), 0);

    // The next plain save puts memory's value back.
    table.Save();
    QVERIFY(!table.HasUnsavedChanges());
    QCOMPARE(sqlText(file, "SELECT BookFlag FROM catalogue WHERE ID=7"), NotListed);
}

void TestCatalogueTable::saveWritesOnlyWhatChanged_data() {
    QTest::addColumn<bool>("background");
    QTest::newRow("here") << false;
    QTest::newRow("in the background") << true;
}

void TestCatalogueTable::saveWritesOnlyWhatChanged() {
    QFETCH(bool, background);
    const QString file = path("qvtinfo.cds");
    {
        CatalogueTable table(file);
        table.Open();
        fillSample(table);
        table.Close();
    }
    // Notes every row written from now on.
    runSql(file, "CREATE TABLE written (ID INTEGER); CREATE TRIGGER noteWrite AFTER INSERT ON "
                 "catalogue BEGIN INSERT INTO written VALUES (new.ID); END");

    CatalogueTable table(file);
    table.Open();
    table.setFiltered(true);
    table.setFilter("ID=8");
    table.Edit();
    table.SetField(Field::BookFlag, Unfinished);
    table.Post();
    table.setFilter("ID=10");
    // Deleting 10 must remove its row without any insert.
    table.Delete();
    add(table, 14, {{Field::ItemName, "new"}});
    QVERIFY(table.HasUnsavedChanges());
    QCOMPARE(save(table, background), QString());
    QVERIFY(!table.HasUnsavedChanges());

    // Only the edited 8 and the added 14 were written; unchanged rows were not rewritten.
    QCOMPARE(sqlText(file, "SELECT group_concat(ID) FROM (SELECT ID FROM written ORDER BY ID)"),
             QByteArray("8,14"));
    QCOMPARE(sqlText(file, "SELECT BookFlag FROM catalogue WHERE ID=8"), Unfinished);
    QCOMPARE(sqlText(file, "SELECT count(*) FROM catalogue WHERE ID=10"), QByteArray("0"));
    QCOMPARE(sqlText(file, "SELECT ItemName FROM catalogue WHERE ID=14"), QByteArray("new"));

    // A file that went away meanwhile is written whole, not with the changes alone.
    QVERIFY(QFile::remove(file));
    // The file was removed, so the save must write every record, not only the changes.
    QCOMPARE(save(table, background), QString());
    CatalogueTable reloaded(file);
    reloaded.Open();
    // The reloaded file has all records, without the deleted 10 and with the new 14.
    QCOMPARE(walk(reloaded), (QList<qint32>{1, 7, 8, 9, 11, 12, 13, 14}));
}

void TestCatalogueTable::backgroundSaveWritesWhatItTookAtItsStart() {
    const QString file = path("qvtinfo.cds");
    CatalogueTable table(file);
    table.Open();
    fillSample(table);
    // Saved first, so only the edits below are pending.
    table.Save();
    table.selectRecord(8);
    table.Edit();
    table.SetField(Field::ItemName, QByteArray("taken"));
    table.Post();

    std::atomic<int> calls = 0;
    // The override for 7 and the edit of 8 are taken when the save starts.
    QVERIFY(table.startSave({{7, Unfinished}}, [&calls] { ++calls; }));
    QVERIFY(table.saveUnderWay());
    // One save at a time.
    QVERIFY(!table.startSave({}, [&calls] { calls += 10; }));
    // Changes while it is written wait for the next save.
    table.selectRecord(9);
    table.Edit();
    table.SetField(Field::ItemName, QByteArray("later"));
    table.Post();
    add(table, 14, {{Field::ItemName, "later"}});
    // collectSave returns an empty message, and the callback has run once.
    QCOMPARE(table.collectSave(), QString());
    QCOMPARE(calls.load(), 1);
    QVERIFY(!table.saveUnderWay());
    QCOMPARE(sqlText(file, "SELECT ItemName FROM catalogue WHERE ID=8"), QByteArray("taken"));
    QCOMPARE(sqlText(file, "SELECT BookFlag FROM catalogue WHERE ID=7"), Unfinished);
    // The later edit of 9 and the new 14 are not in this save.
    QCOMPARE(sqlText(file, "SELECT ItemName FROM catalogue WHERE ID=9"), QByteArray("xabc"));
    QCOMPARE(sqlText(file, "SELECT count(*) FROM catalogue WHERE ID=14"), QByteArray("0"));
    table.selectRecord(7);
    // The override never reaches memory, where 7 keeps NotListed.
    QCOMPARE(table.AsString(Field::BookFlag), NotListed);

    // The changes made during the save stay unsaved; Close writes them.
    QVERIFY(table.HasUnsavedChanges());
    table.Close();
    QCOMPARE(sqlText(file, "SELECT ItemName FROM catalogue WHERE ID=9"), QByteArray("later"));
    QCOMPARE(sqlText(file, "SELECT ItemName FROM catalogue WHERE ID=14"), QByteArray("later"));
    // Close writes memory's value, so the override is gone from the file.
    QCOMPARE(sqlText(file, "SELECT BookFlag FROM catalogue WHERE ID=7"), NotListed);
}

void TestCatalogueTable::interruptedSaveLeavesThePreviousContents() {
    const QString file = path("qvtinfo.cds");
    const QString crashed = path("crashed.cds");
    {
        CatalogueTable table(file);
        table.Open();
        // 2000 records make the update below touch far more pages than a two-page cache holds.
        for (int id = 1; id <= 2000; ++id)
            add(table, id, {{Field::ItemName, "title " + QByteArray::number(id)}});
        table.Close();
    }
    const QByteArray saved = fileBytes(file);

    // A writer that dies with its transaction half on disk: a tiny page cache makes SQLite
    // write changed pages into the file before the commit.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(file).constData(), &db), SQLITE_OK);
    // The transaction is left open. Copying the file and its rollback journal now captures a
    // writer that dies mid-transaction.
    sqlite3_exec(db, "PRAGMA cache_size=2; BEGIN; UPDATE catalogue SET ItemName=zeroblob(200)",
                 nullptr, nullptr, nullptr);
    QVERIFY(QFile::copy(file, crashed));
    QVERIFY(QFile::copy(file + QStringLiteral("-journal"), crashed + QStringLiteral("-journal")));
    // The original file is rolled back; only the copies keep the half-written state.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // Guards the fixture: the copied file must really differ from the saved one.
    QVERIFY2(fileBytes(crashed) != saved, "the fixture did not leave a half-written file");

    CatalogueTable table(crashed);
    table.Open();
    // Opening the copy must roll back from the journal beside it, giving all 2000 records with
    // their saved titles.
    QCOMPARE(table.RecordCount(), 2000);
    table.Last();
    QCOMPARE(table.AsString(Field::ItemName), QByteArray("title 2000"));
}

void TestCatalogueTable::unreadableFilesAreReportedAndLeftUntouched_data() {
    QTest::addColumn<QByteArray>("sql");
    QTest::addColumn<QByteArray>("bytes");
    // A file with the catalogue's columns may be written over, whatever its rows hold.
    QTest::addColumn<bool>("schemaFault");

    QTest::newRow("not a database") << QByteArray() << QByteArray("ID,ItemName\n1,abc\n") << true;
    QTest::newRow("wrong columns")
        << QByteArray("CREATE TABLE catalogue (ID INTEGER PRIMARY KEY, Name TEXT)") << QByteArray()
        << true;
    QTest::newRow("other tables only")
        << QByteArray("CREATE TABLE books (ID INTEGER PRIMARY KEY)") << QByteArray() << true;
    // A well-formed catalogue whose ID doesn't fit 32 bits. The load is refused, but the columns
    // are right, so the save check below is skipped.
    QTest::newRow("ID beyond 32 bits")
        << QByteArray("CREATE TABLE catalogue (ID INTEGER PRIMARY KEY, ItemName BLOB, ParentID "
                      "INTEGER, ParentName BLOB, Data1 BLOB, Data2 BLOB, Data3 BLOB, Data4 BLOB, "
                      "Flag BLOB, BookFlag BLOB); INSERT INTO catalogue (ID) VALUES (5000000000)")
        << QByteArray() << false;
}

void TestCatalogueTable::unreadableFilesAreReportedAndLeftUntouched() {
    QFETCH(QByteArray, sql);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, schemaFault);

    const QString file = path("broken.cds");
    // Without SQL the raw bytes are written, giving a file that is not a database.
    if (sql.isEmpty()) {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    } else {
        runSql(file, sql.constData());
    }
    const QByteArray before = fileBytes(file);

    CatalogueTable table(file);
    try {
        table.Open();
        QFAIL("the file was accepted");
    } catch (const qvt::Error& error) {
        // The error message names the file.
        QVERIFY2(error.message().contains(file), qPrintable(error.message()));
    }
    QVERIFY(!table.Active());
    // A failed open leaves the file byte for byte as it was.
    QCOMPARE(fileBytes(file), before);

    if (!schemaFault)
        return;
    // Saving into such a file is refused as well.
    CatalogueTable other(path("good.cds"));
    other.Open();
    add(other, 1, {{Field::ItemName, "x"}});
    // The loaded table is pointed at the broken file, and Save must refuse it before writing
    // anything.
    other.setFileName(file);
    QVERIFY_THROWS_EXCEPTION(qvt::Error, other.Save());
    QCOMPARE(fileBytes(file), before);
}

void TestCatalogueTable::saveWritesOverOnlyTheLoadedFile_data() {
    QTest::addColumn<bool>("fileAtLoad");
    QTest::addColumn<Meanwhile>("meanwhile");
    // Empty when the save goes ahead; else words of its refusal.
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QList<qint32>>("stored");
    // Each case also with the save on a worker thread, the file changed since it was loaded.
    QTest::addColumn<bool>("background");
    for (const bool background : {false, true}) {
        const char* const where = background ? " (in the background)" : "";

        // With no file at load time and none at save time, a new file holding only 50 is written.
        QTest::addRow("none at load, none at save%s", where)
            << false << Meanwhile::Nothing << QString() << QList<qint32>{50} << background;
        // A file appeared where none was loaded. The save is refused and that file keeps 100 and
        // 101.
        QTest::addRow("none at load, the user's catalogue appears%s", where)
            << false << Meanwhile::Appears << QStringLiteral("it appeared while this program ran")
            << QList<qint32>{100, 101} << background;
        // A loaded file that was removed is written whole again, with 50 added.
        QTest::addRow("loaded, removed%s", where)
            << true << Meanwhile::Removed << QString() << QList<qint32>{1, 2, 3, 50} << background;
        // A different file now under the same name: refused.
        QTest::addRow("loaded, another put in its place%s", where)
            << true << Meanwhile::PutInPlace
            << QStringLiteral("no longer the file this program loaded") << QList<qint32>{100, 101}
            << background;
        // The same file with another catalogue's bytes copied into it is refused as well, so the
        // check is not only on the file's identity.
        QTest::addRow("loaded, another copied over it%s", where)
            << true << Meanwhile::CopiedOver
            << QStringLiteral("no longer the file this program loaded") << QList<qint32>{100, 101}
            << background;
        // A row added by another connection makes the file differ from what was loaded; the save
        // is refused and the file keeps 1, 2, 3 and 77.
        QTest::addRow("loaded, written by another program%s", where)
            << true << Meanwhile::WrittenBy
            << QStringLiteral("no longer the file this program loaded")
            << QList<qint32>{1, 2, 3, 77} << background;
#ifdef Q_OS_UNIX
        // The name became a dangling link. The save is refused with the system's error and nothing
        // is created at the link's target.
        QTest::addRow("loaded, the name became a link to an unmounted drive%s", where)
            << true << Meanwhile::Dangles << QStringLiteral("No such file or directory")
            << QList<qint32>{} << background;
#endif
    }
}

void TestCatalogueTable::saveWritesOverOnlyTheLoadedFile() {
    QFETCH(bool, fileAtLoad);
    QFETCH(Meanwhile, meanwhile);
    QFETCH(QString, refusal);
    QFETCH(QList<qint32>, stored);
    QFETCH(bool, background);

    const QString file = path("qvtinfo.cds");
    // Saved twice: another history than the loaded file's, as a user's catalogue has.
    const QString other = path("other.cds");
    // The other catalogue is written by two separate saves.
    writeCatalogue(other, {100});
    {
        CatalogueTable more(other);
        more.Open();
        add(more, 101, {});
        more.Close();
    }
    if (fileAtLoad)
        writeCatalogue(file, {1, 2, 3});

    CatalogueTable table(file);
    table.Open();
    // A pending record gives the save something to write.
    add(table, 50, {{Field::ItemName, "mine"}});
    switch (meanwhile) {
    case Meanwhile::Nothing:
        break;
    case Meanwhile::Appears:
        QVERIFY(QFile::copy(other, file));
        break;
    case Meanwhile::Removed:
        QVERIFY(QFile::remove(file));
        break;
    case Meanwhile::PutInPlace:
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::copy(other, file));
        break;
    case Meanwhile::CopiedOver:
        QVERIFY(writeFileInPlace(file, fileBytes(other)));
        break;
    case Meanwhile::WrittenBy:
        runSql(file, "INSERT INTO catalogue (ID) VALUES (77)");
        break;
    case Meanwhile::Dangles:
        QVERIFY(QFile::remove(file));
        QVERIFY(QFile::link(path("unmounted/qvtinfo.cds"), file));
        break;
    }
    // Read after the change, so a refused save can be checked for not touching the file.
    const QByteArray before = fileBytes(file);

    const QString error = save(table, background);
    if (refusal.isEmpty()) {
        QCOMPARE(error, QString());
        QVERIFY(!table.HasUnsavedChanges());
        QCOMPARE(storedIds(file), stored);
        return;
    }
    // The message must name the file and give the reason.
    QVERIFY2(error.contains(file) && error.contains(refusal), qPrintable(error));
    QVERIFY(table.Active());
    QVERIFY(table.HasUnsavedChanges());
    QCOMPARE(fileBytes(file), before);
    if (meanwhile == Meanwhile::Dangles) {
        // The link must remain, and no directory may be created for its target.
        QVERIFY(QFileInfo(file).isSymLink());
        QVERIFY(!QFileInfo::exists(path("unmounted")));
    } else {
        QCOMPARE(storedIds(file), stored);
    }
}

void TestCatalogueTable::unreachableLinkIsAnError_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
#ifndef Q_OS_UNIX
    // QSKIP in the data function skips the whole test.
    QSKIP("links are a Unix affair here");
#else
    QTest::newRow("target missing")
        << QStringLiteral("gone.cds") << QStringLiteral("No such file or directory");
    QTest::newRow("drive not mounted")
        << QStringLiteral("unmounted/qvtinfo.cds") << QStringLiteral("No such file or directory");
    // The link points at its own name.
    QTest::newRow("loop") << QStringLiteral("qvtinfo.cds")
                          << QStringLiteral("Too many levels of symbolic links");
    // Root can read a file whatever its permissions, so this row is added only for other users.
    if (::geteuid() != 0)
        QTest::newRow("target unreadable")
            << QStringLiteral("locked.cds") << QStringLiteral("Permission denied");
#endif
}

void TestCatalogueTable::unreachableLinkIsAnError() {
    QFETCH(QString, target);
    QFETCH(QString, reason);

    const QString file = path("qvtinfo.cds");
    if (target == QStringLiteral("locked.cds")) {
        writeCatalogue(path("locked.cds"), {1});
        // Only write permission for the owner, so reading the file fails.
        QVERIFY(QFile::setPermissions(path("locked.cds"), QFileDevice::WriteOwner));
    }
    QVERIFY(QFile::link(dir_->filePath(target), file));

    CatalogueTable table(file);
    try {
        table.Open();
        QFAIL("the link was taken for no catalogue");
    } catch (const qvt::Error& error) {
        QVERIFY2(error.message().contains(file) && error.message().contains(reason),
                 qPrintable(error.message()));
    }
    QVERIFY(!table.Active());
    // A failed open leaves the link in place, pointing at the same target.
    QVERIFY(QFileInfo(file).isSymLink());
    QCOMPARE(QFileInfo(file).symLinkTarget(), dir_->filePath(target));
}

void TestCatalogueTable::saveThroughALinkKeepsTheLink() {
    const QString file = path("qvtinfo.cds");
    const QString target = path("drive/qvtinfo.cds");
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("drive")));
    writeCatalogue(target, {1, 2});
    // Skipped where links can't be made.
    if (!QFile::link(target, file))
        QSKIP("no links here");

    CatalogueTable table(file);
    table.Open();
    QCOMPARE(walk(table), (QList<qint32>{1, 2}));
    add(table, 3, {});
    // Close saves through the link: the link remains and its target gets record 3.
    table.Close();
    QVERIFY(QFileInfo(file).isSymLink());
    QCOMPARE(storedIds(target), (QList<qint32>{1, 2, 3}));
}

void TestCatalogueTable::lockKeepsASecondWriterOut() {
    // A directory of its own, apart from dir_.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("qvtinfo.cds"));
    {
        CatalogueLock first(file);
        QVERIFY(first.tryLock());
        // The lock is a file named after the catalogue with ".lock" added.
        QVERIFY(QFile::exists(file + QStringLiteral(".lock")));

        CatalogueLock second(file);
        // A second lock on the same file, even in the same process, is refused with
        // LockFailedError.
        QVERIFY(!second.tryLock());
        QCOMPARE(second.error(), QLockFile::LockFailedError);
        // The refused lock reads the holder's process ID and application name from the lock file.
        const std::optional<CatalogueLock::Holder> holder = second.holder();
        QVERIFY(holder);
        QCOMPARE(holder->pid, QCoreApplication::applicationPid());
        QCOMPARE(holder->appName, QCoreApplication::applicationName());
        QVERIFY2(second.refusal().contains(QStringLiteral("is in use by %1 (process %2 on ")
                                               .arg(QCoreApplication::applicationName())
                                               .arg(QCoreApplication::applicationPid())),
                 qPrintable(second.refusal()));
    }
    // The first lock is released at the end of its scope, and its file is removed.
    QVERIFY(!QFile::exists(file + QStringLiteral(".lock")));

    // A lock left by a program that died on this machine is taken over.
    QProcess gone;
    // Runs this test binary with -functions, which lists the test functions and exits, to get the
    // ID of a process that has already ended.
    gone.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-functions")});
    QVERIFY(gone.waitForStarted());
    const qint64 pid = gone.processId();
    QVERIFY(gone.waitForFinished());
    QFile stale(file + QStringLiteral(".lock"));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    // Lock content as lines of process ID, application name and host name. It names this machine,
    // so the dead process can be recognised as gone.
    stale.write(QByteArray::number(pid) + "\nqvtdl\n" + QSysInfo::machineHostName().toUtf8() +
                "\n");
    stale.close();
    CatalogueLock third(file);
    QVERIFY(third.tryLock());
}

void TestCatalogueTable::namelessLockIsTakenOverOnceOld_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("takenOver");

    // What a power cut right after creating the lock file leaves.
    QTest::newRow("empty, left long ago") << QByteArray() << 3600 << false << true;
    // Four zero bytes, left for a minute.
    QTest::newRow("garbled, left long ago") << QByteArray("\0\0\0\0") << 60 << false << true;
    // The moment between another program creating it and writing its name.
    QTest::newRow("empty, just made") << QByteArray() << 0 << false << false;
#ifdef Q_OS_UNIX
    // A lock name that is a link is not taken over, however old its target is.
    QTest::newRow("a link to an empty file") << QByteArray() << 3600 << true << false;
#endif
}

void TestCatalogueTable::namelessLockIsTakenOverOnceOld() {
    QFETCH(QByteArray, content);
    QFETCH(int, ageSeconds);
    QFETCH(bool, throughLink);
    QFETCH(bool, takenOver);

    const QString file = path("qvtinfo.cds");
    const QString lockFile = file + QStringLiteral(".lock");
    // Through a link the content goes into the link's target, not into the lock name itself.
    const QString written = throughLink ? path("elsewhere") : lockFile;
    if (throughLink)
        QVERIFY(QFile::link(written, lockFile));
    {
        QFile left(written);
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.write(content);
        QVERIFY(left.flush());
        // The modification time is set back by the given age, which decides whether the lock
        // counts as old.
        QVERIFY(left.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds),
                                 QFileDevice::FileModificationTime));
    }
    CatalogueLock lock(file);
    QCOMPARE(lock.tryLock(), takenOver);
    if (!takenOver) {
        QCOMPARE(lock.error(), QLockFile::LockFailedError);
        // A lock that is not taken over keeps its content and stays a link if it was one.
        QCOMPARE(fileBytes(lockFile), content);
        QCOMPARE(QFileInfo(lockFile).isSymLink(), throughLink);
        return;
    }
    CatalogueLock second(file);
    // After the takeover the lock file names this process, so a second lock is refused.
    QVERIFY(!second.tryLock());
    QVERIFY(second.holder());
    QCOMPARE(second.holder()->pid, QCoreApplication::applicationPid());
}

QTEST_GUILESS_MAIN(TestCatalogueTable)
#include "test_catalogue_table.moc"
