/*
 * Drives CatalogueMirror walks against FakeServlet, reached either through a TestHttpServer or
 * through an answer source set on the protocol. The tests then read the resulting CatalogueTable
 * rows back as Record values. init builds a fresh temporary directory, server, table, protocol and
 * mirror for every test, and cleanup destroys them in reverse order. runToEnd starts one walk and
 * waits for its finished signal. requestedQueries turns the server's log into queries that compare
 * directly with FullWalk. The tests cover walk order, stopping and resuming, retry waits,
 * refreshes that keep download-list states, walk bounds, and offline answers.
 */
#include "catalogue/CatalogueBrowser.h"
#include "catalogue/CatalogueMirror.h"
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "catalogue/LocalSearch.h"
#include "platform/Error.h"
#include "settings/Settings.h"
#include "tests/support/GeneratedLibrary.h"
#include "tests/support/TestHttpServer.h"
#include "texts/Rc.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Field = CatalogueField;
using Outcome = CatalogueMirror::Outcome;
using namespace std::chrono_literals;

namespace {

// A servlet over a small tree:
//   r1 (kind 0): c1 (books), c2 (kind 1): c3 (books), c4 (kind 5, never fetched)
//   r2 (kind 0): c5 (books)
struct FakeServlet {
    // One category row as the servlet lists it. The tree comment above says kinds 0 to 2 are
    // opened; FullWalk shows getbook sent for the kind 2 categories and getcat for kinds 0 and 1.
    struct Category {
        QByteArray id, parent;
        int kind = 0;
    };
    // Children are emitted in list order, so this order fixes the order of FullWalk. A parent of
    // "0" marks a root.
    QList<Category> categories{{"r1", "0", 0},  {"c1", "r1", 2}, {"c2", "r1", 1}, {"c3", "c2", 2},
                               {"c4", "c2", 5}, {"r2", "0", 0},  {"c5", "r2", 2}};
    // Book counts per category ID. Categories missing here answer with no books, because value()
    // returns 0.
    QHash<QByteArray, int> books{{"c1", 3}, {"c3", 2}, {"c5", 1}};

    // The query is the text after the last '/', and catId is the text between the first '=' and
    // the next '&'. For example, "/servlet/getbook?cat_id=c1&row_from=1&row_to=9000" gives catId
    // "c1". For "getroots" there is no '=', so catId is the whole query, but it goes unused.
    TestResponse answer(const RecordedRequest& request) const {
        const QByteArray query = request.path.mid(request.path.lastIndexOf('/') + 1);
        const QByteArray catId = query.mid(query.indexOf('=') + 1).split('&').first();
        // Every answer opens with two header lines and closes with "END\r\n".
        QByteArray body = "head\r\ncount\r\n";
        if (query.startsWith("getbook")) {
            for (int n = 1; n <= books.value(catId); ++n)
                body += bookLines(catId, n);
        } else {
            // getroots lists the children of "0". Any other non-book query lists the children of
            // catId as five lines each: id, name, parent, kind, 0.
            const QByteArray parent = query == "getroots" ? QByteArray("0") : catId;
            for (const Category& c : categories) {
                if (c.parent == parent)
                    body += c.id + "\r\nname " + c.id + "\r\n" + c.parent + "\r\n" +
                            QByteArray::number(c.kind) + "\r\n0\r\n";
            }
        }
        // The status and body are wrapped as a TestResponse so the same answer can be preset with
        // setResponse or returned as a plain body by an answer source.
        return TestResponse::ok(body + "END\r\n");
    }

    // Builds a first-page address that depends only on the category and index, so a book keeps the
    // same Data4 across walks and refreshes.
    static QByteArray firstPage(const QByteArray& catId, int n) {
        return "http://pages/" + catId + '/' + QByteArray::number(n) + "/T00001_00.QVT";
    }
    // Builds seven lines per book: id, category, title, author, a fixed "20", first page, and n.
    // For catId "c1" and n 2, the id is "c1b2".
    static QByteArray bookLines(const QByteArray& catId, int n) {
        const QByteArray id = catId + 'b' + QByteArray::number(n);
        return id + "\r\n" + catId + "\r\ntitle " + id + "\r\nauthor\r\n20\r\n" +
               firstPage(catId, n) + "\r\n" + QByteArray::number(n) + "\r\n";
    }
};

// The expected depth-first order. It covers the roots, r1's children, c1's books, c2's children,
// c3's books, then r2's children and c5's books. c4 is never asked for.
const QByteArrayList FullWalk{"getroots",
                              "getcat?cat_id=r1",
                              "getbook?cat_id=c1&row_from=1&row_to=9000",
                              "getcat?cat_id=c2",
                              "getbook?cat_id=c3&row_from=1&row_to=9000",
                              "getcat?cat_id=r2",
                              "getbook?cat_id=c5&row_from=1&row_to=9000"};

// A snapshot of one table row. The defaulted == lets whole lists of rows be compared at once.
struct Record {
    qint32 id = 0;
    qint32 parentId = 0;
    QByteArray name, parentName, data1, data4, bookFlag;

