/*
 * Tests the transfer limits in two ways: directly against a fake clock, and through THttpCli
 * clients fetching from a test server on its own thread. The direct part parses rate and schedule
 * texts and asks a schedule for its mode and next change. It also drives TransferLimits through
 * admitBytes and admitRequest, reading the returned waits, status and status text as the fake
 * clock moves. The client part gives one shared TransferLimits to several clients. It checks that
 * byte rates, request rates and stop hours shape real transfers, and that a later apply reaches
 * transfers already waiting.
 */
#include "net/LimitClock.h"
#include "net/RateText.h"
#include "net/THttpCli.h"
#include "net/TransferLimits.h"
#include "tests/support/TestHttpServerThread.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <map>
#include <memory>
#include <queue>
#include <vector>

using namespace std::chrono_literals;
using Mode = LimitSchedule::Mode;

namespace {

// Moves only when the test moves it; both of its clocks together.
class FakeLimitClock final : public LimitClock {
public:
    explicit FakeLimitClock(QDateTime start)
        : wall_(std::move(start)) {}
    // Elapsed nanoseconds become whole milliseconds on the wall clock, so advances below a
    // millisecond do not show in now().
    QDateTime now() const override { return wall_.addMSecs(elapsed_.count() / 1000000); }
    // The monotonic reading starts one hour in instead of at zero, while now() leaves that hour
    // out.
    std::chrono::nanoseconds elapsed() const override { return elapsed_ + std::chrono::hours(1); }
    void advance(std::chrono::nanoseconds by) { elapsed_ += by; }

private:
    QDateTime wall_;
    std::chrono::nanoseconds elapsed_{0};
};

// A Wednesday.
QDateTime wednesdayAt(int hour, int minute = 0, int second = 0) {
    // With no time zone given, the moment is in local time.
    return QDateTime(QDate(2026, 12, 16), QTime(hour, minute, second));
}

// Aborts the run on text that does not parse; every caller passes a fixed literal.
LimitSchedule schedule(const char* text) {
    const auto parsed = parseSchedule(QString::fromUtf8(text));
    if (!parsed)
        qFatal("bad schedule in the test");
    return *parsed;
}

} // namespace

class TestTransferLimits : public QObject {
    Q_OBJECT

private slots:
    void parseRateTakesCurlForms_data();
    void parseRateTakesCurlForms();
    void scheduleText_data();
    void scheduleText();
    void scheduleFollowsTheWallClock();
    void rateHoldsSmoothlyOverManyConnections();
    void scheduleSwitchesTheLimits();
    void requestsAreSpacedPerServer();

    void transfersKeepTheRateAndNeverStall();
    void aChangeReachesATransferUnderWay();
    void aRequestRateSpacesTheRequests();
    void stopHoursHoldOnlyScheduledRequests();
};

void TestTransferLimits::parseRateTakesCurlForms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("bytes"); // -1: refused

    QTest::newRow("bytes") << u"65536"_qs << qint64(65536);
    QTest::newRow("none") << u"0"_qs << qint64(0);
    // K, M and G are powers of 1024 in either case, and fractions are allowed: 1.5m is 1536 × 1024
    // bytes and .5K is 512.
    QTest::newRow("kilo") << u"200K"_qs << qint64(200 * 1024);
    QTest::newRow("kilo small") << u"200k"_qs << qint64(200 * 1024);
    QTest::newRow("mega") << u"1M"_qs << qint64(1024 * 1024);
    QTest::newRow("fraction") << u"1.5m"_qs << qint64(1536 * 1024);
    QTest::newRow("leading fraction") << u".5K"_qs << qint64(512);
    QTest::newRow("giga") << u"2G"_qs << (qint64(2) << 30);
    // 1024G is the largest accepted rate; anything above it, and digits that overflow, are refused
    // instead of capped.
    QTest::newRow("largest") << u"1024G"_qs << rate::MaxRate;
    QTest::newRow("above largest") << u"1024.001G"_qs << qint64(-1);
    QTest::newRow("overflowing") << u"99999999999999999999999K"_qs << qint64(-1);
    QTest::newRow("leading zeros") << u"0000000000000000000012"_qs << qint64(12);
    // Zero is accepted, but a nonzero value under one byte is refused.
    QTest::newRow("below a byte") << u"0.4"_qs << qint64(-1);
    QTest::newRow("empty") << QString() << qint64(-1);
    QTest::newRow("suffix alone") << u"K"_qs << qint64(-1);
    QTest::newRow("dot alone") << u"."_qs << qint64(-1);
    QTest::newRow("dot without digits") << u"5.K"_qs << qint64(-1);
    QTest::newRow("negative") << u"-1"_qs << qint64(-1);
    // A blank, a sign, a second suffix, an unknown suffix or full-width digits make the whole text
    // invalid.
    QTest::newRow("blank") << u" 1K"_qs << qint64(-1);
    QTest::newRow("unknown suffix") << u"1T"_qs << qint64(-1);
    QTest::newRow("two suffixes") << u"1KB"_qs << qint64(-1);
    QTest::newRow("other digits") << u"１K"_qs << qint64(-1);
}

