/*
 * Checks PageSink, which takes a page body in pieces and leaves it whole in a file on commit, with
 * its length and fingerprint. While the body fits the bound given to the constructor, nothing
 * reaches the file before commit. Each slot calls in the same order: create with the path, write
 * the pieces, commit, read length and fingerprint, close, and only then read the file back. A
 * restart between writes must drop everything written so far, whether it was still in memory or
 * already in the file.
 */
#include "download/PageFingerprint.h"
#include "download/PageSink.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestPageSink final : public QObject {
    Q_OBJECT

private slots:
    void bodyReachesTheFileWhole_data();
    void bodyReachesTheFileWhole();
    void restartForgetsWhatWasWritten();

private:
    QByteArray fileContent() const;
    // Holds page.tmp; every slot writes and reads that same path inside it.
    QTemporaryDir dir_;
};

namespace {

// Deterministic bytes whose pattern shifts by one every 251 bytes, so a piece written twice or at
// the wrong offset changes the file; for seed 'a' the first two bytes are 'a' and 'h'.
QByteArray body(qsizetype size, char seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + i / 251);
    return bytes;
}

// As the connection hands a body over: in pieces.
void feed(PageSink& sink, const QByteArray& bytes, qsizetype piece) {
    // Each write must report the whole piece as taken, and the last piece is what remains: 65537
    // bytes in pieces of 16384 are four full writes and one of a single byte.
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        QCOMPARE(sink.write(bytes.mid(at, piece)), qMin(piece, bytes.size() - at));
}

} // namespace

QByteArray TestPageSink::fileContent() const {
    QFile file(dir_.filePath(QStringLiteral("page.tmp")));
    // A missing file reads as "(missing)", so it can never pass for the empty content expected
    // before commit.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The rows put the body exactly at the bound, one byte past it, far past it in small pieces, and
// past it in one write larger than the bound.
void TestPageSink::bodyReachesTheFileWhole_data() {
    QTest::addColumn<qint64>("bound");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qsizetype>("piece");
    QTest::newRow("kept in memory") << qint64(65536) << qsizetype(65536) << qsizetype(16384);
    QTest::newRow("one byte past the bound")
        << qint64(65536) << qsizetype(65537) << qsizetype(16384);
    QTest::newRow("many times the bound") << qint64(4096) << qsizetype(100000) << qsizetype(3000);
    QTest::newRow("a piece larger than the bound")
        << qint64(1000) << qsizetype(5000) << qsizetype(5000);
}

void TestPageSink::bodyReachesTheFileWhole() {
    QFETCH(qint64, bound);
    QFETCH(qsizetype, size);
    QFETCH(qsizetype, piece);
    const QByteArray bytes = body(size, 'a');
    PageSink sink(bound);
    sink.create(dir_.filePath(QStringLiteral("page.tmp")));
    feed(sink, bytes, piece);
    if (size <= bound)
        QCOMPARE(fileContent(), QByteArray()); // nothing written before the answer is known
    QVERIFY(sink.commit());
    // The second commit also succeeds, and the file read after close still holds the body once,
    // not twice.
    QVERIFY(sink.commit()); // once only
    QCOMPARE(sink.length(), qint64(size));
    QCOMPARE(sink.fingerprint(), PageFingerprint::of(bytes));
    sink.close();
    QCOMPARE(fileContent(), bytes);
}

void TestPageSink::restartForgetsWhatWasWritten() {
    // 100 bytes stay under the bound of 4096 and 9000 pass it, so restart meets a body held in
    // memory and one already in the file.
    for (const qsizetype failedSize : {qsizetype(100), qsizetype(9000)}) {
        const QByteArray bytes = body(3000, 'x');
        PageSink sink(4096);
        sink.create(dir_.filePath(QStringLiteral("page.tmp")));
        feed(sink, body(failedSize, 'f'), 1000);
        QVERIFY(sink.restart());
        feed(sink, bytes, 1000);
        QVERIFY(sink.commit());
        QCOMPARE(sink.length(), qint64(bytes.size()));
        QCOMPARE(sink.fingerprint(), PageFingerprint::of(bytes));
        sink.close();
        QCOMPARE(fileContent(), bytes);
    }
}

QTEST_GUILESS_MAIN(TestPageSink)
#include "tst_pagesink.moc"