    // The comparison covers every field, bookFlag included, so two snapshots are equal only when
    // states match too.
    bool operator==(const Record&) const = default;
};

// Clears any filter first, so every row is read in table order.
QList<Record> allRecords(CatalogueTable& table) {
    table.setFilter({});
    table.setFiltered(false);
    QList<Record> records;
    // Walks the current table order from First until Eof, so the list keeps the order in which
    // rows were stored.
    for (table.First(); !table.Eof(); table.Next())
        records.append({table.AsInteger(Field::ID), table.AsInteger(Field::ParentID),
                        table.AsString(Field::ItemName), table.AsString(Field::ParentName),
                        table.AsString(Field::Data1), table.AsString(Field::Data4),
                        table.AsString(Field::BookFlag)});
    // The returned list is a copy; later edits to the table do not change it.
    return records;
}

// Returns the first row with this first-page address. Category rows have an empty Data4, so the
// lookup is only meaningful for a book address.
std::optional<Record> byData4(const QList<Record>& records, const QByteArray& data4) {
    for (const Record& r : records)
        if (r.data4 == data4)
            return r;
    // Tests dereference the result directly, so they only look up addresses that were stored.
    return std::nullopt;
}

// Each book by its first-page address: its ID and state. Fails when a book hangs below a
// category that is not in the table.
QHash<QByteArray, std::pair<qint32, QByteArray>> booksOf(const QList<Record>& records) {
    // Collects every row ID first, so the parent check below also covers parents listed after
    // their books.
    QSet<qint32> ids;
    for (const Record& r : records)
        ids.insert(r.id);
    // Maps each first-page address to a pair of ID and BookFlag; a later row with the same address
    // overwrites the earlier one.
    QHash<QByteArray, std::pair<qint32, QByteArray>> books;
    for (const Record& r : records) {
        // Rows without Data4 are categories and are skipped.
        if (r.data4.isEmpty())
            continue;
        if (!ids.contains(r.parentId))
            qWarning("book %d hangs below the missing category %d", r.id, r.parentId);
        // An orphaned book is stored with its ID negated, so tests that require a positive ID or
        // compare whole maps catch it.
        books.insert(r.data4, {ids.contains(r.parentId) ? r.id : -r.id, r.bookFlag});
    }
    return books;
}

// Builds the same five-line category format as FakeServlet::answer, for handlers written inside a
// test.
QByteArray categoryLines(const QByteArray& id, const QByteArray& parent, int kind) {
    return id + "\r\nname " + id + "\r\n" + parent + "\r\n" + QByteArray::number(kind) +
           "\r\n0\r\n";
}

// Narrows the table to one ID, then edits, sets and posts the flag. The filter stays on
// afterwards; allRecords clears it.
void setBookFlag(CatalogueTable& table, qint32 id, const QByteArray& state) {
    table.setFilter("ID=" + QByteArray::number(id));
    table.setFiltered(true);
    table.Edit();
    table.SetField(Field::BookFlag, state);
    table.Post();
}

} // namespace

// QTest runs each private slot as a test case, calling init before it and cleanup after it.
class TestCatalogueMirror : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void walksDepthFirstAsDoubleClicksWould_data();
    void walksDepthFirstAsDoubleClicksWould();
    void walkBelowOneCategory();
    void stopsAnywhereAndResumes_data();
    void stopsAnywhereAndResumes();
    void stopWhileABigAnswerIsReadKeepsNoHalfCategory();
    void failedRequestIsTriedAgainAfterAWait_data();
    void failedRequestIsTriedAgainAfterAWait();
    void failureOutlastingTheTriesEndsTheWalk();
    void refreshKeepsTheDownloadList();
    void treeRefreshKeepsTheDownloadList();
    void interruptedRefreshLosesNoBook();
    void everyWalkEnds_data();
    void everyWalkEnds();
    void wholeGeneratedLibraryIsFoundByTheLocalSearch();
    void answersWithoutTheNetworkAreReadAsTheServers();
    void categoryThatCannotBeOpenedHidesNoOther();

private:
    // Lists what the server received, with the "/servlet/" prefix removed.
    QList<QByteArray> requestedQueries() const;
    // Starts a walk and blocks until it finishes. `from` selects the starting category ID, and
    // `message` receives the finished signal's text.
    Outcome runToEnd(std::optional<qint32> from = {}, bool refresh = false,
                     QString* message = nullptr);

    // Holds the table file and the cache directory; it is destroyed last.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TestHttpServer> server_;
    // The handler reads this member on every request, so a test may change categories or books
    // between walks.
    FakeServlet servlet_;
    std::unique_ptr<CatalogueTable> table_;
    // A single Settings instance is passed to every CatalogueProtocol in this file.
    Settings settings_;
    std::unique_ptr<CatalogueProtocol> protocol_;
    // Built on references to the table and protocol, so it must be destroyed before them.
    std::unique_ptr<CatalogueMirror> mirror_;
};

// Builds the whole stack anew, so no test sees another test's rows, requests or options.
void TestCatalogueMirror::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Points XDG_CACHE_HOME into the temporary directory, so any cache path derived from it lies
    // there.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir_->filePath(QStringLiteral("cache"))));
    // Resets the servlet, because tests change its books and categories.
    servlet_ = FakeServlet{};
    server_ = std::make_unique<TestHttpServer>();
    QVERIFY(server_->listen());
    // Captures this rather than a copy, so later edits to servlet_ shape the answers.
    server_->setHandler([this](const RecordedRequest& r) { return servlet_.answer(r); });
    table_ = std::make_unique<CatalogueTable>(dir_->filePath(QStringLiteral("qvtinfo.cds")));
    table_->Open();
    protocol_ = std::make_unique<CatalogueProtocol>(*table_, settings_);
    // Every query is appended to this base, which is why requestedQueries strips "/servlet/".
    protocol_->setHostUrl(server_->baseUrl() + QStringLiteral("/servlet/"));
    mirror_ = std::make_unique<CatalogueMirror>(*table_, *protocol_);
    // The first option is the pause between requests, as walksDepthFirstAsDoubleClicksWould
    // measures. The second is the number of tries, as failureOutlastingTheTriesEndsTheWalk counts.
    // The last is the factor the retry test's column comment calls the time scale.
    mirror_->setOptions({0ms, 5, 0ms, 0.001});
}

// Destroys the objects in the reverse of their construction order: mirror, protocol, table, then
// server, and the directory last so the table file is removed only after closing.
void TestCatalogueMirror::cleanup() {
    mirror_.reset();
    protocol_.reset();
    table_.reset();
    server_.reset();
    dir_.reset();
}