void TestTransferLimits::parseRateTakesCurlForms() {
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    QCOMPARE(parseRate(text).value_or(-1), bytes);
}

void TestTransferLimits::scheduleText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical"); // "-": refused

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("working days") << u"mon-fri 9-18 alt"_qs << u"mon-fri 9-18 alt"_qs;
    // An end hour at or before the start runs past midnight and is split at the day's end; an end
    // of 0 means 24, and hours past Sunday wrap to Monday, which the written form lists first.
    QTest::newRow("past midnight") << u"fri 22-6 stop"_qs << u"fri 22-24 stop, sat 0-6 stop"_qs;
    QTest::newRow("to midnight") << u"fri 22-0 stop"_qs << u"fri 22-24 stop"_qs;
    QTest::newRow("past the week's end")
        << u"sun 23-1 stop"_qs << u"mon 0-1 stop, sun 23-24 stop"_qs;
    QTest::newRow("days around the weekend")
        << u"fri-mon 1-2 alt"_qs << u"mon 1-2 alt, fri-sun 1-2 alt"_qs;
    // A later rule overwrites the hours it shares with earlier ones, and what remains of the
    // earlier rule becomes separate entries.
    QTest::newRow("later rule wins")
        << u"sat-sun 0-24 stop, sun 8-10 alt"_qs
        << u"sat 0-24 stop, sun 0-8 stop, sun 8-10 alt, sun 10-24 stop"_qs;
    QTest::newRow("case and blanks") << u"  MON\t9-10   ALT ,, "_qs << u"mon 9-10 alt"_qs;
    // Each bad text also serves as its row name, and all of them must be refused.
    for (const char* bad :
         {"mon 9-18", "mon 9-9 alt", "mon 25-3 alt", "mon 24-3 alt", "xyz 1-2 alt", "mon 1-2 slow",
          "mon+tue 1-2 alt", "mon 1- alt", "mon -1-2 alt", "mon 1-2 alt extra",
          "mon-fri-sat 1-2 alt", "mon 1-2-3 alt", "mon 001-2 alt", "mon 1-2 alt; tue 3-4 alt"})
        QTest::newRow(bad) << QString::fromUtf8(bad) << u"-"_qs;
}

void TestTransferLimits::scheduleText() {
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    const std::optional<LimitSchedule> parsed = parseSchedule(text);
    if (canonical == u"-") {
        QVERIFY(!parsed);
        return;
    }
    QVERIFY(parsed);
    QCOMPARE(parsed->text(), canonical);
    // What is written is read back as the same hours.
    QCOMPARE(parseSchedule(parsed->text()), parsed);
}

void TestTransferLimits::scheduleFollowsTheWallClock() {
    const LimitSchedule week = schedule("mon-fri 9-18 alt, sun 22-24 stop");
    // Inside 9-18 the mode is alternative until 18:00; one second before 9:00 it is normal, with
    // the next change at 9:00.
    QCOMPARE(week.modeAt(wednesdayAt(10, 30)), Mode::Alternative);
    QCOMPARE(week.nextChange(wednesdayAt(10, 30)), wednesdayAt(18));
    QCOMPARE(week.modeAt(wednesdayAt(8, 59, 59)), Mode::Normal);
    QCOMPARE(week.nextChange(wednesdayAt(8, 59, 59)), wednesdayAt(9));

    const QDateTime sundayNight(QDate(2026, 12, 20), QTime(23, 10));
    // The Sunday stop runs to 24, so the next change falls at Monday 00:00.
    QCOMPARE(week.modeAt(sundayNight), Mode::Stop);
    QCOMPARE(week.nextChange(sundayNight), QDateTime(QDate(2026, 12, 21), QTime(0, 0)));

    // A schedule with no rules, or one covering the whole week, never changes mode, so there is no
    // next change.
    QCOMPARE(LimitSchedule().nextChange(wednesdayAt(12)), std::nullopt);
    QCOMPARE(schedule("mon-sun 0-24 stop").nextChange(wednesdayAt(12)), std::nullopt);
}

