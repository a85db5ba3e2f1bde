/*
 * Tests the book manifest's line format, the bounded whole-file reader and the page fingerprint.
 * Each manifest case builds a record and writes it with bookmanifest::entryLine or
 * appendEntryLine. It then either parses the line back after bookmanifest::header() or compares
 * its exact bytes with a fixed line whose last field is a per-line checksum. A sweep over every
 * byte value checks which validator bytes are percent-encoded, and a temporary folder checks
 * bookfiles::readRegular against its size bound. The fingerprint must give the same hex text three
 * ways: in one call, as received text and streamed in two pieces.
 */
#include "download/BookFolderFiles.h"
#include "download/BookManifest.h"
#include "download/PageFingerprint.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// Qt Test fixture: each _data slot supplies rows, and the slot of the same name runs once per row.
class TestBookManifest final : public QObject {
    Q_OBJECT

private slots:
    void validatorsReadBackAsWritten_data();
    void validatorsReadBackAsWritten();
    void entryLineKeepsItsSpelling_data();
    void entryLineKeepsItsSpelling();
    void everyByteOfAValidatorKeepsItsSpelling();
    void fileIsReadWholeUpToItsBound_data();
    void fileIsReadWholeUpToItsBound();
    void fingerprintIsXxh128OfTheBytes_data();
    void fingerprintIsXxh128OfTheBytes();
};

// Rows of validators to store, with what the ETag must read back as; Last-Modified is expected
// back exactly as written in every row.
void TestBookManifest::validatorsReadBackAsWritten_data() {
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("etagRead");
    QTest::addColumn<QString>("name");
    const QString page = QStringLiteral("T00001_00.QVT");
    // No validators at all: both fields come back empty.
    QTest::newRow("none") << QByteArray() << QByteArray() << QByteArray() << page;
    QTest::newRow("a name beyond ASCII")
        << QByteArray("e") << QByteArray("-") << QByteArray("e") << QStringLiteral("页面 1.QVT");
    QTest::newRow("quoted, with blanks")
        << QByteArray("W/\"a b\t-c\"") << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT")
        << QByteArray("W/\"a b\t-c\"") << page;
    // The same spelling as "none sent" in the file: must still read back as sent.
    QTest::newRow("a lone dash") << QByteArray("-") << QByteArray("-") << QByteArray("-") << page;
    // "%" is written as %25, so a stored "%2D" must not read back as a dash.
    QTest::newRow("percent signs")
        << QByteArray("%2D") << QByteArray("%") << QByteArray("%2D") << page;
    QTest::newRow("line breaks, tabs and high bytes")
        << QByteArray("\"a\nb\tc\r\xff\"") << QByteArray("\x01\x7f x")
        << QByteArray("\"a\nb\tc\r\xff\"") << page;
    // An ETag one byte over bookmanifest::MaxValidatorBytes reads back empty, while the line still
    // parses and its Last-Modified still reads back.
    QTest::newRow("too long to keep") << QByteArray(bookmanifest::MaxValidatorBytes + 1, 'x')
                                      << QByteArray("-") << QByteArray() << page;
}

// Writes one entry under the header and parses it back; no line may count as damaged, and every
// field must return.
void TestBookManifest::validatorsReadBackAsWritten() {
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, etagRead);
    QFETCH(QString, name);
    bookmanifest::PageRecord page;
    page.name = name;
    page.size = 12345;
    // Thirty-two characters, the length of the fingerprint's hex text in the expected values
    // below.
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