// The prefix is nine bytes, the same count failing.mid(9) drops below.
QList<QByteArray> TestCatalogueMirror::requestedQueries() const {
    QList<QByteArray> queries;
    for (const RecordedRequest& request : server_->requests())
        queries.append(request.path.mid(QByteArray("/servlet/").size()));
    return queries;
}

// The spy is attached before start so no finished emission is missed. The signal carries the
// outcome first and the message second.
Outcome TestCatalogueMirror::runToEnd(std::optional<qint32> from, bool refresh, QString* message) {
    QSignalSpy finished(mirror_.get(), &CatalogueMirror::finished);
    mirror_->start(from, refresh);
    // If the walk does not end within a minute, the function returns Failed, so the calling
    // comparison fails with the warning logged.
    if (!finished.wait(60000)) {
        qWarning("the walk did not end");
        return Outcome::Failed;
    }
    if (message)
        *message = finished.first().at(1).toString();
    return finished.first().first().value<Outcome>();
}

void TestCatalogueMirror::walksDepthFirstAsDoubleClicksWould_data() {
    // Each row runs the walk with a different pause between requests.
    QTest::addColumn<int>("pauseMs");
    QTest::newRow("no pause") << 0;
    QTest::newRow("pause") << 100;
}

void TestCatalogueMirror::walksDepthFirstAsDoubleClicksWould() {
    QFETCH(int, pauseMs);
    // The pause comes from the row; the factor is 1.0 instead of init's 0.001.
    mirror_->setOptions({std::chrono::milliseconds(pauseMs), 5, 0ms, 1.0});
    // Wraps each name so the test can tell that ParentName holds the displayed parent name rather
    // than the raw one.
    mirror_->setDisplayName([](const QByteArray& name) { return "<" + name + ">"; });
    QList<qint64> arrivals;
    QElapsedTimer clock;
    clock.start();
    connect(server_.get(), &TestHttpServer::requestReceived, this,
            [&] { arrivals.append(clock.elapsed()); });
    QSignalSpy fetched(mirror_.get(), &CatalogueMirror::childrenFetched);

    QCOMPARE(runToEnd(), Outcome::Completed);
    QCOMPARE(requestedQueries(), FullWalk);
    for (qsizetype i = 1; i < arrivals.size(); ++i)
        QVERIFY2(arrivals[i] - arrivals[i - 1] >= pauseMs,
                 qPrintable(QStringLiteral("request %1 after %2 ms")
                                .arg(i)
                                .arg(arrivals[i] - arrivals[i - 1])));
    // The roots, then each category of kind 0 to 2.
    QCOMPARE(fetched.size(), 7);
    // The first fetch is the roots', which is reported under parent 0.
    QCOMPARE(fetched.first().first().toInt(), 0);

    // The records a double-click makes: children under their parent's ID and shown name.
    const QList<Record> records = allRecords(*table_);
    // The table holds 2 roots, 5 categories below them, and 6 books (3 + 2 + 1).
    QCOMPARE(records.size(), 2 + 5 + 6);
    QHash<qint32, Record> byId;
    for (const Record& r : records)
        byId.insert(r.id, r);
    for (const Record& r : records) {
        if (r.parentId == 0) {
            // Roots keep the literal "0" as their parent name; the display name is not applied to
            // it.
            QCOMPARE(r.parentName, QByteArray("0"));
            continue;
        }
        QVERIFY(byId.contains(r.parentId));
        QCOMPARE(r.parentName, "<" + byId[r.parentId].name + ">");
        if (!r.data4.isEmpty())
            QCOMPARE(r.bookFlag, qvt::notListedMarker());
    }

    const MirrorProgress progress = mirror_->progress();
    // All 7 categories are known and done, and the 7 requests are the 7 queries of FullWalk.
    QCOMPARE(progress.categoriesDone, 7);
    QCOMPARE(progress.categoriesKnown, 7);
    QCOMPARE(progress.booksFound, 6);
    QCOMPARE(progress.requests, 7);

    // Everything is in the table now: a second walk asks for nothing.
    server_->clearRequests();
    // Runs the same walk again on the filled table.
    QCOMPARE(runToEnd(), Outcome::Completed);
    QCOMPARE(server_->requestCount(), 0);
    QCOMPARE(mirror_->progress().booksFound, 6);
}

void TestCatalogueMirror::walkBelowOneCategory() {
    QCOMPARE(runToEnd(), Outcome::Completed);
    const QList<Record> before = allRecords(*table_);
    // Finds c2's row by its server ID in Data1. Books keep ids such as "c1b1" there, so they
    // cannot match "c2".
    qint32 c2 = 0;
    for (const Record& r : before)
        if (r.data1 == "c2")
            c2 = r.id;

    // Refreshing one category asks for it and everything below it, nothing else.
    server_->clearRequests();
    // Refreshing from c2 asks only for c2 and c3's books. The kind 5 child c4 is still not
    // requested.
    QCOMPARE(runToEnd(c2, true), Outcome::Completed);
    QCOMPARE(requestedQueries(),
             (QList<QByteArray>{"getcat?cat_id=c2", "getbook?cat_id=c3&row_from=1&row_to=9000"}));
    // The refresh replaces rows without adding any.
    QCOMPARE(allRecords(*table_).size(), before.size());

    // A start that is no category fails, asking nothing.
    server_->clearRequests();
    QString message;
    // ID 99999 is in no row, so the walk fails before any request, with a fixed message naming the
    // ID.
    QCOMPARE(runToEnd(99999, false, &message), Outcome::Failed);
    QCOMPARE(message, QStringLiteral("本地书目中没有编号为 99999 的分类"));
    // The last row in table order is c5's book, which is not a category, so starting from it fails
    // too.
    const qint32 book = before.last().id;
    QCOMPARE(runToEnd(book, true, &message), Outcome::Failed);
    QVERIFY(message.contains(QString::number(book)));
    QCOMPARE(server_->requestCount(), 0);
}

