/*
 * Tests CatalogueProtocol against a local TestHttpServer. init() gives every test a fresh
 * temporary folder, server, CatalogueTable file and protocol aimed at the server's /servlet/ path,
 * and cleanup() tears them down in reverse order. Tests drive FetchRoots, FetchCategory,
 * RequestCatalogue and readHostFile. They then check the table through allRecords, the protocol's
 * bodyLines and failureReason, and the texts gathered by the status sink. Server handlers record
 * each request, so query encoding, paging, proxy use and redirects can be checked from the
 * server's side.
 */
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "catalogue/WalkLimit.h"
#include "net/THttpCli.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "settings/Settings.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "texts/Rc.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <limits>
#include <memory>

using Field = CatalogueField;
using Fault = TestResponse::Fault;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// An answer of `count` lines "L0", "L1", ... so each field shows which line it came from.
QByteArray numberedLines(int count) {
    QByteArray body;
    for (int i = 0; i < count; ++i)
        body += "L" + QByteArray::number(i) + "\r\n";
    return body;
}

// A book answer of rows `from` to `to` (from 1, both included) of a category of `books`.
QByteArray bookRows(qint64 books, qint64 from, qint64 to) {
    // The answer starts with two lines, "head" and "count", then seven lines per book (id,
    // category, title, author, a size, a URL, the row number), and ends with "END".
    QByteArray body = "head\r\ncount\r\n";
    // The loop runs only over rows that exist. For example, bookRows(9005, 9001, 18000) gives rows
    // 9001 to 9005, and a range entirely past `books` gives only the header and END.
    for (qint64 row = std::max<qint64>(from, 1); row <= std::min(to, books); ++row) {
        const QByteArray n = QByteArray::number(row);
        body += "b" + n + "\r\ncat\r\ntitle " + n + "\r\nauthor\r\n12\r\nhttp://p/" + n +
                "/T00001_00.QVT\r\n" + n + "\r\n";
    }
    return body + "END\r\n";
}

// Reads the value of the first query pair named `key` as a number, and returns -1 when no pair has
// that name. With no '?', indexOf gives -1, so the whole path is searched.
qint64 queryNumber(const QByteArray& path, const QByteArray& key) {
    for (const QByteArray& pair : path.mid(path.indexOf('?') + 1).split('&')) {
        if (pair.startsWith(key + '='))
            return pair.mid(key.size() + 1).toLongLong();
    }
    return -1;
}

// The text that numberedLines puts on line `number`, without its line end.
QByteArray line(int number) {
    return "L" + QByteArray::number(number);
}

// A plain copy of one table row, so records can be compared after the table has moved on. parentId
// -1 stands for a null ParentID.
struct Record {
    qint32 id = 0;
    QByteArray itemName, parentName, data1, data2, data3, data4, flag, bookFlag;
    qint32 parentId = -1;
};

// Clears the record callback, the filter text and the filtered flag first, so every record is
// listed even after a test such as servletOverHttps has set a filter. Records come in the table's
// First/Next order.
QList<Record> allRecords(CatalogueTable& table) {
    table.setOnFilterRecord({});
    table.setFilter({});
    table.setFiltered(false);
    QList<Record> records;
    for (table.First(); !table.Eof(); table.Next()) {
        Record r;
        r.id = table.AsInteger(Field::ID);
        r.itemName = table.AsString(Field::ItemName);
        r.parentName = table.AsString(Field::ParentName);
        r.parentId = table.IsNull(Field::ParentID) ? -1 : table.AsInteger(Field::ParentID);
        r.data1 = table.AsString(Field::Data1);
        r.data2 = table.AsString(Field::Data2);
        r.data3 = table.AsString(Field::Data3);
        r.data4 = table.AsString(Field::Data4);
        r.flag = table.AsString(Field::Flag);
        r.bookFlag = table.AsString(Field::BookFlag);
        records << r;
    }
    return records;
}

} // namespace

// One instance runs every private slot in turn, so members that persist, such as settings_, are
// reset in init() rather than by construction.
class TestCatalogueProtocol : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void splitsLinesAtEveryLineEnd_data();
    void splitsLinesAtEveryLineEnd();
    void readsWholeGroupsOnly_data();
    void readsWholeGroupsOnly();
    void queryValuesAreEncoded_data();
    void queryValuesAreEncoded();
    void booksComeInPagesOf9000_data();
    void booksComeInPagesOf9000();
    void failedRequestAppendsNothing_data();
    void failedRequestAppendsNothing();
    void stopEndsRunningRequestAsFailure();
    void secondRequestIsRefusedWhileBusy();
    void requestsSideBySideKeepTheirAnswers();
    void proxyIsDroppedWhenSwitchedOff();
    void emptyHostUrlTakesDefault();
    void servletOverHttps_data();
    void servletOverHttps();
    void hostFileFirstLine_data();
    void hostFileFirstLine();

