// The figures a user reads about a download: speed over the last seconds, time left, share done.

#include "download/QueueEntry.h"
#include "download/QueueProgress.h"
#include "download/TransferRate.h"
#include "texts/ClockText.h"
#include "texts/Rc.h"

#include <QTest>

namespace {

// One reading of a transfer: the time in milliseconds and the pages and bytes stored so far, both
// cumulative.
struct Sample {
    qint64 ms;
    quint64 pages;
    quint64 bytes;
};

} // namespace

// Registered so a list of readings can be a test data column.
Q_DECLARE_METATYPE(QList<Sample>)

class TestProgressFigures : public QObject {
    Q_OBJECT

private slots:
    void speedOverTheLastSeconds_data();
    void speedOverTheLastSeconds();
    void timeLeft_data();
    void timeLeft();
    void shareDone_data();
    void shareDone();
};

void TestProgressFigures::speedOverTheLastSeconds_data() {
    QTest::addColumn<QList<Sample>>("samples"); // the first restarts the measure
    QTest::addColumn<qint64>("now");
    QTest::addColumn<double>("pagesPerSecond"); // -1: no figure yet
    QTest::addColumn<double>("bytesPerSecond");

    // Makes readings from `from` to `to` every stepMs, the page count rising by one per step from
    // pages0 at `bytes` a page, appended after `samples` so one pace can follow another; steady(0,
    // 3000, 100, 0, 2048) ends at 3000 ms with 30 pages and 61440 bytes, which is 10 pages and
    // 20480 bytes a second.
    const auto steady = [](qint64 from, qint64 to, qint64 stepMs, quint64 pages0, quint64 bytes,
                           QList<Sample> samples = {}) {
        for (qint64 ms = from; ms <= to; ms += stepMs)
            samples << Sample{ms, pages0 + quint64((ms - from) / stepMs),
                              bytes * (pages0 + quint64((ms - from) / stepMs))};
        return samples;
    };
    // The last reading is 400 ms after the restart and the speed is asked at 900 ms: no figure
    // yet.
    QTest::newRow("too soon after the start")
        << QList<Sample>{{0, 0, 0}, {400, 4, 4000}} << qint64(900) << -1.0 << -1.0;
    QTest::newRow("steady: a page every 100 ms of 2 KB")
        << steady(0, 3000, 100, 0, 2048) << qint64(3000) << 10.0 << 20480.0;
    // Forty pages were there at the restart and 44 by 2000 ms: 4 pages over 2 s is 2 pages/s, and
    // at 1000 bytes a page 2000 bytes/s.
    QTest::newRow("pages already there count from the start")
        << steady(0, 2000, 500, 40, 1000) << qint64(2000) << 2.0 << 2000.0;
    // Twenty pages at once after four seconds at 2 pages/s: 28 pages over 4.1 seconds, not a
    // figure in the thousands.
    QTest::newRow("a burst is smoothed")
        << steady(0, 4000, 500, 0, 0) + QList<Sample>{{4100, 28, 0}} << qint64(4100) << 28 / 4.1
        << 0.0;
    // 10 pages/s for five seconds, then 1 page/s: the old pace has left the window.
    QTest::newRow("the window moves on")
        << steady(5000, 11000, 1000, 50, 0, steady(0, 5000, 100, 0, 0)) << qint64(11000) << 1.0
        << 0.0;
    // A resumed book whose first page of this run has not come: no figure, not a standstill.
    QTest::newRow("no page since the start")
        << QList<Sample>{{0, 40, 4000}, {3000, 40, 4000}} << qint64(3000) << -1.0 << -1.0;
    // Page 41 arrives 4000 ms after a restart at 40 pages: one page in 4 s is 0.25 pages/s.
    QTest::newRow("the first page gives the figure")
        << QList<Sample>{{0, 40, 0}, {3000, 40, 0}, {4000, 41, 0}} << qint64(4000) << 0.25 << 0.0;
    // The last reading is at 3000 ms and the speed is asked at 9000 ms; with no reading since,
    // both figures fall to zero instead of keeping the old pace.
    QTest::newRow("a stall slows down to nothing")
        << steady(0, 3000, 100, 0, 100) << qint64(9000) << 0.0 << 0.0;
}