// Ten connections that each take their next piece the moment the last one may be used: every
// second of ten carries the rate, give or take a piece.
void TestTransferLimits::rateHoldsSmoothlyOverManyConnections() {
    auto clock = std::make_unique<FakeLimitClock>(wednesdayAt(12));
    // The reference is kept so the test can still move the clock after ownership passes to limits.
    FakeLimitClock& time = *clock;
    TransferLimits limits(std::move(clock));
    constexpr qint64 Rate = 100 * 1024;
    constexpr qint64 Piece = 16 * 1024;
    LimitSettings settings;
    settings.RateLimit = Rate;
    limits.apply(settings);

    using std::chrono::nanoseconds;
    // Connection by the moment it asks next.
    std::priority_queue<std::pair<nanoseconds, int>, std::vector<std::pair<nanoseconds, int>>,
                        std::greater<>>
        asking;
    // All ten connections ask at zero, and the greater-ordered heap always yields the earliest
    // asker.
    for (int connection = 0; connection < 10; ++connection)
        asking.push({nanoseconds(0), connection});
    std::map<qint64, qint64> perSecond;
    nanoseconds now{0};
    while (!asking.empty()) {
        auto [when, connection] = asking.top();
        asking.pop();
        // The fake clock moves to the asker's moment first, so admitBytes sees the same time as
        // the loop.
        time.advance(when - now);
        now = when;
        // The returned wait puts the piece at when + wait; it is counted in that second, and the
        // connection asks again at that moment.
        const nanoseconds used = when + limits.admitBytes(Piece);
        // A piece due at ten seconds or later ends that connection, which is what lets the heap
        // empty.
        if (used >= 10s)
            continue;
        perSecond[std::chrono::duration_cast<std::chrono::seconds>(used).count()] += Piece;
        asking.push({used, connection});
    }
    // At 100 KiB/s with 16 KiB pieces, about 6.25 pieces fall in each second; every one of the ten
    // seconds must carry some, within a piece plus the minimum burst of the rate.
    QCOMPARE(perSecond.size(), std::size_t(10));
    for (const auto& [second, bytes] : perSecond)
        QVERIFY2(qAbs(bytes - Rate) <= Piece + TokenBucket::MinimumBurstBytes,
                 qPrintable(QStringLiteral("second %1: %2 bytes").arg(second).arg(bytes)));
}

