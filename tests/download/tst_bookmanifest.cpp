#include "download/BookFolderFiles.h"
#include "download/BookManifest.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

class TestBookManifest final : public QObject {
    Q_OBJECT

private slots:
    void validatorsReadBackAsWritten_data();
    void validatorsReadBackAsWritten();
    void fileIsReadWholeUpToItsBound_data();
    void fileIsReadWholeUpToItsBound();
};

void TestBookManifest::validatorsReadBackAsWritten_data() {
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("etagRead");
    QTest::newRow("none") << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("quoted, with blanks")
        << QByteArray("W/\"a b\t-c\"") << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT")
        << QByteArray("W/\"a b\t-c\"");
    // The same spelling as "none sent" in the file: must still read back as sent.
    QTest::newRow("a lone dash") << QByteArray("-") << QByteArray("-") << QByteArray("-");
    QTest::newRow("percent signs") << QByteArray("%2D") << QByteArray("%") << QByteArray("%2D");
    QTest::newRow("line breaks, tabs and high bytes")
        << QByteArray("\"a\nb\tc\r\xff\"") << QByteArray("\x01\x7f x")
        << QByteArray("\"a\nb\tc\r\xff\"");
    QTest::newRow("too long to keep")
        << QByteArray(bookmanifest::MaxValidatorBytes + 1, 'x') << QByteArray("-") << QByteArray();
}

void TestBookManifest::validatorsReadBackAsWritten() {
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, etagRead);
    bookmanifest::PageRecord page;
    page.name = QStringLiteral("T00001_00.QVT");
    page.size = 12345;
    page.fingerprint = QByteArray(32, 'a');
    page.etag = etag;
    page.lastModified = lastModified;
    const bookmanifest::Content content =
        bookmanifest::parse(bookmanifest::header() + bookmanifest::entryLine(page));
    QCOMPARE(content.damagedLines, 0);
    const bookmanifest::PageRecord read = content.pages.value(page.name);
    QCOMPARE(read.size, page.size);
    QCOMPARE(read.fingerprint, page.fingerprint);
    QCOMPARE(read.etag, etagRead);
    QCOMPARE(read.lastModified, lastModified);
}

void TestBookManifest::fileIsReadWholeUpToItsBound_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<bool>("read");
    QTest::newRow("empty") << qint64(0) << qint64(10) << true;
    QTest::newRow("small, far below") << qint64(3) << qint64(64 * 1024 * 1024) << true;
    QTest::newRow("past one read's piece") << qint64(200000) << qint64(300000) << true;
    QTest::newRow("at the bound") << qint64(200000) << qint64(200000) << true;
    QTest::newRow("one byte over") << qint64(200001) << qint64(200000) << false;
}

void TestBookManifest::fileIsReadWholeUpToItsBound() {
    QFETCH(qint64, size);
    QFETCH(qint64, bound);
    QFETCH(bool, read);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QByteArray content(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        content[i] = char('a' + i % 23);
    const QString path = QDir(folder.path()).filePath(bookmanifest::FileName);
    bookfiles::writeWhole(path, content);
    const std::optional<QByteArray> bytes = bookfiles::readRegular(path, bound);
    QCOMPARE(bytes.has_value(), read);
    if (read)
        QCOMPARE(*bytes, content);
}

QTEST_GUILESS_MAIN(TestBookManifest)
#include "tst_bookmanifest.moc"