void TestProgressFigures::speedOverTheLastSeconds() {
    QFETCH(QList<Sample>, samples);
    QFETCH(qint64, now);
    QFETCH(double, pagesPerSecond);
    QFETCH(double, bytesPerSecond);

    TransferRate rate;
    // The first reading sets the baseline through restart; only the later ones go through add.
    rate.restart(samples.first().ms, samples.first().pages, samples.first().bytes);
    for (const Sample& sample : samples.mid(1))
        rate.add(sample.ms, sample.pages, sample.bytes);
    // An empty optional is the missing figure that the rows mark with -1.
    const std::optional<TransferRate::Speed> speed = rate.speed(now);
    if (pagesPerSecond < 0) {
        QVERIFY(!speed);
        return;
    }
    QVERIFY(speed);
    // Speeds match within 0.01 pages and 1 byte a second, and a failing check prints the value
    // got.
    QVERIFY2(qAbs(speed->pagesPerSecond - pagesPerSecond) < 0.01,
             qPrintable(QString::number(speed->pagesPerSecond)));
    QVERIFY2(qAbs(speed->bytesPerSecond - bytesPerSecond) < 1,
             qPrintable(QString::number(speed->bytesPerSecond)));
}

void TestProgressFigures::timeLeft_data() {
    QTest::addColumn<quint64>("pagesLeft");
    QTest::addColumn<double>("pagesPerSecond");
    QTest::addColumn<QString>("shown"); // empty: no time can be given

    QTest::newRow("rounded up") << quint64(31) << 1.0 << QStringLiteral("0:31");
    // One page at three a second takes a third of a second, rounded up to 0:01, never shown as
    // 0:00 while a page is left.
    QTest::newRow("a part of a second is a second") << quint64(1) << 3.0 << QStringLiteral("0:01");
    QTest::newRow("minutes") << quint64(725) << 1.0 << QStringLiteral("12:05");
    // 3723 s is one hour, two minutes and three seconds; from an hour on the hours come first.
    QTest::newRow("hours") << quint64(3723) << 1.0 << QStringLiteral("1:02:03");
    // Nothing left takes no time even at zero speed, while five pages at zero speed have no time
    // at all.
    QTest::newRow("nothing left") << quint64(0) << 0.0 << QStringLiteral("0:00");
    QTest::newRow("standstill") << quint64(5) << 0.0 << QString();
}

void TestProgressFigures::timeLeft() {
    QFETCH(quint64, pagesLeft);
    QFETCH(double, pagesPerSecond);
    QFETCH(QString, shown);
    const std::optional<qint64> seconds = TransferRate::secondsFor(pagesLeft, pagesPerSecond);
    // secondsFor gives no value when no time can be given, which is compared as the empty text.
    QCOMPARE(seconds ? clockText(*seconds) : QString(), shown);
}

void TestProgressFigures::shareDone_data() {
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<quint32>("downloaded");
    QTest::addColumn<quint32>("bookPages");    // from bookinfo.txt; 0: not read
    QTest::addColumn<QByteArray>("catalogue"); // the catalogue's page count
    QTest::addColumn<int>("percent");          // -1: unknown

    // The count from bookinfo.txt is preferred: 30 of 120 is 25%, though the catalogue says 100.
    QTest::newRow("bookinfo.txt counts before the catalogue")
        << Rc::StateDownloading() << 30u << 120u << QByteArray("100") << 25;
    // With bookPages 0 the catalogue count is used: 30 of 100.
    QTest::newRow("the catalogue's count until then")
        << Rc::StateUncompleted() << 30u << 0u << QByteArray("100") << 30;
    // 199 of 200 is 99.5%, rounded down to 99.
    QTest::newRow("rounded down: a book lacking a page is not whole")
        << Rc::StateDownloading() << 199u << 200u << QByteArray() << 99;
    // A catalogue count that is not a number, like one of 0 in the next row, gives no share rather
    // than a division.
    QTest::newRow("unknown count") << Rc::StateList() << 7u << 0u << QByteArray("未知") << -1;
    QTest::newRow("zero count") << Rc::StateList() << 0u << 0u << QByteArray("0") << -1;
    // A completed book is 100% whatever the counts say.
    QTest::newRow("completed is whole")
        << Rc::StateCompleted() << 3u << 0u << QByteArray("未知") << 100;
    // 12 pages against a count of 10 would be 120%; the share stays at 100.
    QTest::newRow("more pages than counted stay at 100")
        << Rc::StateError() << 12u << 0u << QByteArray("10") << 100;
}

void TestProgressFigures::shareDone() {
    QFETCH(QByteArray, state);
    QFETCH(quint32, downloaded);
    QFETCH(quint32, bookPages);
    QFETCH(QByteArray, catalogue);
    QFETCH(int, percent);
    QueueEntry entry;
    entry.state = state;
    entry.downloadedPages = downloaded;
    entry.bookPages = bookPages;
    entry.pages = catalogue;
    // percentDone gives no value when the share is unknown, mapped here to the -1 of the rows.
    QCOMPARE(queueprogress::percentDone(entry).value_or(-1), percent);
}

QTEST_GUILESS_MAIN(TestProgressFigures)
#include "tst_progressfigures.moc"