void TestCatalogueMirror::stopsAnywhereAndResumes_data() {
    QTest::addColumn<bool>("duringRequest");
    QTest::addColumn<int>("asked");     // requests sent before the walk stopped
    QTest::addColumn<int>("completed"); // of which answered
    QTest::addColumn<int>("records");
    // During a request, 3 queries are sent and 2 answered; the table keeps 2 roots and r1's 2
    // children. During a pause, only getroots is sent, leaving the 2 roots.
    QTest::newRow("during a request") << true << 3 << 2 << 2 + 2;
    QTest::newRow("during a pause") << false << 1 << 1 << 2;
}

void TestCatalogueMirror::stopsAnywhereAndResumes() {
    QFETCH(bool, duringRequest);
    QFETCH(int, asked);
    QFETCH(int, completed);
    QFETCH(int, records);
    // A long pause: stopping must not wait for it. Saved after every category.
    mirror_->setOptions({duringRequest ? 0ms : 60s, 5, 1ms, 1.0});
    if (duringRequest) {
        // NoAnswer holds c1's book request open, so the stop lands while that request is pending.
        server_->setResponse("/servlet/getbook?cat_id=c1&row_from=1&row_to=9000",
                             TestResponse::withFault(TestResponse::Fault::NoAnswer, {}));
        connect(server_.get(), &TestHttpServer::requestReceived, this,
                [this](const QByteArray& path) {
                    // Stops as soon as c1's book request reaches the server.
                    if (path.contains("c1"))
                        mirror_->stop();
                });
    } else {
        connect(mirror_.get(), &CatalogueMirror::progressChanged, this,
                [this] { mirror_->stop(); });
    }
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runToEnd(), Outcome::Stopped);
    // Finishing within 10 s shows the stop waited neither for the pause nor for the unanswered
    // request.
    QVERIFY(clock.elapsed() < 10000);
    QVERIFY(!mirror_->running());
    QCOMPARE(requestedQueries(), FullWalk.first(asked));
    QCOMPARE(allRecords(*table_).size(), records);

    // What was fetched reached the file without the table being closed.
    CatalogueTable onDisk(table_->FileName());
    onDisk.Open();
    QCOMPARE(allRecords(onDisk).size(), records);

    // The next walk asks only for what the table lacks.
    server_->setResponse(
        "/servlet/getbook?cat_id=c1&row_from=1&row_to=9000",
        servlet_.answer({"GET", {}, "/servlet/getbook?cat_id=c1&row_from=1", {}, {}, 0}));
    server_->clearRequests();
    // Removes the stoppers from the first run.
    disconnect(server_.get(), nullptr, this, nullptr);
    disconnect(mirror_.get(), nullptr, this, nullptr);
    mirror_->setOptions({0ms, 5, 1ms, 1.0});
    // Categories found in the table cost nothing: no end is promised before this run's pace
    // is known.
    bool promisedEarly = false;
    // Records whether timeLeft was reported while this run had sent no request yet.
    connect(mirror_.get(), &CatalogueMirror::progressChanged, this,
            [&](const MirrorProgress& progress) {
                promisedEarly = promisedEarly ||
                                (server_->requestCount() == 0 && progress.timeLeft.has_value());
            });
    QCOMPARE(runToEnd(), Outcome::Completed);
    QVERIFY(!promisedEarly);
    // Queries answered before the stop are not asked again; the unanswered one is asked again.
    QCOMPARE(requestedQueries(), FullWalk.mid(completed));
    QCOMPARE(allRecords(*table_).size(), 2 + 5 + 6);
}

// A category big enough to be read on a thread of its own, the walk's loop going on meanwhile:
// a stop then keeps none of it, and the next walk stores it whole, as a walk never stopped does.
void TestCatalogueMirror::stopWhileABigAnswerIsReadKeepsNoHalfCategory() {
    // 20000 books in c1 make one answer large.
    constexpr int books = 20000;
    servlet_.books["c1"] = books;
    QCOMPARE(runToEnd(), Outcome::Completed);
    const QList<Record> whole = allRecords(*table_);
    // The count is 2 roots, 5 categories, 20000 books in c1, 2 in c3 and 1 in c5.
    QCOMPARE(whole.size(), 2 + 5 + books + 2 + 1);
    // c1 (ID 3) holds its books in the server's order, each field from its line.
    for (int n = 1; n <= books; ++n) {
        // Rows 0 to 3 are r1, r2, c1 and c2 with IDs 1 to 4. Book n of c1 sits at index 3 + n with
        // ID 4 + n; for example n = 1 is index 4, ID 5.
        const Record& book = whole[3 + n];
        const QByteArray id = "c1b" + QByteArray::number(n);
        QCOMPARE(book, (Record{4 + n, 3, "title " + id, "name c1", id,
                               FakeServlet::firstPage("c1", n), qvt::notListedMarker()}));
    }

    // A separate table, protocol and mirror, fed by an answer source instead of HTTP.
    CatalogueTable table(dir_->filePath(QStringLiteral("stopped.cds")));
    table.Open();
    CatalogueProtocol protocol(table, settings_);
    CatalogueMirror mirror(table, protocol);
    mirror.setOptions({0ms, 5, 0ms, 0.001});
    std::optional<bool> busyAtStop;
    // On the first c1 query, sets busyAtStop to false and queues a stop. Setting it first makes
    // the queueing happen only once.
    protocol.setAnswerSource([&](const QByteArray& query) {
        if (query.contains("c1") && !busyAtStop) {
            busyAtStop = false;
            // Taken by the first turn of an event loop: the one that waits for the reading.
            QMetaObject::invokeMethod(
                &mirror,
                [&] {
                    // Records whether the protocol was still reading c1's answer when the queued
                    // stop ran.
                    busyAtStop = protocol.busy();
                    mirror.stop();
                },
                Qt::QueuedConnection);
        }
        RecordedRequest request;
        request.path = "/servlet/" + query;
        return servlet_.answer(request).body;
    });
    const auto walk = [&mirror] {
        QSignalSpy finished(&mirror, &CatalogueMirror::finished);
        mirror.start({}, false);
        return finished.wait(60000) ? finished.first().first().value<Outcome>() : Outcome::Failed;
    };
    QCOMPARE(walk(), Outcome::Stopped);
    // true shows the stop arrived while the big answer was being read.
    QCOMPARE(busyAtStop, std::optional<bool>(true));
    QCOMPARE(protocol.failureReason(), Rc::ui(Rc::FailRequestAborted()));
    // Only the roots and r1's two children remain; none of c1's books are kept.
    QCOMPARE(allRecords(table), whole.first(4));
    QVERIFY(!protocol.busy());

    // The next walk completes and yields exactly the rows of the uninterrupted walk.
    QCOMPARE(walk(), Outcome::Completed);
    QCOMPARE(allRecords(table), whole);
}