void TestTransferLimits::scheduleSwitchesTheLimits() {
    // The clock starts one second before the alternative hours begin.
    auto clock = std::make_unique<FakeLimitClock>(wednesdayAt(9, 59, 59));
    FakeLimitClock& time = *clock;
    TransferLimits limits(std::move(clock));
    LimitSettings settings;
    settings.RateLimit = 200 * 1024;
    settings.AlternativeRateLimit = 10 * 1024;
    settings.Schedule = schedule("wed 10-12 alt, wed 12-23 stop");
    limits.apply(settings);

    QCOMPARE(limits.status().rate, 200 * 1024);
    // While nothing has had to wait, the status text is empty.
    QVERIFY(limits.statusText(limits.status(), limits.now()).isEmpty());
    // Far more than the burst: the next piece waits, and the status says why.
    QCOMPARE(limits.admitBytes(8 * 1024), 0ns);
    QVERIFY(limits.admitBytes(100 * 1024) > 400ms);
    QCOMPARE(limits.statusText(limits.status(), limits.now()), u"限速 200 KB/秒"_qs);

    const quint64 before = limits.generation();
    // 1.5 s later it is 10:00:00.5, inside wed 10-12 alt, so status gives the 10 KiB alternative
    // rate.
    time.advance(1500ms);
    QCOMPARE(limits.status().rate, 10 * 1024);
    // The first look at the new hour starts the new rate afresh and tells the waiting.
    QCOMPARE(limits.admitBytes(1024), 0ns);
    QVERIFY(limits.generation() != before);
    // At the new 10 KiB/s rate, a further 10 KiB must wait longer than 300 ms.
    QVERIFY(limits.admitBytes(10 * 1024) > 300ms);

    // Now 12:30:00.5 lies inside wed 12-23 stop, which ends at 23:00.
    time.advance(2h + 30min);
    const TransferLimits::Status stopped = limits.status();
    QVERIFY(stopped.stopped);
    QCOMPARE(stopped.stoppedUntil, wednesdayAt(23));
    QCOMPARE(limits.statusText(stopped, limits.now()), u"按计划暂停至 23:00"_qs);
    // Held back and asked again within a second; a single catalogue request goes at once.
    const TransferLimits::Admission held = limits.admitRequest(u"h:80"_qs, true);
    QCOMPARE(held.wait, std::chrono::nanoseconds(1s));
    QVERIFY(!held.reserved);
    QCOMPARE(limits.admitRequest(u"h:80"_qs, false).wait, 0ns);
    time.advance(10h + 29min + 59s + 100ms); // 22:59:59.6
    // With 0.4 s left before the stop ends, the wait is just what remains instead of a full
    // second; at 23:00 the request passes.
    QCOMPARE(limits.admitRequest(u"h:80"_qs, true).wait, std::chrono::nanoseconds(400ms));
    time.advance(400ms);
    QCOMPARE(limits.admitRequest(u"h:80"_qs, true).wait, 0ns);

    settings.Schedule = schedule("thu 0-8 stop, thu 8-9 alt");
    limits.apply(settings);
    // From 23:00, an hour and a half later is Thursday 00:30, inside thu 0-8 stop.
    time.advance(1h + 30min); // Thursday 00:30
    QCOMPARE(limits.statusText(limits.status(), limits.now()), u"按计划暂停至 08:00"_qs);
    // Seen from Wednesday 23:50, the same end time is marked as falling on the next day.
    QCOMPARE(limits.statusText(limits.status(), wednesdayAt(23, 50)),
             u"按计划暂停至 明天 08:00"_qs);
    settings.Schedule = schedule("mon-sun 0-24 stop");
    limits.apply(settings);
    // A stop covering the whole week has no end, so the text gives no time.
    QCOMPARE(limits.statusText(limits.status(), limits.now()), u"按计划暂停下载"_qs);
}

void TestTransferLimits::requestsAreSpacedPerServer() {
    auto clock = std::make_unique<FakeLimitClock>(wednesdayAt(12));
    FakeLimitClock& time = *clock;
    TransferLimits limits(std::move(clock));
    LimitSettings settings;
    // Four requests per second means 250 ms between requests to one server; each admitted request
    // reserves the next slot.
    settings.RequestsPerSecond = 4;
    limits.apply(settings);

    QCOMPARE(limits.admitRequest(u"a:80"_qs, true).wait, 0ns);
    QCOMPARE(limits.admitRequest(u"a:80"_qs, true).wait, std::chrono::nanoseconds(250ms));
    // A request not held by the schedule still waits its turn and reserves a slot, so the third
    // waits 500 ms.
    const TransferLimits::Admission third = limits.admitRequest(u"a:80"_qs, false);
    QCOMPARE(third.wait, std::chrono::nanoseconds(500ms));
    QVERIFY(third.reserved);
    // Each server is spaced on its own, so b:80 goes at once.
    QCOMPARE(limits.admitRequest(u"b:80"_qs, true).wait, 0ns);
    QCOMPARE(limits.statusText(limits.status(), limits.now()), u"每秒最多 4 个请求"_qs);
    // Two seconds on, every reserved slot is past, so a:80 goes at once and the text is empty
    // again.
    time.advance(2s);
    QCOMPARE(limits.admitRequest(u"a:80"_qs, true).wait, 0ns);
    QVERIFY(limits.statusText(limits.status(), limits.now()).isEmpty());

    // No limit: nothing waits, and moments taken before are forgotten.
    QCOMPARE(limits.admitRequest(u"a:80"_qs, true).wait, std::chrono::nanoseconds(250ms));
    limits.apply(LimitSettings());
    QCOMPARE(limits.admitRequest(u"a:80"_qs, true).wait, 0ns);
}