private:
    void seedParent();

    // Holds the table file, the cache location and any files a test writes, so each test starts
    // with none left from earlier tests.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TestHttpServer> server_;
    std::unique_ptr<CatalogueTable> table_;
    Settings settings_;
    std::unique_ptr<CatalogueProtocol> protocol_;
    // Every text the protocol passed to its status sink since init(), in the order given.
    QList<QByteArray> statusTexts_;
};

void TestCatalogueProtocol::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Points the XDG cache location into the temporary folder before the protocol is built.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("cache"))));
    server_ = std::make_unique<TestHttpServer>();
    QVERIFY(server_->listen());
    table_ = std::make_unique<CatalogueTable>(dir_->filePath(QStringLiteral("qvtinfo.cds")));
    table_->Open();
    // Reset here because the member outlives each test function, and proxyIsDroppedWhenSwitchedOff
    // changes its fields.
    settings_ = Settings{};
    // proxyIsDroppedWhenSwitchedOff edits settings_ after this point and expects the next request
    // to follow the change.
    protocol_ = std::make_unique<CatalogueProtocol>(*table_, settings_);
    protocol_->setHostUrl(server_->baseUrl() + QStringLiteral("/servlet/"));
    statusTexts_.clear();
    protocol_->setStatusSink([this](const QByteArray& text) { statusTexts_ << text; });
}

void TestCatalogueProtocol::cleanup() {
    // protocol_ is destroyed first because it was built on *table_. dir_ goes last because the
    // table file and the cache live in it.
    protocol_.reset();
    table_.reset();
    server_.reset();
    dir_.reset();
}

// A category record with ID 40, so appended records start at 41.
void TestCatalogueProtocol::seedParent() {
    table_->Append();
    table_->SetField(Field::ID, 40);
    table_->SetField(Field::ItemName, QByteArrayLiteral("parent"));
    table_->SetField(Field::ParentID, 0);
    table_->SetField(Field::ParentName, QByteArrayLiteral("0"));
    table_->SetField(Field::Flag, QByteArrayLiteral("1"));
    // Data1 "77" is the category id the paging and failure tests ask for, and ID 40 is the parent
    // ID they pass to FetchCategory.
    table_->SetField(Field::Data1, QByteArrayLiteral("77"));
    table_->Post();
}

void TestCatalogueProtocol::splitsLinesAtEveryLineEnd_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArrayList>("lines");
    // An empty body gives no lines at all, not one empty line.
    QTest::newRow("empty") << QByteArray() << QByteArrayList{};
    QTest::newRow("no line end") << QByteArray("a") << QByteArrayList{"a"};
    QTest::newRow("LF") << QByteArray("a\nb\n") << QByteArrayList{"a", "b"};
    QTest::newRow("CR") << QByteArray("a\rb\r") << QByteArrayList{"a", "b"};
    QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QByteArrayList{"a", "b"};
    // The CR LF counts as one end, the lone LF after it ends an empty line, and the trailing "c"
    // without an end is still a line.
    QTest::newRow("mixed, last without end")
        << QByteArray("a\r\n\nb\rc") << QByteArrayList{"a", "", "b", "c"};
    QTest::newRow("LF CR is two ends") << QByteArray("a\n\rb") << QByteArrayList{"a", "", "b"};
    // A final line end does not start an extra empty line, so two CR LF pairs give exactly two
    // blank lines.
    QTest::newRow("blank lines kept") << QByteArray("\r\n\r\n") << QByteArrayList{"", ""};
    // A GB2312 text whose bytes look like nothing special is kept whole.
    QTest::newRow("double-byte") << QByteArray("\xd6\xd0\xce\xc4\r\n\xca\xe9")
                                 << QByteArrayList{"\xd6\xd0\xce\xc4", "\xca\xe9"};
}

void TestCatalogueProtocol::splitsLinesAtEveryLineEnd() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArrayList, lines);
    QCOMPARE(splitResponseLines(body), lines);
}