void TestCatalogueMirror::failedRequestIsTriedAgainAfterAWait_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<qint64>("shortest"); // the first wait, before the time scale
    QTest::addColumn<qint64>("longest");

    // With status 500 and no header, the first wait falls between 500 and 1000 ms. A Retry-After
    // in seconds on 503 or 429 is taken exactly.
    QTest::newRow("500: backoff") << 500 << QByteArray() << qint64(500) << qint64(1000);
    QTest::newRow("503 Retry-After 7") << 503 << QByteArray("7") << qint64(7000) << qint64(7000);
    QTest::newRow("429 Retry-After 2") << 429 << QByteArray("2") << qint64(2000) << qint64(2000);
    // A Retry-After shorter than the backoff does not cut it.
    QTest::newRow("429 Retry-After as a date in the past")
        << 429 << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT") << qint64(500) << qint64(1000);
    // A 500 disregards Retry-After, and a header that cannot be read falls back to the backoff.
    QTest::newRow("500 ignores Retry-After")
        << 500 << QByteArray("7") << qint64(500) << qint64(1000);
    QTest::newRow("503 with an unreadable Retry-After: backoff")
        << 503 << QByteArray("soon") << qint64(500) << qint64(1000);
}

void TestCatalogueMirror::failedRequestIsTriedAgainAfterAWait() {
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(qint64, shortest);
    QFETCH(qint64, longest);

    const QByteArray failing = "/servlet/getbook?cat_id=c3&row_from=1&row_to=9000";
    TestResponse refusal = TestResponse::withStatus(status);
    if (!retryAfter.isEmpty())
        refusal = refusal.withHeader("Retry-After", retryAfter);
    // Two refusals are queued for c3's books; the third request gets the servlet's answer.
    server_->enqueueResponse(failing, refusal);
    server_->enqueueResponse(failing, refusal);
    QSignalSpy retries(mirror_.get(), &CatalogueMirror::retryScheduled);

    QCOMPARE(runToEnd(), Outcome::Completed);
    // c3's books are asked for three times: two refusals and one success.
    QCOMPARE(server_->requestCount(failing), 3);
    QCOMPARE(retries.size(), 2);
    // In each retry signal, at(1) is the try number and at(2) is the wait in milliseconds.
    const qint64 firstWait = retries[0].at(2).toLongLong();
    QVERIFY2(firstWait >= shortest && firstWait <= longest, qPrintable(QString::number(firstWait)));
    QCOMPARE(retries[0].at(1).toInt(), 1);
    QCOMPARE(retries[1].at(1).toInt(), 2);
    if (retryAfter.isEmpty())
        QVERIFY(retries[1].at(2).toLongLong() >= 1000); // the backoff grows
    QCOMPARE(allRecords(*table_).size(), 2 + 5 + 6);
}

void TestCatalogueMirror::failureOutlastingTheTriesEndsTheWalk() {
    // Three tries in all before the walk gives up.
    mirror_->setOptions({0ms, 3, 1ms, 0.001});
    const QByteArray failing = "/servlet/getbook?cat_id=c3&row_from=1&row_to=9000";
    // Every request for c3's books fails.
    server_->setResponse(failing, TestResponse::withStatus(500));

    QString message;
    QCOMPARE(runToEnd({}, false, &message), Outcome::Failed);
    QCOMPARE(message, Rc::ui(Rc::ContentError()));
    QCOMPARE(server_->requestCount(failing), 3);
    // The failing query is the last one sent, so r2 and c5 are never asked for.
    QCOMPARE(requestedQueries().last(), failing.mid(9));
    // What came before stays, in memory and in the file.
    const qsizetype kept = allRecords(*table_).size();
    // 2 roots, 4 categories (c1 to c4) and c1's 3 books remain: 9 rows.
    QCOMPARE(kept, 2 + 4 + 3);
    CatalogueTable onDisk(table_->FileName());
    onDisk.Open();
    QCOMPARE(allRecords(onDisk).size(), kept);

    // Once the server is well again, the next walk starts at the failed category.
    server_->setResponse(failing, servlet_.answer({"GET", {}, failing, {}, {}, 0}));
    server_->clearRequests();
    QCOMPARE(runToEnd(), Outcome::Completed);
    // The next walk resumes at c3's books, then r2 and c5.
    QCOMPARE(requestedQueries(), FullWalk.mid(4));
}