namespace {

// Fetches `path` `times` times over `connections` components, each its next as soon as the last
// ended; the bytes received whole, or -1 when a request failed.
qint64 fetchAll(const QString& url, int connections, int times,
                const std::shared_ptr<TransferLimits>& limits, std::chrono::milliseconds stall) {
    std::vector<std::unique_ptr<THttpCli>> clients;
    std::vector<std::unique_ptr<QBuffer>> buffers;
    int started = 0;
    int ended = 0;
    qint64 received = 0;
    bool failed = false;
    for (int i = 0; i < connections; ++i) {
        clients.push_back(std::make_unique<THttpCli>());
        buffers.push_back(std::make_unique<QBuffer>());
        THttpCli& http = *clients.back();
        QBuffer& buffer = *buffers.back();
        http.URL = url;
        http.setTransferLimits(limits);
        http.setStallTimeout(stall);
        buffer.open(QIODevice::WriteOnly);
        http.setReceiveStream(&buffer);
        // A finished client starts its next fetch while any remain and none has failed, so at most
        // `connections` fetches run at once.
        QObject::connect(&http, &THttpCli::OnRequestDone, &http,
                         [&](THttpCli* sender, int, quint16 error) {
                             ++ended;
                             // An error or an incomplete body marks the run failed, and its bytes
                             // are still added to received.
                             if (error != THttpCli::ErrorNone || !sender->BodyComplete())
                                 failed = true;
                             received += sender->ReceivedBytes();
                             if (started < times && !failed) {
                                 ++started;
                                 sender->GetASync();
                             }
                         });
    }
    // Starts as many fetches as there are clients, or fewer when times is smaller.
    for (auto& http : clients) {
        if (started < times) {
            ++started;
            http->GetASync();
        }
    }
    // Waits until every started fetch has ended and either all were started or one failed; after
    // 60 s it gives -1.
    if (!QTest::qWaitFor([&] { return ended == started && (started == times || failed); }, 60000))
        return -1;
    return failed ? -1 : received;
}

} // namespace

// Four connections share the rate, and pauses longer than the stall timeout fail nothing.
void TestTransferLimits::transfersKeepTheRateAndNeverStall() {
    TestHttpServerThread server;
    QVERIFY(server.listen());
    const QByteArray page(64 * 1024, 'p');
    server.server().setResponse("/page", TestResponse::ok(page));
    auto limits = std::make_shared<TransferLimits>();
    LimitSettings settings;
    settings.RateLimit = 256 * 1024;
    limits->apply(settings);

    QElapsedTimer elapsed;
    elapsed.start();
    // Twelve 64 KiB fetches run on four clients, each with a 300 ms stall timeout.
    const qint64 received = fetchAll(server.baseUrl() + u"/page"_qs, 4, 12, limits, 300ms);
    const double seconds = elapsed.elapsed() / 1000.0;
    QCOMPARE(received, 12 * page.size());
    // 768 KB at 256 KB/s: 3 s, less what the first burst allows.
    QVERIFY2(seconds > 2.7, qPrintable(QString::number(seconds)));
    // The upper bound leaves room for delays beyond the 3 s the rate itself needs.
    QVERIFY2(seconds < 6, qPrintable(QString::number(seconds)));
}

void TestTransferLimits::aChangeReachesATransferUnderWay() {
    TestHttpServerThread server;
    QVERIFY(server.listen());
    server.server().setResponse("/big", TestResponse::ok(QByteArray(512 * 1024, 'b')));
    auto limits = std::make_shared<TransferLimits>();
    LimitSettings settings;
    settings.RateLimit = 8 * 1024; // the whole answer would take a minute
    limits->apply(settings);

    THttpCli http;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    http.URL = server.baseUrl() + u"/big"_qs;
    http.setTransferLimits(limits);
    http.setReceiveStream(&buffer);
    QSignalSpy done(&http, &THttpCli::OnRequestDone);
    http.GetASync();
    // Once bytes have started arriving, the next 300 ms show the transfer still held back by the 8
    // KiB/s rate.
    QTRY_VERIFY(buffer.size() > 0);
    QTest::qWait(300);
    QVERIFY(done.isEmpty());
    QElapsedTimer elapsed;
    elapsed.start();
    // Default settings lift the rate, and the transfer already under way must then finish its
    // remaining bytes within 3 s, with no error.
    limits->apply(LimitSettings());
    QVERIFY(done.wait(10000));
    QVERIFY(elapsed.elapsed() < 3000);
    // Argument 2 of OnRequestDone is the error code.
    QCOMPARE(done.first().at(2).value<quint16>(), THttpCli::ErrorNone);
    QCOMPARE(buffer.size(), 512 * 1024);
}