void TestCatalogueProtocol::readsWholeGroupsOnly_data() {
    QTest::addColumn<QByteArray>("request"); // roots, cat or book
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<int>>("firstLines"); // the line of each item's Data1

    // 13 lines (L0 to L12) are two header lines, groups of five starting at L2 and L7, and L12
    // left over. With 12 lines the L7 group ends on the last line and is dropped, so a group
    // counts only when some line follows it. 7 lines drop the L2 group for the same reason.
    QTest::newRow("getcat 13 lines") << QByteArray("cat") << numberedLines(13) << QList<int>{2, 7};
    QTest::newRow("getcat 12 lines") << QByteArray("cat") << numberedLines(12) << QList<int>{2};
    QTest::newRow("getcat 7 lines") << QByteArray("cat") << numberedLines(7) << QList<int>{};
    QTest::newRow("getcat 2 lines") << QByteArray("cat") << numberedLines(2) << QList<int>{};
    QTest::newRow("getcat empty") << QByteArray("cat") << QByteArray() << QList<int>{};
    QTest::newRow("getroots 7 lines") << QByteArray("roots") << numberedLines(7) << QList<int>{};
    QTest::newRow("getroots 8 lines") << QByteArray("roots") << numberedLines(8) << QList<int>{2};
    // Book groups are seven lines apart. 17 lines give groups at L2 and L9, with L16 after them;
    // 16 lines drop the L9 group because nothing follows it.
    QTest::newRow("getbook 17 lines")
        << QByteArray("book") << numberedLines(17) << QList<int>{2, 9};
    QTest::newRow("getbook 16 lines") << QByteArray("book") << numberedLines(16) << QList<int>{2};
    QTest::newRow("getbook 9 lines") << QByteArray("book") << numberedLines(9) << QList<int>{};
    QTest::newRow("getbook 10 lines, LF only")
        << QByteArray("book") << numberedLines(10).replace("\r\n", "\n") << QList<int>{2};
    QTest::newRow("getcat 13 lines, CR only")
        << QByteArray("cat") << numberedLines(13).replace("\r\n", "\r") << QList<int>{2, 7};
    QTest::newRow("getcat last line without end")
        << QByteArray("cat") << numberedLines(13).chopped(2) << QList<int>{2, 7};
}

void TestCatalogueProtocol::readsWholeGroupsOnly() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, body);
    QFETCH(QList<int>, firstLines);

    seedParent();
    // Whatever is asked, the same body comes back, so the line counts above alone decide what is
    // appended.
    server_->setHandler([&](const RecordedRequest&) { return TestResponse::ok(body); });
    // Passed in as the parent's name and expected unchanged in every appended record's ParentName.
    const QByteArray parentShown("\xb8\xb8\xc0\xe0"); // the parent's name as the tree shows it
    if (request == "roots")
        protocol_->FetchRoots();
    else
        protocol_->FetchCategory(request == "cat" ? 1 : 2, "77", 40, parentShown);

    const QList<Record> records = allRecords(*table_);
    // The seeded parent plus one record per whole group.
    QCOMPARE(records.size(), 1 + firstLines.size());
    for (int i = 0; i < firstLines.size(); ++i) {
        // records[0] is the seeded parent, so the appended records start at index 1.
        const Record& r = records[i + 1];
        const int b = firstLines[i];
        QCOMPARE(r.id, 41 + i);
        QCOMPARE(r.data1, line(b));
        if (request == "book") {
            QCOMPARE(r.itemName, line(b + 2));
            QCOMPARE(r.data2, line(b + 3));
            QCOMPARE(r.data3, line(b + 4));
            QCOMPARE(r.data4, line(b + 5));
            // Books always get Flag "9" and the not-listed BookFlag marker, whatever the body
            // holds.
            QCOMPARE(r.flag, QByteArray("9"));
            QCOMPARE(r.bookFlag, qvt::notListedMarker());
        } else {
            QCOMPARE(r.itemName, line(b + 1));
            // Root records always get Flag "0". Category records take it from the fourth line of
            // their group.
            QCOMPARE(r.flag, request == "roots" ? QByteArray("0") : line(b + 3));
            QVERIFY(r.data2.isEmpty() && r.data3.isEmpty() && r.data4.isEmpty());
        }
        if (request == "roots") {
            // Roots hang from 0 / "0" whatever parent was seeded.
            QCOMPARE(r.parentId, 0);
            QCOMPARE(r.parentName, QByteArray("0"));
        } else {
            QCOMPARE(r.parentId, 40);
            QCOMPARE(r.parentName, parentShown);
        }
    }
    // A fetch that succeeds reports no status text, even when it appends nothing.
    QVERIFY(statusTexts_.isEmpty());
}