// A refreshing walk fetches every category again, yet the books in the download list keep
// their state, also two levels down and when the server has dropped the book; nothing is left
// twice in the table.
void TestCatalogueMirror::refreshKeepsTheDownloadList() {
    QCOMPARE(runToEnd(), Outcome::Completed);
    const QList<Record> before = allRecords(*table_);
    const QByteArray deepBook = FakeServlet::firstPage("c3", 1);
    const QByteArray nearBook = FakeServlet::firstPage("c1", 2);
    const QByteArray droppedBook = FakeServlet::firstPage("c1", 3);
    // Flags three books: one two levels down in c3, and c1's second and third.
    const QHash<QByteArray, QByteArray> states{{deepBook, Rc::StateList()},
                                               {nearBook, Rc::StateCompleted()},
                                               {droppedBook, Rc::StateUncompleted()}};
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        setBookFlag(*table_, byData4(before, it.key())->id, it.value());
    // The server no longer lists c1's third book.
    servlet_.books["c1"] = 2;

    // A refresh whose first request keeps failing changes nothing.
    mirror_->setOptions({0ms, 1, 0ms, 0.001});
    server_->setResponse("/servlet/getcat?cat_id=r1", TestResponse::withStatus(500));
    // The refresh fails, and the row count is unchanged.
    QCOMPARE(runToEnd({}, true), Outcome::Failed);
    QCOMPARE(allRecords(*table_).size(), before.size());

    server_->setResponse("/servlet/getcat?cat_id=r1",
                         servlet_.answer({"GET", {}, "/servlet/getcat?cat_id=r1", {}, {}, 0}));
    server_->clearRequests();
    QSignalSpy replaced(mirror_.get(), &CatalogueMirror::bookReplaced);
    QCOMPARE(runToEnd({}, true), Outcome::Completed);
    // A refresh reuses the stored roots, so getroots is not sent.
    QCOMPARE(requestedQueries(), FullWalk.mid(1)); // the roots are kept

    const QList<Record> after = allRecords(*table_);
    QSet<qint32> ids;
    QSet<QByteArray> addresses;
    for (const Record& r : after) {
        ids.insert(r.id);
        // No first-page address appears in more than one row.
        QVERIFY2(r.data4.isEmpty() || !addresses.contains(r.data4), r.data4.constData());
        addresses.insert(r.data4);
    }
    // The dropped book stays, in the list, below a category that is gone; nothing else hangs
    // below a missing category.
    QCOMPARE(after.size(), before.size());
    for (const Record& r : after)
        QVERIFY2(r.parentId == 0 || ids.contains(r.parentId) || r.data4 == droppedBook,
                 r.name.constData());
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        QCOMPARE(byData4(after, it.key())->bookFlag, it.value());
    // The dropped book keeps its old ID.
    QCOMPARE(byData4(after, droppedBook)->id, byData4(before, droppedBook)->id);

    // Two replacements are reported, each from an ID no longer in the table to one that is.
    QCOMPARE(replaced.size(), 2);
    for (const QList<QVariant>& signal : replaced) {
        QVERIFY(!ids.contains(signal.at(0).toInt()));
        QVERIFY(ids.contains(signal.at(1).toInt()));
    }
}

// The tree's refresh renews one category as the mirror's does: listed books keep their entries
// and states, what lies below a re-listed category stays, a failed refresh changes nothing.
void TestCatalogueMirror::treeRefreshKeepsTheDownloadList() {
    QCOMPARE(runToEnd(), Outcome::Completed);
    // Finds a category row by server ID, taking only rows without Data4. Returns 0 when none
    // matches.
    const auto idOf = [this](const QByteArray& catId) {
        for (const Record& r : allRecords(*table_))
            if (r.data1 == catId && r.data4.isEmpty())
                return r.id;
        return 0;
    };
    QList<Record> records = allRecords(*table_);
    const QByteArray kept = FakeServlet::firstPage("c1", 1);
    const QByteArray dropped = FakeServlet::firstPage("c1", 3);
    const QByteArray deep = FakeServlet::firstPage("c3", 1);
    setBookFlag(*table_, byData4(records, kept)->id, Rc::StateCompleted());
    setBookFlag(*table_, byData4(records, dropped)->id, Rc::StateList());
    setBookFlag(*table_, byData4(records, deep)->id, Rc::StateList());
    records = allRecords(*table_);
    // The snapshot of books the refreshes must preserve.
    const auto books = booksOf(records);
    CatalogueBrowser browser(*table_, *protocol_);
    QList<std::pair<qint32, qint32>> replaced;
    // Collects each old-to-new ID move the refresher reports.
    browser.refresher().setBookReplaced([&replaced](qint32 oldId, qint32 newId) {
        replaced.append({oldId, newId});
    });

    // A refresh whose request fails changes nothing.
    const QByteArray c1Books = "/servlet/getbook?cat_id=c1&row_from=1&row_to=9000";
    server_->setResponse(c1Books, TestResponse::withStatus(500));
    // A refresh whose request gets a 500 throws qvt::Error, and books and row count stay as they
    // were.
    QVERIFY_THROWS_EXCEPTION(qvt::Error, browser.open(idOf("c1"), "name c1", true));
    QCOMPARE(booksOf(allRecords(*table_)), books);
    QCOMPARE(allRecords(*table_).size(), records.size());

    // A category of categories: the re-listed ones take over what lay below the old ones.
    server_->clearRequests();
    // Refreshing r1 sends only getcat for r1 and returns its 2 children.
    const CatalogueBrowser::Opened opened = browser.open(idOf("r1"), "name r1", true);
    QCOMPARE(requestedQueries(), QList<QByteArray>{"getcat?cat_id=r1"});
    QCOMPARE(opened.children.size(), 2);
    QCOMPARE(booksOf(allRecords(*table_)), books);
    QCOMPARE(allRecords(*table_).size(), records.size());
    // The new c2 row still has c3 and c4 below it.
    QCOMPARE(browser.children(idOf("c2")).size(), 2);
    // No book category was refreshed, so no book moved.
    QVERIFY(replaced.isEmpty());

    // A book category: listed books move to their new records, a dropped one stays listed.
    servlet_.books["c1"] = 2;
    // c1 is now answered with 2 books.
    server_->setResponse(c1Books, servlet_.answer({"GET", {}, c1Books, {}, {}, 0}));
    browser.open(idOf("c1"), "name c1", true);
    const QList<Record> after = allRecords(*table_);
    const auto renewed = booksOf(after);
    QCOMPARE(renewed.size(), books.size());
    for (auto it = books.cbegin(); it != books.cend(); ++it) {
        // Every book keeps its state and sits below an existing category, shown by its positive
        // ID.
        QVERIFY2(renewed.value(it.key()).first > 0, it.key().constData());
        QCOMPARE(renewed.value(it.key()).second, it.value().second);
    }
    // Only the flagged book that the server still lists is moved to a new record.
    QCOMPARE(replaced.size(), 1);
    QCOMPARE(replaced.first(), std::make_pair(books.value(kept).first, renewed.value(kept).first));
    // The dropped book and c3's book keep their IDs.
    QCOMPARE(renewed.value(dropped).first, books.value(dropped).first);
    QCOMPARE(renewed.value(deep).first, books.value(deep).first);
}

