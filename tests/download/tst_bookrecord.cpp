/*
 * Checks that a book folder's record file, holding the download address and a line break, marks
 * that folder as holding that book and no other. Each row writes the address as UTF-8 plus a
 * newline with bookfiles::writeWhole. It then asks bookfolder::holderOf about that same address
 * and about an unrelated one.
 */
#include "download/BookFolderFiles.h"
#include "download/BookFolderName.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestBookRecord final : public QObject {
    Q_OBJECT

private slots:
    void addressReadsBackAsThatBook_data();
    void addressReadsBackAsThatBook();
};

// Each address must match itself exactly, including blanks at either end that trimming the
// record's line break could remove.
void TestBookRecord::addressReadsBackAsThatBook_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("plain") << QStringLiteral("http://127.0.0.1/book/T00001_00.QVT");
    QTest::newRow("Chinese path") << QStringLiteral("http://127.0.0.1/书/T00001_00.QVT");
    // Blanks the record's line break is trimmed with, and those only text knows as blanks.
    QTest::newRow("ideographic space at the end")
        << QStringLiteral("http://127.0.0.1/book/T00001_00.QVT\u3000");
    QTest::newRow("no-break space at the start")
        << QStringLiteral("\u00a0http://127.0.0.1/book/T00001_00.QVT");
    QTest::newRow("tab at the end") << QStringLiteral("http://127.0.0.1/book/T00001_00.QVT\t");
}

void TestBookRecord::addressReadsBackAsThatBook() {
    QFETCH(QString, address);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // As the download records the book it places in a folder.
    bookfiles::writeWhole(QDir(folder.path()).filePath(bookfolder::RecordFileName),
                          address.toUtf8() + '\n');
    QCOMPARE(bookfolder::holderOf(folder.path(), address), bookfolder::Holder::ThisBook);
    // An address the record does not hold gives AnotherBook.
    QCOMPARE(bookfolder::holderOf(folder.path(), QStringLiteral("http://127.0.0.1/other/")),
             bookfolder::Holder::AnotherBook);
}

QTEST_GUILESS_MAIN(TestBookRecord)
#include "tst_bookrecord.moc"