void TestCatalogueProtocol::queryValuesAreEncoded_data() {
    QTest::addColumn<qint64>("kind");
    QTest::addColumn<QByteArray>("catId");
    QTest::addColumn<QByteArray>("sent"); // empty: no request at all

    QTest::newRow("plain id, kind 0")
        << qint64(0) << QByteArray("1203") << QByteArray("/servlet/getcat?cat_id=1203");
    QTest::newRow("plain id, kind 1")
        << qint64(1) << QByteArray("a-b_c.9") << QByteArray("/servlet/getcat?cat_id=a-b_c.9");
    QTest::newRow("books") << qint64(2) << QByteArray("15")
                           << QByteArray("/servlet/getbook?cat_id=15&row_from=1&row_to=9000");
    // The '&' and '=' are percent-encoded, so the id stays one value and cannot add a row_to of
    // its own.
    QTest::newRow("ampersand cannot add a parameter")
        << qint64(2) << QByteArray("15&row_to=1")
        << QByteArray("/servlet/getbook?cat_id=15%26row_to%3D1&row_from=1&row_to=9000");
    QTest::newRow("spaces") << qint64(1) << QByteArray("a b")
                            << QByteArray("/servlet/getcat?cat_id=a%20b");
    // Only kinds 0, 1 and 2 send a request among these rows; kinds 5, 9 and -1 send nothing.
    QTest::newRow("kind 5 fetches nothing") << qint64(5) << QByteArray("15") << QByteArray();
    QTest::newRow("kind 9 fetches nothing") << qint64(9) << QByteArray("15") << QByteArray();
    QTest::newRow("negative kind fetches nothing")
        << qint64(-1) << QByteArray("15") << QByteArray();
}

void TestCatalogueProtocol::queryValuesAreEncoded() {
    QFETCH(qint64, kind);
    QFETCH(QByteArray, catId);
    QFETCH(QByteArray, sent);

    server_->setHandler([](const RecordedRequest&) { return TestResponse::ok(numberedLines(3)); });
    protocol_->FetchCategory(kind, catId, 40, "x");
    if (sent.isEmpty()) {
        QCOMPARE(server_->requestCount(), 0);
        return;
    }
    QCOMPARE(server_->requestCount(), 1);
    const RecordedRequest request = server_->lastRequest();
    // The target is the path and query exactly as received, so the encoding is checked byte for
    // byte.
    QCOMPARE(request.target, sent);
    QCOMPARE(request.method, QByteArray("GET"));
    // The Referer is always the built-in servlet address, whichever server is asked.
    QCOMPARE(request.headers.value("referer"), CatalogueProtocol::defaultBaseUrl().toLatin1());
}

void TestCatalogueProtocol::booksComeInPagesOf9000_data() {
    QTest::addColumn<qint64>("books");
    QTest::addColumn<bool>("honoursRange");  // false: every answer holds the first rows
    QTest::addColumn<int>("failingRequest"); // 0: none
    QTest::addColumn<QList<qint64>>("rowsAskedFrom");
    QTest::addColumn<qint64>("appended");

    QTest::newRow("fewer than 9000")
        << qint64(8999) << true << 0 << QList<qint64>{1} << qint64(8999);
    // A full page of 9000 rows causes another request, so exactly 9000 books cost a second request
    // from 9001 that returns no rows.
    QTest::newRow("exactly 9000: one more request")
        << qint64(9000) << true << 0 << QList<qint64>{1, 9001} << qint64(9000);
    QTest::newRow("9000 + 5") << qint64(9005) << true << 0 << QList<qint64>{1, 9001}
                              << qint64(9005);
    QTest::newRow("three pages") << qint64(18001) << true << 0 << QList<qint64>{1, 9001, 18001}
                                 << qint64(18001);
    // Every answer repeats rows 1 to 9000. The expected outcome is that paging stops after the
    // second request, with only the first 9000 rows kept.
    QTest::newRow("server ignores the range")
        << qint64(20000) << false << 0 << QList<qint64>{1, 9001} << qint64(9000);
    // Failing on page two also discards the 9000 rows of page one, so paging is all or nothing.
    QTest::newRow("second page fails: nothing appended")
        << qint64(9005) << true << 2 << QList<qint64>{1, 9001} << qint64(0);
    // Paging that never ends stops at a bound far above any real category.
    QList<qint64> bounded;
    // The pages asked start at 1, 9001, …, 198001, which is 23 requests covering 207000 rows. The
    // next start, 207001, is past the bound, so the protocol must stop with WalkLimit.
    for (qint64 from = 1; from <= 200000 + 1; from += 9000)
        bounded << from;
    QTest::newRow("endless paging: nothing appended")
        << std::numeric_limits<qint64>::max() << true << -1 << bounded << qint64(0);
}

