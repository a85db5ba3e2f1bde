#include "download/BookFolderFiles.h"
#include "download/BookManifest.h"
#include "download/PageFingerprint.h"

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
    void fingerprintIsXxh128OfTheBytes_data();
    void fingerprintIsXxh128OfTheBytes();
};

void TestBookManifest::validatorsReadBackAsWritten_data() {
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("etagRead");
    QTest::addColumn<QString>("name");
    const QString page = QStringLiteral("T00001_00.QVT");
    QTest::newRow("none") << QByteArray() << QByteArray() << QByteArray() << page;
    QTest::newRow("a name beyond ASCII")
        << QByteArray("e") << QByteArray("-") << QByteArray("e") << QStringLiteral("页面 1.QVT");
    QTest::newRow("quoted, with blanks")
        << QByteArray("W/\"a b\t-c\"") << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT")
        << QByteArray("W/\"a b\t-c\"") << page;
    // The same spelling as "none sent" in the file: must still read back as sent.
    QTest::newRow("a lone dash") << QByteArray("-") << QByteArray("-") << QByteArray("-") << page;
    QTest::newRow("percent signs")
        << QByteArray("%2D") << QByteArray("%") << QByteArray("%2D") << page;
    QTest::newRow("line breaks, tabs and high bytes")
        << QByteArray("\"a\nb\tc\r\xff\"") << QByteArray("\x01\x7f x")
        << QByteArray("\"a\nb\tc\r\xff\"") << page;
    QTest::newRow("too long to keep") << QByteArray(bookmanifest::MaxValidatorBytes + 1, 'x')
                                      << QByteArray("-") << QByteArray() << page;
}

void TestBookManifest::validatorsReadBackAsWritten() {
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, etagRead);
    QFETCH(QString, name);
    bookmanifest::PageRecord page;
    page.name = name;
    page.size = 12345;
    page.fingerprint = QByteArray(32, 'a');
    page.etag = etag;
    page.lastModified = lastModified;
    const bookmanifest::Content content =
        bookmanifest::parse(bookmanifest::header() + bookmanifest::entryLine(page));
    QCOMPARE(content.damagedLines, 0);
    QVERIFY(content.pages.contains(name));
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

void TestBookManifest::fingerprintIsXxh128OfTheBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected"); // as xxhsum -H2 prints it
    QTest::newRow("empty") << QByteArray() << QByteArray("99aa06d3014798d86001c324468d497f");
    QTest::newRow("short") << QByteArray("abc") << QByteArray("06b05ab6733a618578af5f94892f3950");
    QByteArray pattern(1000, Qt::Uninitialized);
    for (int i = 0; i < pattern.size(); ++i)
        pattern[i] = char(i * 7 % 256);
    QTest::newRow("past the short-input path")
        << pattern << QByteArray("abee229cdadad76d10ad30264426c830");
}

void TestBookManifest::fingerprintIsXxh128OfTheBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QCOMPARE(PageFingerprint::of(bytes), expected);
    PageFingerprint streamed;
    streamed.add(QByteArrayView(bytes).first(bytes.size() / 3));
    streamed.add(QByteArrayView(bytes).sliced(bytes.size() / 3));
    QCOMPARE(streamed.hex(), expected);
}

QTEST_GUILESS_MAIN(TestBookManifest)
#include "tst_bookmanifest.moc"