// Lines as every manifest written so far spells them: a line spelled otherwise would still read,
// but older programs and the lines' checksums rely on the one spelling.
void TestBookManifest::entryLineKeepsItsSpelling_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("line");
    // The size-to-ETag stretch shared by every expected line: the fingerprint between its two
    // tabs.
    const QByteArray fingerprint("\t0123456789abcdef0123456789abcdef\t");
    // A typical server answer: quotes are kept, the date's blanks become %20, and the last field
    // is the line's checksum.
    QTest::newRow("an answer of nginx")
        << QStringLiteral("T00001_00.QVT") << qint64(8192) << QByteArray("\"6b1eee95-2000\"")
        << QByteArray("Sun, 13 Dec 2026 19:14:29 GMT")
        << "T00001_00.QVT\t8192" + fingerprint +
               "\"6b1eee95-2000\"\tSun,%2013%20Dec%202026%2019:14:29%20GMT\taea180c09e939b46\n";
    // Empty validators are each written as a lone "-", the spelling that reads back as none.
    QTest::newRow("none") << QStringLiteral("T00002_00.QVT") << qint64(0) << QByteArray()
                          << QByteArray()
                          << "T00002_00.QVT\t0" + fingerprint + "-\t-\t4eea065c86ee421f\n";
    // A real "-" is escaped as %2D so it is not read as none, and each % becomes %25, so "%2D%" is
    // written as "%252D%25".
    QTest::newRow("a lone dash, percent signs")
        << QStringLiteral("T00003_00.QVT") << qint64(7) << QByteArray("-") << QByteArray("%2D%")
        << "T00003_00.QVT\t7" + fingerprint + "%2D\t%252D%25\te86b15c49f26195e\n";
    // Newline, tab and CR inside a value are escaped, so they cannot split the line or its fields;
    // so are 0x01, 0x7F, 0x80 and 0xFF. The name's UTF-8 is written as it is.
    QTest::newRow("line breaks, tabs and high bytes")
        << QStringLiteral("页面 1.QVT") << qint64(123456789012) << QByteArray("\"a\nb\tc\r\xff\"")
        << QByteArray("\x01\x7f x\x80")
        << QByteArray("页面 1.QVT\t123456789012") + fingerprint +
               "\"a%0Ab%09c%0D%FF\"\t%01%7F%20x%80\t8d45c6f4eaafacf5\n";
    // Values of exactly eight bytes, and of seven bytes, a blank and eight more.
    QTest::newRow("words of eight bytes")
        << QStringLiteral("C00001_00.QVT") << qint64(1) << QByteArray("12345678")
        << QByteArray("1234567 12345678")
        << "C00001_00.QVT\t1" + fingerprint + "12345678\t1234567%2012345678\t80f8850cb11da6a5\n";
}

// Compares entryLine's bytes with the fixed spelling, then checks that appendEntryLine writes the
// same bytes after content already in the buffer.
void TestBookManifest::entryLineKeepsItsSpelling() {
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, line);
    const QByteArray fingerprint("0123456789abcdef0123456789abcdef");
    // The braced list fills the record in field order: name, size, fingerprint, ETag,
    // Last-Modified.
    QCOMPARE(bookmanifest::entryLine({name, size, fingerprint, etag, lastModified}), line);
    // Appended after other lines, into a buffer with room to spare, it is spelled the same.
    QByteArray buffer("# a line before\n");
    // With spare capacity the append writes into room already there, and the bytes must not differ
    // because of it.
    buffer.reserve(4096);
    bookmanifest::appendEntryLine(
        buffer, bookmanifest::PageEntry{name, size, fingerprint, etag, lastModified});
    QCOMPARE(buffer, "# a line before\n" + line);
}

// Each byte value at each place of validators up to two words long and one past: blanks,
// controls, "%", DEL and high bytes percent-encoded, every other byte as it is.
void TestBookManifest::everyByteOfAValidatorKeepsItsSpelling() {
    // Reference encoder: bytes 0x21 to 0x7E other than '%' stay as they are, and any other byte
    // becomes % and two uppercase hex digits, e.g. a blank (0x20) gives %20 and 0x0A gives %0A.
    const auto spelled = [](const QByteArray& value) {
        QByteArray text;
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte > 0x20 && byte < 0x7f && byte != '%')
                text += c;
            else
                text += '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
        }
        return text;
    };
    // Lengths at one and two eight-byte words (8, 16), one either side of 8 and one past 16, plus
    // a single byte.
    for (const int length : {1, 7, 8, 9, 16, 17}) {
        for (int at = 0; at < length; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                QByteArray value(length, 'x');
                value[at] = char(byte);
                // The one-byte value "-" is left out because the reference encoder would keep it
                // as it is.
                if (value == "-")
                    continue; // spelt "%2D", as the table above shows
                const QByteArray line = bookmanifest::entryLine(
                    {QStringLiteral("T00001_00.QVT"), 1, QByteArray(32, 'a'), value, value});
                // Split on tabs, the line must give exactly six fields: name, size, fingerprint,
                // ETag, Last-Modified and checksum. An unescaped tab in a value would make more.
                const QList<QByteArray> fields = line.split('\t');
                QCOMPARE(fields.size(), 6);
                QCOMPARE(fields.at(3), spelled(value));
                QCOMPARE(fields.at(4), spelled(value));
            }
        }
    }
}

