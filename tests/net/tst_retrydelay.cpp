/*
 * Checks the retry-delay helpers against fixed inputs. It covers exponential backoff from a
 * failure count and a jitter fraction, and the reading of a Retry-After value given as seconds or
 * in three date forms. It also covers afterFailure, which chooses between the two according to the
 * answer's status. Each data-driven check pairs a _data method that adds named rows with a method
 * of the same name that fetches the columns and compares milliseconds. Date rows are measured from
 * 12:00 UTC on the day they name, so each expected wait is a plain difference.
 */
#include "net/RetryDelay.h"

#include <QTest>
#include <QTimeZone>

#include <ctime>
#include <iterator>
#include <optional>

using namespace std::chrono_literals;

class TestRetryDelay final : public QObject {
    Q_OBJECT

private slots:
    void backoffGrowsAndSpreads_data();
    void backoffGrowsAndSpreads();
    void retryAfter_data();
    void retryAfter();
    void retryAfterDateInSkippedLocalHour();
    void afterFailure_data();
    void afterFailure();
};

void TestRetryDelay::backoffGrowsAndSpreads_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<double>("jitter");
    QTest::addColumn<qint64>("expectedMs");
    // The rows fit a 500 ms base doubled per failure, then scaled by one plus the jitter: 500 ×
    // 1.999 truncates to 999, and 4000 × 1.5 gives 6000.
    QTest::newRow("first, no jitter") << 1 << 0.0 << qint64(500);
    QTest::newRow("first, most jitter") << 1 << 0.999 << qint64(999);
    QTest::newRow("second") << 2 << 0.0 << qint64(1000);
    QTest::newRow("fourth, half jitter") << 4 << 0.5 << qint64(6000);
    // Seven failures would double to 32 000 ms, so the 30 000 cap holds; the cap applies before
    // the jitter, since 30 000 × 1.999 gives the 59 970 of the next row.
    QTest::newRow("capped") << 7 << 0.0 << qint64(30000);
    QTest::newRow("far past the cap") << 1000 << 0.999 << qint64(59970);
    QTest::newRow("no failure counts as one") << 0 << 0.0 << qint64(500);
    // A jitter of 7.0 gives 1000 ms, the same as a factor of two on the 500 ms base.
    QTest::newRow("jitter out of range") << 1 << 7.0 << qint64(1000);
}

void TestRetryDelay::backoffGrowsAndSpreads() {
    QFETCH(int, failures);
    QFETCH(double, jitter);
    QFETCH(qint64, expectedMs);
    QCOMPARE(retrydelay::backoff(failures, jitter).count(), expectedMs);
}

void TestRetryDelay::retryAfter_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("expectedMs"); // -1: unreadable
    QTest::newRow("seconds") << QByteArray("2") << qint64(2000);
    QTest::newRow("zero") << QByteArray(" 0 ") << qint64(0);
    // Large or overflowing second counts are capped at five minutes instead of being refused.
    QTest::newRow("capped") << QByteArray("86400") << qint64(300000);
    QTest::newRow("overflowing") << QByteArray("99999999999999999999999") << qint64(300000);
    // The three date forms lie 30 s, 60 s and 5 s after 12:00:00 UTC, and a date already past
    // gives zero, not a refusal.
    QTest::newRow("IMF date") << QByteArray("Sun, 13 Dec 2026 12:00:30 GMT") << qint64(30000);
    QTest::newRow("RFC 850 date") << QByteArray("Sunday, 13-Dec-26 12:01:00 GMT") << qint64(60000);
    QTest::newRow("asctime date") << QByteArray("Sun Dec 13 12:00:05 2026") << qint64(5000);
    QTest::newRow("date in the past") << QByteArray("Sun, 13 Dec 2026 11:00:00 GMT") << qint64(0);
    // Only whole, non-negative seconds are read; a sign, a decimal point, words or an empty value
    // give no wait at all.
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("fraction") << QByteArray("1.5") << qint64(-1);
    QTest::newRow("garbage") << QByteArray("soon") << qint64(-1);
    QTest::newRow("empty") << QByteArray("") << qint64(-1);
}