void TestCatalogueProtocol::booksComeInPagesOf9000() {
    QFETCH(qint64, books);
    QFETCH(bool, honoursRange);
    QFETCH(int, failingRequest);
    QFETCH(QList<qint64>, rowsAskedFrom);
    QFETCH(qint64, appended);

    seedParent();
    QList<qint64> asked;
    server_->setHandler([&](const RecordedRequest& request) {
        const qint64 from = queryNumber(request.path, "row_from");
        const qint64 to = queryNumber(request.path, "row_to");
        asked << from;
        // Any request that does not ask exactly 9000 rows for category 77 gets 400, so a wrong
        // page size or id shows up as a failure.
        if (to - from != 8999 || !request.path.startsWith("/servlet/getbook?cat_id=77&"))
            return TestResponse::withStatus(400);
        // failingRequest counts requests from 1, so 2 fails the second page with 503.
        if (asked.size() == failingRequest)
            return TestResponse::withStatus(503);
        return TestResponse::ok(honoursRange ? bookRows(books, from, to)
                                             : bookRows(books, 1, 9000));
    });
    // There are three outcomes. A clean return is allowed only with no failing request, WalkLimit
    // only for the endless case, and any other qvt::Error only for a failing page. WalkLimit is
    // caught first so the endless case is told apart.
    try {
        protocol_->FetchCategory(2, "77", 40, "p");
        QVERIFY(failingRequest == 0);
    } catch (const WalkLimit& limit) {
        QCOMPARE(failingRequest, -1);
        QVERIFY2(limit.message().contains(QStringLiteral("200000 本")),
                 qPrintable(limit.message()));
    } catch (const qvt::Error&) {
        QVERIFY(failingRequest > 0);
    }
    QCOMPARE(asked, rowsAskedFrom);
    const QList<Record> records = allRecords(*table_);
    QCOMPARE(records.size(), 1 + appended);
    // Rows in server order, with consecutive IDs.
    for (qint64 i = 0; i < appended; i += std::max<qint64>(appended / 7, 1)) {
        QCOMPARE(records[i + 1].id, 41 + i);
        QCOMPARE(records[i + 1].data1, "b" + QByteArray::number(i + 1));
    }
}

void TestCatalogueProtocol::failedRequestAppendsNothing_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("unwritableResponseFile");
    QTest::addColumn<QByteArray>("header"); // "Name: value"
    QTest::addColumn<QString>("reason");    // part of failureReason()
    // The failure case is read from status, fault, response file, header and body together; reason
    // must appear in failureReason().
    QTest::addColumn<QByteArray>("body");   // empty: 13 lines

    QTest::newRow("404") << 404 << int(Fault::None) << false << QByteArray() << u"404"_s
                         << QByteArray();
    QTest::newRow("500") << 500 << int(Fault::None) << false << QByteArray() << u"500"_s
                         << QByteArray();
    QTest::newRow("cut body") << 200 << int(Fault::CutBody) << false << QByteArray() << QString()
                              << QByteArray();
    QTest::newRow("reset") << 200 << int(Fault::Reset) << false << QByteArray() << QString()
                           << QByteArray();
    QTest::newRow("response file cannot be created")
        << 200 << int(Fault::None) << true << QByteArray() << QString() << QByteArray();
    // What a captive portal or a proxy's login answers in place of the servlet.
    QTest::newRow("login page") << 200 << int(Fault::None) << false
                                << QByteArray("Content-Type: text/html") << QStringLiteral("网页")
                                << QByteArray();
    QTest::newRow("login page, upper case, charset")
        << 200 << int(Fault::None) << false
        << QByteArray("Content-Type: TEXT/HTML ; charset=gb2312") << QStringLiteral("网页")
        << QByteArray();
    QTest::newRow("coded though not asked for")
        << 200 << int(Fault::None) << false << QByteArray("Content-Encoding: gzip")
        << QStringLiteral("gzip") << QByteArray();
    // 202 is a success status, yet the request must still fail.
    QTest::newRow("202 is no answer yet") << 202 << int(Fault::None) << false << QByteArray()
                                          << QStringLiteral("202") << QByteArray();
    // Together with trickleMs 300 and the low-speed limit set below, the trickle falls under 1000
    // bytes a second and must end as a timeout.
    QTest::newRow("a byte now and then") << 200 << int(Fault::Trickle) << false << QByteArray()
                                         << QStringLiteral("超时") << QByteArray();
    // Read on a thread of its own, as every big answer is.
    QTest::newRow("more lines than any answer")
        << 200 << int(Fault::None) << false << QByteArray() << QStringLiteral("超过 1400010 行")
        << QByteArray(1400011, '\n');
}