// read is true exactly when size is at most bound.
void TestBookManifest::fileIsReadWholeUpToItsBound_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<bool>("read");
    QTest::newRow("empty") << qint64(0) << qint64(10) << true;
    QTest::newRow("small, far below") << qint64(3) << qint64(64 * 1024 * 1024) << true;
    // 200000 bytes is more than one read's piece, so the reader has to join several pieces.
    QTest::newRow("past one read's piece") << qint64(200000) << qint64(300000) << true;
    QTest::newRow("at the bound") << qint64(200000) << qint64(200000) << true;
    // One byte past the bound gives no bytes at all, not a cut-short read.
    QTest::newRow("one byte over") << qint64(200001) << qint64(200000) << false;
}

// Writes a file of the given size into a temporary folder and reads it back with readRegular; the
// optional is empty when the file exceeds the bound.
void TestBookManifest::fileIsReadWholeUpToItsBound() {
    QFETCH(qint64, size);
    QFETCH(qint64, bound);
    QFETCH(bool, read);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QByteArray content(size, '\0');
    // A 23-letter cycle, so a piece that is dropped, repeated or misplaced changes the bytes.
    for (qint64 i = 0; i < size; ++i)
        content[i] = char('a' + i % 23);
    // The file takes the manifest's name inside the temporary folder.
    const QString path = QDir(folder.path()).filePath(bookmanifest::FileName);
    bookfiles::writeWhole(path, content);
    const std::optional<QByteArray> bytes = bookfiles::readRegular(path, bound);
    QCOMPARE(bytes.has_value(), read);
    if (read)
        QCOMPARE(*bytes, content);
}

// Known inputs with their expected hex digests, compared as lowercase text.
void TestBookManifest::fingerprintIsXxh128OfTheBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected"); // as xxhsum -H2 prints it
    QTest::newRow("empty") << QByteArray() << QByteArray("99aa06d3014798d86001c324468d497f");
    QTest::newRow("short") << QByteArray("abc") << QByteArray("06b05ab6733a618578af5f94892f3950");
    // 1000 bytes stepping by 7 modulo 256.
    QByteArray pattern(1000, Qt::Uninitialized);
    for (int i = 0; i < pattern.size(); ++i)
        pattern[i] = char(i * 7 % 256);
    QTest::newRow("past the short-input path")
        << pattern << QByteArray("abee229cdadad76d10ad30264426c830");
    // 20000 bytes whose pattern also shifts every 256 bytes.
    QByteArray blocks(20000, Qt::Uninitialized);
    for (int i = 0; i < blocks.size(); ++i)
        blocks[i] = char((i * 31 + i / 256) % 256);
    QTest::newRow("many blocks") << blocks << QByteArray("90cf1b9384f617b2715164f5dee344ee");
}

// The same digest three ways: PageFingerprint::of, textOfReceived (its fixed-size text turned into
// a QByteArray) and a streamed instance fed in two unequal pieces.
void TestBookManifest::fingerprintIsXxh128OfTheBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);
    QCOMPARE(PageFingerprint::of(bytes), expected);
    const PageFingerprint::Text received = PageFingerprint::textOfReceived(bytes);
    QCOMPARE(QByteArray(received.data(), qsizetype(received.size())), expected);
    PageFingerprint streamed;
    // The first third, then the rest: 1000 bytes split as 333 and 667. On empty input both pieces
    // are empty and the digest must still match.
    streamed.add(QByteArrayView(bytes).first(bytes.size() / 3));
    streamed.add(QByteArrayView(bytes).sliced(bytes.size() / 3));
    QCOMPARE(streamed.hex(), expected);
}

QTEST_GUILESS_MAIN(TestBookManifest)
#include "tst_bookmanifest.moc"