void TestRetryDelay::retryAfter() {
    QFETCH(QByteArray, value);
    QFETCH(qint64, expectedMs);
    const QDateTime now(QDate(2026, 12, 13), QTime(12, 0), QTimeZone::utc());
    const auto wait = retrydelay::retryAfter(value, now);
    if (expectedMs < 0) {
        QVERIFY(!wait);
        return;
    }
    QVERIFY(wait);
    QCOMPARE(wait->count(), expectedMs);
}

// A date is in GMT: that its hour does not exist on the local clock (a spring change) changes
// nothing.
void TestRetryDelay::retryAfterDateInSkippedLocalHour() {
    // The earlier TZ is kept so the process zone can be put back for the tests that follow.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library take up the changed TZ before any local-time conversion.
    tzset();
    const QDateTime now(QDate(2026, 3, 29), QTime(2, 29), QTimeZone::utc());
    // On this Sunday Berlin's clock jumps past 02:30, so reading these times as local would go
    // wrong; read as GMT, each lies one minute after now.
    const QByteArray values[] = {"Sun, 29 Mar 2026 02:30:00 GMT", "Sunday, 29-Mar-26 02:30:00 GMT",
                                 "Sun Mar 29 02:30:00 2026"};
    // The results are gathered and TZ is restored before any check, because a failing QVERIFY
    // returns at once and would leave the zone changed.
    std::optional<std::chrono::milliseconds> waits[std::size(values)];
    for (std::size_t i = 0; i < std::size(values); ++i)
        waits[i] = retrydelay::retryAfter(values[i], now);
    qputenv("TZ", zone);
    // qgetenv gives an empty value both for an unset TZ and for an empty one; in either case TZ is
    // removed.
    if (zone.isEmpty())
        qunsetenv("TZ");
    tzset();
    for (std::size_t i = 0; i < std::size(values); ++i) {
        QVERIFY2(waits[i], values[i].constData());
        QCOMPARE(waits[i]->count(), 60000);
    }
}

void TestRetryDelay::afterFailure_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<qint64>("expectedMs");
    // Jitter 0: the backoff is 0.5, 1, 2, 4 ... seconds.
    QTest::newRow("no answer") << 1 << 0 << QByteArray() << qint64(500);
    // For 503 and 429 the larger of backoff and Retry-After wins: 2 s beats 500 ms here, while at
    // five failures an 8 s backoff beats 2 s.
    QTest::newRow("503 asks for longer") << 1 << 503 << QByteArray("2") << qint64(2000);
    QTest::newRow("429 asks for longer") << 2 << 429 << QByteArray("120") << qint64(120000);
    QTest::newRow("backoff outgrows Retry-After") << 5 << 503 << QByteArray("2") << qint64(8000);
    // A zero Retry-After never shortens the backoff, so three failures still wait 2 s.
    QTest::newRow("Retry-After 0") << 3 << 503 << QByteArray("0") << qint64(2000);
    QTest::newRow("unreadable Retry-After") << 1 << 503 << QByteArray("soon") << qint64(500);
    // The header of a 500 is not consulted, and an unreadable header falls back to the backoff.
    QTest::newRow("Retry-After of a 500 ignored") << 1 << 500 << QByteArray("30") << qint64(500);
    QTest::newRow("capped at five minutes")
        << 1 << 503 << QByteArray("Mon, 14 Dec 2026 12:00:00 GMT") << qint64(300000);
}

void TestRetryDelay::afterFailure() {
    QFETCH(int, failures);
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(qint64, expectedMs);
    const QDateTime now(QDate(2026, 12, 13), QTime(12, 0), QTimeZone::utc());
    // The jitter is fixed at 0.0 so that each row's backoff is exact.
    QCOMPARE(retrydelay::afterFailure(failures, 0.0, status, retryAfter, now).count(), expectedMs);
}

QTEST_GUILESS_MAIN(TestRetryDelay)
#include "tst_retrydelay.moc"