void TestCatalogueProtocol::failedRequestAppendsNothing() {
    QFETCH(int, status);
    QFETCH(int, fault);
    QFETCH(bool, unwritableResponseFile);
    QFETCH(QByteArray, header);
    QFETCH(QString, reason);
    QFETCH(QByteArray, body);

    seedParent();
    // A first answer that succeeds, whose lines must survive the failure.
    server_->enqueueResponse("/servlet/getcat?cat_id=77", TestResponse::ok(numberedLines(8)));
    // Eight category lines give one group, so the table holds the parent and one new record.
    protocol_->FetchCategory(1, "77", 40, "p");
    // Saved so the failed request can be shown to leave the earlier body lines in place.
    const QByteArrayList before = protocol_->bodyLines();
    const int recordsBefore = allRecords(*table_).size();
    QCOMPARE(recordsBefore, 2);

    TestResponse answer =
        TestResponse::withFault(Fault(fault), body.isEmpty() ? numberedLines(13) : body);
    answer.status = status;
    answer.trickleMs = 300;
    if (!header.isEmpty())
        answer = answer.withHeader(header.left(header.indexOf(':')),
                                   header.mid(header.indexOf(':') + 1).trimmed());
    server_->setResponse("/servlet/getcat?cat_id=77", answer);
    if (unwritableResponseFile)
        protocol_->setResponseFolder(dir_->filePath(QStringLiteral("missing/folder")));
    // The minute a catalogue request may crawl, made short.
    protocol_->httpClient().setLowSpeedLimit(1000, 1s);

    try {
        protocol_->FetchCategory(1, "77", 40, "p");
        QFAIL("the failed request was taken as an answer");
    } catch (const qvt::Error& error) {
        // Every failure here reaches the caller as the same ContentError text; only
        // failureReason() tells the causes apart.
        QCOMPARE(error.message(), Rc::ui(Rc::ContentError()));
    }
    QVERIFY2(protocol_->failureReason().contains(reason, Qt::CaseInsensitive),
             qPrintable(protocol_->failureReason()));
    // Exactly one status text per failure, the ContentError one.
    QCOMPARE(statusTexts_, QList<QByteArray>{Rc::ContentError()});
    QCOMPARE(allRecords(*table_).size(), recordsBefore);
    QCOMPARE(protocol_->bodyLines(), before);
    // A failed request must not leave the protocol busy, or the next request would be refused.
    QVERIFY(!protocol_->busy());
}

void TestCatalogueProtocol::stopEndsRunningRequestAsFailure() {
    seedParent();
    // NoAnswer keeps the server silent, so only StopNet can end the request. The connection fires
    // it as soon as the request arrives.
    server_->setResponse("/servlet/getcat?cat_id=77",
                         TestResponse::withFault(Fault::NoAnswer, numberedLines(13)));
    const auto stopper = connect(server_.get(), &TestHttpServer::requestReceived, this,
                                 [this] { protocol_->StopNet(); });

    QVERIFY_THROWS_EXCEPTION(qvt::Error, protocol_->FetchCategory(1, "77", 40, "p"));
    QCOMPARE(statusTexts_, QList<QByteArray>{Rc::ContentError()});
    QCOMPARE(allRecords(*table_).size(), 1);
    QVERIFY(!protocol_->busy());
    // Disconnected so the later request is not stopped too.
    disconnect(stopper);

    // Idle: stopping does nothing, and the next request goes through.
    protocol_->StopNet();
    server_->setResponse("/servlet/getcat?cat_id=77", TestResponse::ok(numberedLines(8)));
    protocol_->FetchCategory(1, "77", 40, "p");
    QCOMPARE(allRecords(*table_).size(), 2);
}

void TestCatalogueProtocol::secondRequestIsRefusedWhileBusy() {
    TestResponse slow = TestResponse::ok(numberedLines(8));
    // The delay keeps FetchRoots waiting while the requestReceived handler below makes a second
    // request.
    slow.delayMs = 300;
    server_->setResponse("/servlet/getroots", slow);
    bool refused = false;
    QString refusal;
    QList<QByteArray> statusDuringRefusal;
    QString urlDuringRefusal;
    connect(server_.get(), &TestHttpServer::requestReceived, this, [&] {
        try {
            // Made from inside the running request and expected to throw NetBusy.
            protocol_->RequestCatalogue("getcat?cat_id=9");
        } catch (const qvt::Error& error) {
            refused = true;
            refusal = error.message();
        }
        // Captured at the moment of refusal. A refused request must set no status text and must
        // leave the client's URL on the running request.
        statusDuringRefusal = statusTexts_;
        urlDuringRefusal = protocol_->httpClient().URL;
    });

    protocol_->FetchRoots();
    QVERIFY(refused);
    QCOMPARE(refusal, Rc::ui(Rc::NetBusy()));
    QVERIFY(statusDuringRefusal.isEmpty());
    QCOMPARE(urlDuringRefusal, server_->baseUrl() + QStringLiteral("/servlet/getroots"));
    // The running request was not disturbed.
    QCOMPARE(server_->requestCount(), 1);
    // Eight root lines give one record in the unseeded table.
    QCOMPARE(allRecords(*table_).size(), 1);
}