// Stopped after any category, a refreshing walk leaves every book of the catalogue in it, below
// a category that is there.
void TestCatalogueMirror::interruptedRefreshLosesNoBook() {
    QCOMPARE(runToEnd(), Outcome::Completed);
    const auto books = booksOf(allRecords(*table_));
    QCOMPARE(books.size(), 6);
    // The refresh is stopped after 1 to 7 progress reports in turn; each pass starts on the table
    // the previous one left.
    for (int stopAfter = 1; stopAfter <= 7; ++stopAfter) {
        int steps = 0;
        const auto stopper = connect(mirror_.get(), &CatalogueMirror::progressChanged, this,
                                     [this, &steps, stopAfter] {
                                         if (++steps == stopAfter)
                                             mirror_->stop();
                                     });
        const Outcome outcome = runToEnd({}, true);
        disconnect(stopper);
        // A late stop may come after the walk has already completed.
        QVERIFY(outcome == Outcome::Stopped || outcome == Outcome::Completed);
        const auto now = booksOf(allRecords(*table_));
        // The same 6 addresses remain, each with a positive ID.
        QCOMPARE(now.keys().size(), books.size());
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            QVERIFY2(books.contains(it.key()) && it.value().first > 0, it.key().constData());
    }
}

void TestCatalogueMirror::everyWalkEnds_data() {
    QTest::addColumn<QString>("tree");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("requests");

    // "self": getroots, getcat r1 (which lists r1 itself and c1), then c1's books: 3 requests.
    QTest::newRow("a category lists itself") << QStringLiteral("self") << true << QString() << 3;
    // "parent": getroots, getcat r1 listing c2, getcat c2 listing r1 again and c3, then c3's
    // books: 4 requests.
    QTest::newRow("a category lists its parent")
        << QStringLiteral("parent") << true << QString() << 4;
    // "deep": each getcat adds one level, so the depth bound of 6 ends the walk after getroots and
    // 6 getcats.
    QTest::newRow("made up as it is walked, downwards")
        << QStringLiteral("deep") << false << QStringLiteral("超过 6 层") << 1 + 6;
    // "wide": each getcat adds ten children. Known categories grow 1, 11, 21, 31, so the bound of
    // 30 is passed after getroots and 3 getcats.
    QTest::newRow("made up as it is walked, sideways")
        << QStringLiteral("wide") << false << QStringLiteral("超过 30 个分类") << 1 + 3;
}

// However the servlet makes its tree up, the walk ends: a category met again is not walked
// again, and a walk that passes its bounds ends with what arrived kept; a refreshing walk too.
void TestCatalogueMirror::everyWalkEnds() {
    QFETCH(QString, tree);
    QFETCH(bool, completes);
    QFETCH(QString, message);
    QFETCH(int, requests);

    // Replaces the servlet. getroots always lists r1 with kind 1, and every book query returns one
    // book.
    server_->setHandler([tree](const RecordedRequest& request) {
        const QByteArray query = request.path.mid(request.path.lastIndexOf('/') + 1);
        const QByteArray catId = query.mid(query.indexOf('=') + 1).split('&').first();
        QByteArray body = "head\r\ncount\r\n";
        if (query == "getroots") {
            body += categoryLines("r1", "0", 1);
        } else if (query.startsWith("getbook")) {
            body += FakeServlet::bookLines(catId, 1);
        } else if (tree == u"self") {
            body += categoryLines("r1", "r1", 1) + categoryLines("c1", "r1", 2);
        } else if (tree == u"parent") {
            body += catId == "r1" ? categoryLines("c2", "r1", 1)
                                  : categoryLines("r1", "c2", 1) + categoryLines("c3", "c2", 2);
        } else if (tree == u"deep") {
            // Each answer lists a single child named after catId plus 'd'.
            body += categoryLines(catId + 'd', catId, 1);
        } else {
            // Ten children per category, named catId followed by a digit.
            for (int n = 0; n < 10; ++n)
                body += categoryLines(catId + QByteArray::number(n), catId, 1);
        }
        return TestResponse::ok(body + "END\r\n");
    });
    CatalogueMirror::Options options{0ms, 5, 0ms, 0.001};
    // Bounds of 6 levels and 30 categories.
    options.maxDepth = 6;
    options.maxCategories = 30;
    mirror_->setOptions(options);

    // A second pass refreshes; the stored roots spare getroots.
    for (const bool refresh : {false, true}) {
        server_->clearRequests();
        QString ended;
        QCOMPARE(runToEnd({}, refresh, &ended), completes ? Outcome::Completed : Outcome::Failed);
        QVERIFY2(ended.contains(message), qPrintable(ended));
        QCOMPARE(server_->requestCount(), requests - (refresh ? 1 : 0)); // the roots are kept
        // Nothing fetched is lost; a bounded walk asks no more when walked again.
        QVERIFY(table_->HighestId() > 1);
    }
}

