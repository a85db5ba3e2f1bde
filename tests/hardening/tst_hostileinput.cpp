/*
 * Feeds edge-case and hostile inputs to text-parsing and naming helpers and to the local catalogue
 * search. Book-info counts must be plain decimals in range; anything else must make
 * bookinfo::number throw a qvt::Error of class EConvertError and make pageList throw as well.
 * Folder names are judged twice: whether they stay inside the destination and whether Windows
 * reserves them, with usable combining the two per platform. Search titles and authors holding
 * quotes or stars must match only as literal, case-folded prefixes, checked against an expectation
 * computed by hand.
 */
#include "catalogue/CatalogueTable.h"
#include "catalogue/LocalSearch.h"
#include "catalogue/TextMatch.h"
#include "download/BookFolderName.h"
#include "download/BookInfo.h"
#include "platform/Error.h"

#include <QTemporaryDir>
#include <QTest>

#include <optional>

using Field = CatalogueField;

class TestHostileInput : public QObject {
    Q_OBJECT

private slots:
    void bookInfoCounts_data();
    void bookInfoCounts();
    void bookFolderNames_data();
    void bookFolderNames();
    void searchTextsKeepTheirMeaning_data();
    void searchTextsKeepTheirMeaning();
};

void TestHostileInput::bookInfoCounts_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("count"); // -1: refused

    // The largest count taken is 99999; 100000 is refused. Leading and trailing blanks and a plus
    // sign are allowed.
    QTest::newRow("largest") << QByteArray("99999") << 99999;
    QTest::newRow("blanks and sign") << QByteArray("  +12 \t") << 12;
    // Negative counts down to the int minimum are taken as they are. pageList then yields an empty
    // list, as qMax(count, 0) expects.
    QTest::newRow("negative") << QByteArray("-2147483648") << (-2147483647 - 1);
    QTest::newRow("one over the largest") << QByteArray("100000") << -1;
    QTest::newRow("2^31") << QByteArray("2147483648") << -1;
    QTest::newRow("2^32 + 1, which wraps to 1") << QByteArray("4294967297") << -1;
    QTest::newRow("below -2^31") << QByteArray("-2147483649") << -1;
    QTest::newRow("hexadecimal") << QByteArray("0x10") << -1;
    QTest::newRow("exponent") << QByteArray("1e3") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
    // The explicit length of 3 keeps the zero byte between '1' and '2'.
    QTest::newRow("zero byte inside") << QByteArray("1\0002", 3) << -1;
}

void TestHostileInput::bookInfoCounts() {
    QFETCH(QByteArray, value);
    QFETCH(int, count);
    const QList<QByteArray> lines = bookinfo::splitLines("text_number=" + value + "\r\n");
    if (count == -1) {
        // try/catch is used instead of QVERIFY_THROWS_EXCEPTION so the error's class name and
        // message can be checked.
        try {
            bookinfo::number(lines, "text_number");
            QFAIL("the count was taken");
        } catch (const qvt::Error& error) {
            QCOMPARE(QByteArray(error.className()), QByteArray("EConvertError"));
            QVERIFY(!error.message().isEmpty());
        }
        // A refused count must also stop pageList instead of producing a list from it.
        QVERIFY_THROWS_EXCEPTION(qvt::Error, bookinfo::pageList(QString(), lines));
        return;
    }
    QCOMPARE(bookinfo::number(lines, "text_number"), count);
    QCOMPARE(bookinfo::pageList(QString(), lines).size(), qMax(count, 0));
}

void TestHostileInput::bookFolderNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("staysInside");
    QTest::addColumn<bool>("reservedOnWindows");

    QTest::newRow("plain") << QStringLiteral("书名 第一卷") << true << false;
    // An empty name means the destination itself, so it stays inside and is not reserved.
    QTest::newRow("empty: the destination itself") << QString() << true << false;
    QTest::newRow("dots inside") << QStringLiteral("a..b") << true << false;
    QTest::newRow("slash") << QStringLiteral("a/b") << false << false;
    QTest::newRow("backslash") << QStringLiteral("a\\b") << false << false;
    // "." and ".." fail staysInside and are also reserved on Windows, so both flags are checked
    // for the same name.
    QTest::newRow("dot") << QStringLiteral(".") << false << true;
    QTest::newRow("dot dot") << QStringLiteral("..") << false << true;
    QTest::newRow("parent path") << QStringLiteral("../x") << false << false;
    QTest::newRow("absolute") << QStringLiteral("/etc") << false << false;
    QTest::newRow("drive absolute") << QStringLiteral("C:\\Windows") << false << false;
    QTest::newRow("drive relative") << QStringLiteral("c:x") << false << false;
    QTest::newRow("UNC") << QStringLiteral("\\\\host\\share") << false << false;
    QTest::newRow("line break") << QStringLiteral("a\nb") << false << false;
    QTest::newRow("escape") << QStringLiteral("a\x1b[2Jb") << false << false;
    QTest::newRow("delete") << QStringLiteral("a\x7f") << false << false;
    // Device names count with any case, with an extension, or with a blank before the extension.
    // COM0 and CONSOLE are ordinary names.
    QTest::newRow("CON") << QStringLiteral("CON") << true << true;
    QTest::newRow("nul with extension") << QStringLiteral("nul.txt") << true << true;
    QTest::newRow("COM1 blank before extension") << QStringLiteral("COM1 .x") << true << true;
    QTest::newRow("LPT9") << QStringLiteral("lpt9") << true << true;
    QTest::newRow("COM0 is a name") << QStringLiteral("COM0") << true << false;
    QTest::newRow("CONSOLE is a name") << QStringLiteral("CONSOLE") << true << false;
    // Names ending in a dot or a blank stay inside the destination but are reserved on Windows.
    QTest::newRow("trailing dot") << QStringLiteral("book.") << true << true;
    QTest::newRow("three dots") << QStringLiteral("...") << true << true;
    QTest::newRow("trailing blank") << QStringLiteral("book ") << true << true;
}