// Through the component, as the engine's connections ask: four requests at 10 per second take
// three intervals, and with the limit taken off they wait for nothing.
void TestTransferLimits::aRequestRateSpacesTheRequests() {
    TestHttpServerThread server;
    QVERIFY(server.listen());
    server.server().setResponse("/page", TestResponse::ok("page"));
    auto limits = std::make_shared<TransferLimits>();
    LimitSettings settings;
    settings.RequestsPerSecond = 10;
    limits->apply(settings);

    QElapsedTimer elapsed;
    elapsed.start();
    // Each answer is the four bytes of "page", so four fetches give 16; three 100 ms gaps are
    // checked against a 290 ms floor.
    QCOMPARE(fetchAll(server.baseUrl() + u"/page"_qs, 1, 4, limits, 5000ms), 4 * 4);
    QVERIFY2(elapsed.elapsed() >= 290, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(server.server().requestCount("/page"), 4);

    limits->apply(LimitSettings());
    elapsed.restart();
    QCOMPARE(fetchAll(server.baseUrl() + u"/page"_qs, 1, 4, limits, 5000ms), 4 * 4);
    // The server's count is cumulative, so four more requests make 8.
    QCOMPARE(server.server().requestCount("/page"), 8);
}

void TestTransferLimits::stopHoursHoldOnlyScheduledRequests() {
    TestHttpServerThread server;
    QVERIFY(server.listen());
    server.server().setResponse("/list", TestResponse::ok("list"));
    // This fake clock is never advanced, so Wednesday noon stays inside the all-day stop.
    auto limits =
        std::make_shared<TransferLimits>(std::make_unique<FakeLimitClock>(wednesdayAt(12)));
    LimitSettings settings;
    settings.Schedule = schedule("wed 0-24 stop");
    limits->apply(settings);

    THttpCli download;
    download.URL = server.baseUrl() + u"/list"_qs;
    download.setTransferLimits(limits);
    // Only a client marked as held by the schedule waits out stop hours; the catalogue client
    // below is not marked.
    download.setHeldBySchedule(true);
    QSignalSpy downloadDone(&download, &THttpCli::OnRequestDone);
    download.GetASync();

    // A catalogue request of the user's goes through meanwhile.
    THttpCli catalogue;
    catalogue.URL = download.URL;
    catalogue.setTransferLimits(limits);
    // The blocking Get returns 200 while the held download has not yet reached the server, which
    // has seen one request.
    catalogue.Get();
    QCOMPARE(catalogue.StatusCode(), 200);
    QTest::qWait(300);
    QVERIFY(downloadDone.isEmpty());
    QCOMPARE(server.server().requestCount("/list"), 1);

    // A stop that is lifted lets it go; an abort before would have ended it as any other.
    limits->apply(LimitSettings());
    // Default settings lift the stop, and the waiting download goes out and completes.
    QVERIFY(downloadDone.wait(5000));
    QCOMPARE(downloadDone.first().at(2).value<quint16>(), THttpCli::ErrorNone);
    QCOMPARE(server.server().requestCount("/list"), 2);

    limits->apply(settings);
    download.GetASync();
    QTest::qWait(100);
    // Aborting while held ends the request with ErrorAborted before it reaches the server, so the
    // count stays at 2.
    download.Abort();
    QVERIFY(downloadDone.wait(5000));
    QCOMPARE(downloadDone.last().at(2).value<quint16>(), THttpCli::ErrorAborted);
    QCOMPARE(server.server().requestCount("/list"), 2);
}

QTEST_GUILESS_MAIN(TestTransferLimits)
#include "tst_transferlimits.moc"