// Through the demo server's own answers: a generated library with a list of more than 9000
// books, mirrored whole; every book arrives once and the local search finds it.
void TestCatalogueMirror::wholeGeneratedLibraryIsFoundByTheLocalSearch() {
    // 40000 books, more than the 9000 rows each book query asks for at once.
    constexpr int books = 40000;
    GeneratedLibrary library(dir_->filePath(QStringLiteral("library")), books);
    QVERIFY2(library.error().isEmpty(), qPrintable(library.error()));
    QVERIFY(library.server().listen(QHostAddress::LocalHost));
    // The generated library's server uses its own path prefix.
    protocol_->setHostUrl(
        QStringLiteral("http://127.0.0.1:%1/qvtlogin/servlet/").arg(library.server().serverPort()));

    QCOMPARE(runToEnd(), Outcome::Completed);
    QCOMPARE(mirror_->progress().booksFound, books);
    QCOMPARE(mirror_->progress().categoriesDone, library.summary().categories);

    // Each book of books.tsv is in the table once, by the server's identifier.
    const QList<QByteArrayList> listed = library.books();
    QCOMPARE(listed.size(), books);
    // Rows with a Data3 value are counted; there must be exactly as many as books.
    table_->setFilter("Data3 <> ''");
    table_->setFiltered(true);
    QCOMPARE(table_->RecordCount(), books);
    QSet<QByteArray> stored;
    for (table_->First(); !table_->Eof(); table_->Next())
        stored.insert(table_->AsString(Field::Data1));
    QCOMPARE(stored.size(), books);
    for (const QByteArrayList& fields : listed)
        QVERIFY2(stored.contains(fields[0]), fields[0].constData());

    // The local search finds books by title and author, in any category.
    auto gbk = QStringEncoder("GBK");
    LocalSearch search(*table_);
    // Samples every 997th book; odd indexes use PrefixMatch and even ones MatchAnywhere.
    for (qsizetype i = 0; i < listed.size(); i += 997) {
        const QByteArray title = gbk.encode(QString::fromUtf8(listed[i][2]));
        const QByteArray author = gbk.encode(QString::fromUtf8(listed[i][3]));
        QVERIFY(search.select(title, author,
                              i % 2 ? LocalSearch::PrefixMatch : LocalSearch::MatchAnywhere));
        bool found = false;
        // Scans the selection for the book's server ID.
        for (table_->First(); !table_->Eof() && !found; table_->Next())
            found = table_->AsString(Field::Data1) == listed[i][0];
        // Ends this search before the next select.
        search.finish();
        QVERIFY2(found, listed[i][0].constData());
    }
}

void TestCatalogueMirror::answersWithoutTheNetworkAreReadAsTheServers() {
    QCOMPARE(runToEnd(), Outcome::Completed);
    const QList<Record> served = allRecords(*table_);

    for (const bool failing : {false, true}) {
        CatalogueTable table(dir_->filePath(QStringLiteral("offline%1.cds").arg(failing)));
        table.Open();
        CatalogueProtocol protocol(table, settings_);
        QList<QByteArray> queries;
        // The answer source replaces the network and receives queries without the "/servlet/"
        // prefix.
        protocol.setAnswerSource([&](const QByteArray& query) {
            queries.append(query);
            // Throwing counts as a failed request.
            if (failing)
                throw qvt::Error(QStringLiteral("refused"));
            RecordedRequest request;
            request.path = "/servlet/" + query;
            return servlet_.answer(request).body;
        });
        CatalogueMirror mirror(table, protocol);
        // Two tries, so a failing source sees getroots twice.
        mirror.setOptions({0ms, 2, 0ms, 0.001});
        QSignalSpy finished(&mirror, &CatalogueMirror::finished);
        mirror.start({}, false);
        QVERIFY(finished.wait(60000));
        const auto outcome = finished.first().first().value<Outcome>();
        if (!failing) {
            QCOMPARE(outcome, Outcome::Completed);
            QCOMPARE(queries, FullWalk);
            // Answers from the source produce the same rows as the HTTP walk.
            QCOMPARE(allRecords(table), served);
        } else {
            // A source that throws is a failing server: tried again, then the walk ends.
            QCOMPARE(outcome, Outcome::Failed);
            QCOMPARE(queries, (QList<QByteArray>{"getroots", "getroots"}));
            // The thrown message becomes the failure reason.
            QCOMPARE(protocol.failureReason(), QStringLiteral("refused"));
        }
    }
    // Only the first walk used HTTP.
    QCOMPARE(server_->requestCount(), FullWalk.size());
}

void TestCatalogueMirror::categoryThatCannotBeOpenedHidesNoOther() {
    // Below r1, a category of a kind no request opens, under the cat_id of the root r2.
    servlet_.categories.append({"r2", "r1", 5});
    QCOMPARE(runToEnd(), Outcome::Completed);
    // The real root r2 is still walked; FullWalk is unchanged.
    QCOMPARE(requestedQueries(), FullWalk);
}

int main(int argc, char** argv) {
    // The code page is set before the application and tests start;
    // wholeGeneratedLibraryIsFoundByTheLocalSearch relies on it.
    qputenv("QVT_CODEPAGE", "936");
    // Provides the event loop that the signal waits spin.
    QCoreApplication app(argc, argv);
    TestCatalogueMirror test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_cataloguemirror.moc"