void TestHostileInput::bookFolderNames() {
    QFETCH(QString, name);
    QFETCH(bool, staysInside);
    QFETCH(bool, reservedOnWindows);
    QCOMPARE(bookfolder::staysInside(name), staysInside);
    QCOMPARE(bookfolder::reservedOnWindows(name), reservedOnWindows);
#ifdef Q_OS_WIN
    // On Windows a name is usable only if it stays inside and is not reserved; elsewhere staying
    // inside is enough.
    QCOMPARE(bookfolder::usable(name), staysInside && !reservedOnWindows);
#else
    QCOMPARE(bookfolder::usable(name), staysInside);
#endif
}

// The rows hold quotes, texts that would close a quoted value and add a condition, and stars, as
// title or as author.
void TestHostileInput::searchTextsKeepTheirMeaning_data() {
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("author");

    QTest::newRow("quote") << QByteArray("'") << QByteArray();
    QTest::newRow("quote then letters") << QByteArray("it'") << QByteArray();
    QTest::newRow("two quotes") << QByteArray("''") << QByteArray();
    QTest::newRow("closing the value") << QByteArray("x' or ItemName <> 'y") << QByteArray();
    QTest::newRow("closing into another field") << QByteArray("' and ID <> '0") << QByteArray();
    QTest::newRow("star") << QByteArray("*") << QByteArray();
    QTest::newRow("star inside") << QByteArray("a*b") << QByteArray();
    QTest::newRow("two stars") << QByteArray("**") << QByteArray();
    QTest::newRow("author with quote and star") << QByteArray() << QByteArray("o'*");
    QTest::newRow("both") << QByteArray("A") << QByteArray("o'");
}

void TestHostileInput::searchTextsKeepTheirMeaning() {
    QFETCH(QByteArray, title);
    QFETCH(QByteArray, author);
    // Each row gets its own table file in a fresh temporary directory.
    QTemporaryDir dir;
    CatalogueTable table(dir.filePath(QStringLiteral("qvtinfo.cds")));
    table.Open();
    // The names include the hostile texts themselves, so each row must find them literally.
    // Authors repeat by id % 3: id 1 gets "o'*x", id 2 "other", id 3 "o'neil".
    const QByteArray names[] = {
        "it's",           "a*b",   "a*bc", "*star", "**", "x' or ItemName <> 'y",
        "' and ID <> '0", "plain", "'",    "''",    "ab"};
    const QByteArray authors[] = {"o'neil", "o'*x", "other"};
    qint32 id = 0;
    for (const QByteArray& name : names) {
        ++id;
        table.Append();
        table.SetField(Field::ID, id);
        table.SetField(Field::ItemName, name);
        table.SetField(Field::Data2, authors[id % 3]);
        table.SetField(Field::Data3, QByteArrayLiteral("12"));
        table.Post();
    }
    // A category record: never a search result, whatever its name.
    table.Append();
    // Its name "'" would match the "quote" row if the search treated it as a book.
    table.SetField(Field::ID, 100);
    table.SetField(Field::ItemName, QByteArrayLiteral("'"));
    table.Post();

    QList<qint32> expected;
    // A book is expected if its name starts with the title and its author starts with the author,
    // both case-folded; an empty text matches all. For "quote" that gives IDs 7, 9 and 10. For
    // "both" ("A", "o'") only ID 3 matches: "a*bc" by "o'neil".
    for (qint32 i = 1; i <= id; ++i) {
        const QByteArray& name = names[i - 1];
        const QByteArray& by = authors[i % 3];
        if (textmatch::latinUpper(name).startsWith(textmatch::latinUpper(title)) &&
            textmatch::latinUpper(by).startsWith(textmatch::latinUpper(author)))
            expected << i;
    }

    LocalSearch search(table);
    // The results are read by walking the table after select, so select must narrow the table
    // itself. The comparison with the ascending IDs also checks their order.
    QVERIFY(search.select(title, author, LocalSearch::PrefixMatch));
    QList<qint32> found;
    for (table.First(); !table.Eof(); table.Next())
        found << table.AsInteger(Field::ID);
    QCOMPARE(found, expected);
    search.finish();
}

QTEST_MAIN(TestHostileInput)
#include "tst_hostileinput.moc"