void TestCatalogueProtocol::requestsSideBySideKeepTheirAnswers() {
    // A second run of the program: its own table and servlet, the same cache folder.
    TestHttpServer otherServer;
    QVERIFY(otherServer.listen());
    CatalogueTable otherTable(dir_->filePath(QStringLiteral("other.cds")));
    otherTable.Open();
    auto otherRun = std::make_unique<CatalogueProtocol>(otherTable, settings_);
    CatalogueProtocol& other = *otherRun;
    other.setHostUrl(otherServer.baseUrl() + QStringLiteral("/servlet/"));
    // Both runs share one response folder, so each must use a file of its own.
    QCOMPARE(other.responseFolder(), protocol_->responseFolder());

    const QByteArray mine = numberedLines(8);
    const QByteArray theirs = QByteArray("other\r\n").repeated(20);
    TestResponse slow = TestResponse::ok(mine);
    slow.delayMs = 300;
    server_->setResponse("/servlet/getroots", slow);
    otherServer.setResponse("/servlet/getroots", TestResponse::ok(theirs));
    // The other run asks and reads its answer while this one still waits for its own.
    connect(server_.get(), &TestHttpServer::requestReceived, this,
            [&other] { other.RequestCatalogue("getroots"); });

    protocol_->RequestCatalogue("getroots");
    QCOMPARE(other.bodyLines(), splitResponseLines(theirs));
    QCOMPARE(protocol_->bodyLines(), splitResponseLines(mine));
    // A shorter answer written over a longer one is read alone, also after a failed request.
    otherServer.setResponse("/servlet/getroots", TestResponse::ok(numberedLines(3)));
    other.RequestCatalogue("getroots");
    QCOMPARE(other.bodyLines(), splitResponseLines(numberedLines(3)));
    // Queued once and cut short. The request after it gets the three-line answer again, which must
    // be read without any remains of the cut one.
    otherServer.enqueueResponse("/servlet/getroots",
                                TestResponse::withFault(Fault::CutBody, theirs.repeated(3)));
    QVERIFY_THROWS_EXCEPTION(qvt::Error, other.RequestCatalogue("getroots"));
    other.RequestCatalogue("getroots");
    QCOMPARE(other.bodyLines(), splitResponseLines(numberedLines(3)));

    // Each run's file goes with it.
    const QDir folder(protocol_->responseFolder());
    protocol_.reset();
    otherRun.reset();
    // Destroying both protocols removes every file they left in the shared folder.
    QCOMPARE(folder.entryList(QDir::Files), QStringList());
}

void TestCatalogueProtocol::proxyIsDroppedWhenSwitchedOff() {
    server_->setHandler([](const RecordedRequest&) { return TestResponse::ok(numberedLines(3)); });
    settings_.EnableProxy = true;
    settings_.Proxy = QStringLiteral("127.0.0.1");
    // The test server doubles as the proxy.
    settings_.ProxyPort = server_->port();
    // Only the proxy can reach this host.
    protocol_->setHostUrl(QStringLiteral("http://catalogue.invalid/servlet/"));
    protocol_->RequestCatalogue("getroots");
    // Through the proxy the target is the absolute URL, not just the path.
    QCOMPARE(server_->lastRequest().target,
             QByteArray("http://catalogue.invalid/servlet/getroots"));
    // The client keeps the port as text.
    QCOMPARE(protocol_->httpClient().ProxyPort, QString::number(server_->port()));

    settings_.EnableProxy = false;
    protocol_->setHostUrl(server_->baseUrl() + QStringLiteral("/servlet/"));
    protocol_->RequestCatalogue("getroots");
    // Without the proxy the target is only the path, so the request went straight to the server.
    QCOMPARE(server_->lastRequest().target, QByteArray("/servlet/getroots"));
    const THttpCli& http = protocol_->httpClient();
    // Switching the proxy off must clear all four proxy fields on the client, not just stop using
    // them.
    QVERIFY(http.Proxy.isEmpty() && http.ProxyPort.isEmpty() && http.ProxyUsername.isEmpty() &&
            http.ProxyPassword.isEmpty());
}

void TestCatalogueProtocol::emptyHostUrlTakesDefault() {
    protocol_->setHostUrl(QString());
    // Whatever answers at the default address (most likely nothing), the address is kept.
    try {
        // The outcome depends on the real network, so any error is ignored and only the stored
        // address is checked.
        protocol_->RequestCatalogue("getroots");
    } catch (const qvt::Error&) {
    }
    QCOMPARE(protocol_->hostUrl(), CatalogueProtocol::defaultBaseUrl());
    // The client URL is the base address followed directly by the servlet name.
    QCOMPARE(protocol_->httpClient().URL,
             CatalogueProtocol::defaultBaseUrl() + QStringLiteral("getroots"));
}

