#include "download/BookManifest.h"

#include <QTest>

class TestBookManifest final : public QObject {
    Q_OBJECT

private slots:
    void validatorsReadBackAsWritten_data();
    void validatorsReadBackAsWritten();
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

QTEST_GUILESS_MAIN(TestBookManifest)
#include "tst_bookmanifest.moc"