void TestCatalogueProtocol::servletOverHttps_data() {
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("movedFromHttp"); // qvthost.dat names the http address
    QTest::newRow("https") << true << false;
    QTest::newRow("http moved to https") << true << true;
    QTest::newRow("unknown authority") << false << false;
}

void TestCatalogueProtocol::servletOverHttps() {
    QFETCH(bool, trustCa);
    QFETCH(bool, movedFromHttp);
    TestCertificateAuthority ca;
    const TestCertificateAuthority::Issued issued = ca.issue("127.0.0.1");
    TestHttpServer tls;
    QVERIFY(tls.listenTls(issued.certificatePem, issued.keyPem));
    tls.setResponse("/servlet/getroots", TestResponse::ok(numberedLines(8)));
    const QString caFile = dir_->filePath(QStringLiteral("ca.pem"));
    QVERIFY(ca.writeCertificate(caFile));
    if (trustCa)
        settings_.CaFile = caFile;
    server_->setHandler([&tls](const RecordedRequest& request) {
        // The plain server redirects every path with 301 to the same path on the TLS server.
        return TestResponse::withStatus(301).withHeader("Location",
                                                        tls.baseUrl().toLatin1() + request.path);
    });
    const QString hostFile = dir_->filePath(QStringLiteral("qvthost.dat"));
    QVERIFY(writeFile(hostFile, (movedFromHttp ? server_->baseUrl() : tls.baseUrl()).toLatin1() +
                                    "/servlet/\r\n"));
    // The host file's first line picks the server, either the http one that redirects or the https
    // one directly.
    protocol_->readHostFile(hostFile);

    QString thrown;
    try {
        protocol_->FetchRoots();
    } catch (const qvt::Error& error) {
        thrown = error.message();
    }
    // Counts root records only.
    table_->setFilter("ParentName='0'");
    table_->setFiltered(true);
    if (trustCa) {
        QCOMPARE(thrown, QString());
        // Eight root lines give exactly one root record, fetched with exactly one request.
        QCOMPARE(table_->RecordCount(), 1);
        QCOMPARE(tls.requestCount("/servlet/getroots"), 1);
        return;
    }
    // The status bar and the reason name the certificate, not the proxy or the network.
    const QString prefix = Rc::ui(Rc::FailCertificateInvalid()).arg(QString());
    QCOMPARE(thrown, Rc::ui(Rc::ContentError()));
    const QString reason = protocol_->failureReason();
    QVERIFY2(reason.startsWith(prefix), qPrintable(reason));
    // The status sink gets the reason itself, converted to code-page bytes by
    // platform::fromUnicode.
    QCOMPARE(statusTexts_, QList<QByteArray>{platform::fromUnicode(reason)});
    QCOMPARE(table_->RecordCount(), 0);
    // With an unknown authority no request reaches the TLS server, and nothing is appended.
    QCOMPARE(tls.requestCount(), 0);
}

void TestCatalogueProtocol::hostFileFirstLine_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("baseUrl");

    const QString fallback = CatalogueProtocol::defaultBaseUrl();
    // Surrounding spaces are trimmed and only the first line is used.
    QTest::newRow("address") << QByteArray(" http://h:1/s/ \r\nsecond\r\n") << true
                             << QStringLiteral("http://h:1/s/");
    // A blank first line is the way to name the default server.
    QTest::newRow("blank first line") << QByteArray("\r\nhttp://h:1/s/\r\n") << true << fallback;
    // A first line of only whitespace counts as blank and gives the default.
    QTest::newRow("only blanks") << QByteArray("  \t") << true << fallback;
    // An empty file is unreadable. The error must name the file with native separators, and
    // baseUrl is then not checked.
    QTest::newRow("no line at all") << QByteArray() << false << QString();
}

void TestCatalogueProtocol::hostFileFirstLine() {
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    QFETCH(QString, baseUrl);
    const QString hostFile = dir_->filePath(QStringLiteral("qvthost.dat"));
    QFile file(hostFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    // Set first so the test shows that reading the host file replaces the address.
    protocol_->setHostUrl(QStringLiteral("http://before/"));
    try {
        protocol_->readHostFile(hostFile);
        QVERIFY(readable);
        QCOMPARE(protocol_->baseUrl(), baseUrl);
    } catch (const qvt::Error& failure) {
        QVERIFY2(!readable, qPrintable(failure.message()));
        QVERIFY(failure.message().contains(QDir::toNativeSeparators(hostFile)));
    }
}

int main(int argc, char** argv) {
    // Set before the application object exists, so code reading it at start-up sees code page 936.
    qputenv("QVT_CODEPAGE", "936");
    QCoreApplication app(argc, argv);
    TestCatalogueProtocol test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_catalogueprotocol.moc"
