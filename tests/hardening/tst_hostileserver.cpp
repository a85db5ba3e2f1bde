/*
 * Runs the catalogue protocol and the single-book download engine against a local TestHttpServer
 * that sends huge, malformed or credential-demanding answers. init() builds a temporary tree whose
 * server/ folder is served under /books/, plus fresh Settings, an EventLog that collects the
 * engine's state events, a FakeRetryClock for retry timers and a MessageRecorder that catches
 * message boxes. makeEngine() wires the engine to them. The tests check that root answers keep to
 * the size and field-width rules and leave the table usable. They check that a bad book count ends
 * the job with dlError and set message boxes, and that a proxy refusing credentials fails at once
 * or spends a bounded retry budget and then goes quiet.
 */
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "download/FolderNamePrompt.h"
#include "download/TSingleDownload.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "settings/Settings.h"
#include "tests/support/FakeRetryClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/ServedBooks.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "texts/Rc.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Field = CatalogueField;

namespace {

// The event handler records the wParam of every WM_DLSTATE event in arrival order. It reports both
// WM_DLSTATE and WM_DLPROGRESS as handled, and passes all other events to QObject.
class EventLog final : public QObject {
public:
    QList<quintptr> states;

    bool event(QEvent* event) override {
        if (event->type() == WM_DLSTATE)
            states << static_cast<TDownloadEvent*>(event)->wParam();
        return event->type() == WM_DLSTATE || event->type() == WM_DLPROGRESS ||
               QObject::event(event);
    }
    // A job counts as ended once either dlCompleted or dlError has arrived.
    bool ended() const { return states.contains(dlCompleted) || states.contains(dlError); }
};

QByteArray garbage(qsizetype size) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator random(20261213);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

QByteArray pageBody(int page) {
    // A page is "page " plus its number repeated 300 + page times; page 2 is "page " + 302 × "2" =
    // 307 bytes.
    return QByteArray("page ") + QByteArray::number(page).repeated(300 + page);
}

// Over 10 lines, so the engine trusts it without asking the server.
QByteArray bookInfo(int textPages) {
    QByteArray info = "text_number=" + QByteArray::number(textPages) + "\r\n";
    for (int i = 0; i < 10; ++i)
        info += "remark_" + QByteArray::number(i) + "=x\r\n";
    return info;
}

} // namespace

class TestHostileServer : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void catalogueAnswerNeverExceedsTheRules_data();
    void catalogueAnswerNeverExceedsTheRules();
    void hostileBookInfo_data();
    void hostileBookInfo();
    void proxyDemandingCredentials_data();
    void proxyDemandingCredentials();

private:
    // The engine is expected to store the book titled "book" in dest/book/.
    QString bookFolder() const { return dest_ + QStringLiteral("book/"); }
    QString firstAddress() const {
        return server_->baseUrl() + QStringLiteral("/books/book/T00001_00.QVT");
    }
    void serveBook(int textPages);
    std::unique_ptr<TSingleDownload> makeEngine();

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TestHttpServer> server_;
    QString dest_;
    QString serverBook_;
    Settings settings_;
    std::unique_ptr<EventLog> log_;
    std::unique_ptr<FakeRetryClock> clock_;
    std::unique_ptr<MessageRecorder> boxes_;
};

void TestHostileServer::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    const QDir root(dir_->path());
    QVERIFY(root.mkpath(QStringLiteral("dest")) && root.mkpath(QStringLiteral("server/book")));
    // The cache home is set in this process before any engine exists, so the engine's cache lands
    // in the temporary tree.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath(QStringLiteral("cache"))));
    dest_ = root.filePath(QStringLiteral("dest")) + QLatin1Char('/');
    serverBook_ = root.filePath(QStringLiteral("server/book")) + QLatin1Char('/');
    server_ = std::make_unique<TestHttpServer>();
    QVERIFY(server_->listen());
    // Files under server/ answer paths under /books/, so serverBook_ is served as /books/book/.
    server_->serveFolder(root.filePath(QStringLiteral("server")), "/books/");
    settings_ = Settings{};
    settings_.DestDIR = dest_;
    // HttpNum and ReconnectNum set the bounds of the proxy test's request count: more than 8 and
    // fewer than 12.
    settings_.HttpNum = 4;
    settings_.ReconnectNum = 8;
    log_ = std::make_unique<EventLog>();
    clock_ = std::make_unique<FakeRetryClock>(0.001);
    boxes_ = std::make_unique<MessageRecorder>();
}

void TestHostileServer::cleanup() {
    // The server is torn down before the directory it serves from is removed.
    boxes_.reset();
    log_.reset();
    clock_.reset();
    server_.reset();
    dir_.reset();
}

void TestHostileServer::serveBook(int textPages) {
    QVERIFY(writeFile(serverBook_ + QStringLiteral("bookinfo.txt"), bookInfo(textPages)));
    for (int page = 1; page <= textPages; ++page)
        QVERIFY(writeFile(serverBook_ + pageName(page), pageBody(page)));
}

// A 500 ms stall timeout makes a stalled transfer fail fast. Taking retry timers from the fake
// clock lets the proxy test check that no retry is still pending.
std::unique_ptr<TSingleDownload> TestHostileServer::makeEngine() {
    auto engine = std::make_unique<TSingleDownload>(settings_, log_.get(), nullptr);
    engine->setStallTimeout(std::chrono::milliseconds(500));
    engine->setRetryTimer(clock_->makeTimer());
    return engine;
}

void TestHostileServer::catalogueAnswerNeverExceedsTheRules_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("records"); // -1: whatever the line rules give

    const QByteArray huge(50 * 1024 * 1024, 'x');
    QTest::newRow("binary garbage") << garbage(256 * 1024) << true << -1;
    // A single line gives (1 − 3) rounded to no record. The item-name row has 8 lines, which gives
    // (8 − 3) / 5 = 1 record, with its name cut to the field width.
    QTest::newRow("50 MB single line") << huge << true << 0;
    QTest::newRow("50 MB item name") << "h\r\nh\r\n101\r\n" + huge + "\r\n-\r\n0\r\n-\r\nend\r\n"
                                     << true << 1;
    // Answers over 64 MB, and the 8 Mi-line answer, must throw and add nothing.
    QTest::newRow("over 64 MB") << QByteArray(65 * 1024 * 1024, '\n') << false << 0;
    // Millions of lines would cost gigabytes as lines before a single record is made.
    QTest::newRow("8 million empty lines") << QByteArray(8 * 1024 * 1024, '\r') << false << 0;
}

void TestHostileServer::catalogueAnswerNeverExceedsTheRules() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, accepted);
    QFETCH(int, records);
    CatalogueTable table(dir_->filePath(QStringLiteral("qvtinfo.cds")));
    table.Open();
    CatalogueProtocol protocol(table, settings_);
    protocol.setHostUrl(server_->baseUrl() + QStringLiteral("/servlet/"));
    server_->enqueueResponse("/servlet/getroots", TestResponse::ok(answer));

    if (accepted) {
        protocol.FetchRoots();
        // Three lines of header, then five per root.
        const qsizetype lines = splitResponseLines(answer).size();
        // The expected count comes from the same line splitting the test shares, so it holds even
        // for random bytes.
        QCOMPARE(table.RecordCount(), lines >= 3 ? int((lines - 3) / 5) : 0);
        if (records >= 0)
            QCOMPARE(table.RecordCount(), records);
    } else {
        QVERIFY_THROWS_EXCEPTION(qvt::Error, protocol.FetchRoots());
        QCOMPARE(table.RecordCount(), 0);
    }
    // Whatever the input, no stored string may exceed its field's width.
    for (table.First(); !table.Eof(); table.Next()) {
        for (const Field field : {Field::ItemName, Field::ParentName, Field::Data1, Field::Flag})
            QVERIFY(table.AsString(field).size() <= CatalogueTable::FieldWidth(field));
    }
    // Only the 50 MB item-name row has records == 1. Its name must be exactly FieldWidth 'x's, and
    // Data1 must be "101".
    if (records == 1) {
        table.First();
        QCOMPARE(table.AsString(Field::ItemName),
                 QByteArray(CatalogueTable::FieldWidth(Field::ItemName), 'x'));
        QCOMPARE(table.AsString(Field::Data1), QByteArray("101"));
    }

    // The protocol and the table stay usable.
    const int before = table.RecordCount();
    // A normal 8-line answer must add exactly one root, "root", placed last, and the count must
    // survive Close and Open.
    server_->enqueueResponse("/servlet/getroots",
                             TestResponse::ok("h\r\nh\r\n7\r\nroot\r\n-\r\n0\r\n-\r\nend\r\n"));
    protocol.FetchRoots();
    QCOMPARE(table.RecordCount(), before + 1);
    table.Last();
    QCOMPARE(table.AsString(Field::ItemName), QByteArray("root"));
    table.Close();
    table.Open();
    QCOMPARE(table.RecordCount(), before + 1);
}

void TestHostileServer::hostileBookInfo_data() {
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QString>("firstBox"); // its beginning
    QTest::addColumn<int>("boxes");
    // When stored is true, bookinfo.txt is left in the book folder.
    QTest::addColumn<bool>("stored");

    const QString badCount = Rc::ui(Rc::SDLErrorBookInfo());
    // No count at all: not a book's information, neither kept nor passed off as a book of zero
    // pages.
    const QString notBookInfo = Rc::ui(Rc::SDLErrorCreateList()) + QLatin1Char('\n');
    // With no readable count, two boxes are shown and nothing is kept. Counts outside the int
    // range show the bad-count box first, make three boxes and keep bookinfo.txt.
    QTest::newRow("zero bytes") << QByteArray() << notBookInfo << 2 << false;
    QTest::newRow("2^31 pages") << QByteArray("text_number=2147483648\n") << badCount << 3 << true;
    QTest::newRow("2^32 + 1 pages")
        << QByteArray("text_number=4294967297\n") << badCount << 3 << true;
    QTest::newRow("below -2^31") << QByteArray("text_number=-2147483649\n") << badCount << 3
                                 << true;
    QTest::newRow("not a number") << QByteArray("text_number=\xb6\xfe\xca\xae\n") << notBookInfo
                                  << 2 << false;
    QTest::newRow("binary garbage") << garbage(4096) << notBookInfo << 2 << false;
}

void TestHostileServer::hostileBookInfo() {
    QFETCH(QByteArray, served);
    QFETCH(QString, firstBox);
    QFETCH(int, boxes);
    QFETCH(bool, stored);
    // Only bookinfo.txt is served, and with these bytes; the test puts no pages on the server.
    server_->setResponse("/books/book/bookinfo.txt", TestResponse::ok(served));

    auto engine = makeEngine();
    // StartDownload throws at once, but dlError arrives as a posted event, so the check on the
    // states waits for it.
    QVERIFY_THROWS_EXCEPTION(qvt::Error,
                             engine->StartDownload(firstAddress(), QStringLiteral("book")));
    QCOMPARE(boxes_->messages.size(), boxes);
    QVERIFY2(boxes_->texts().first().startsWith(firstBox), qPrintable(boxes_->texts().first()));
    QTRY_COMPARE(log_->states, QList<quintptr>{dlError});
    QVERIFY(engine->WaitingList().isEmpty());
    // A single request shows the engine never went on to fetch pages after refusing the count.
    QCOMPARE(server_->requestCount(), 1); // bookinfo.txt only
    QCOMPARE(QDir(bookFolder()).entryList(QDir::Files),
             stored ? QStringList{QStringLiteral("bookinfo.txt")} : QStringList());
}

void TestHostileServer::proxyDemandingCredentials_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refuseAll");
    QTest::addColumn<bool>("bookInfoStored"); // the book's information is already in its folder

    // The password holds a colon, which must reach the proxy intact.
    QTest::newRow("right credentials")
        << QStringLiteral("reader") << QStringLiteral("p:w") << false << false;
    QTest::newRow("no credentials, fetching bookinfo.txt")
        << QString() << QString() << false << false;
    QTest::newRow("wrong password, fetching pages")
        << QStringLiteral("reader") << QStringLiteral("guess") << false << true;
    QTest::newRow("refuses all, fetching pages")
        << QStringLiteral("reader") << QStringLiteral("p:w") << true << true;
}

void TestHostileServer::proxyDemandingCredentials() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, refuseAll);
    QFETCH(bool, bookInfoStored);
    const int pages = 6;
    serveBook(pages);
    // One server is both the proxy and the page server behind it.
    server_->setProxyCredentials("reader", "p:w");
    server_->setRefuseProxyCredentials(refuseAll);
    settings_.EnableProxy = true;
    settings_.Proxy = QStringLiteral("127.0.0.1");
    settings_.ProxyPort = server_->port();
    settings_.ProxyUsername = user;
    settings_.ProxyPassword = password;
    if (bookInfoStored) {
        QVERIFY(QDir().mkdir(bookFolder()));
        QVERIFY(writeFile(bookFolder() + QStringLiteral("bookinfo.txt"), bookInfo(pages)));
    }
    // The proxy accepts only when it does not refuse everything and both user and password match
    // what it demands.
    const bool accepted = !refuseAll && user == u"reader" && password == u"p:w";

    auto engine = makeEngine();
    // Without a stored bookinfo.txt, a refused proxy breaks the first fetch. StartDownload then
    // throws, shows two boxes, sends dlError and writes no bookinfo.txt.
    if (!accepted && !bookInfoStored) {
        QVERIFY_THROWS_EXCEPTION(qvt::Error,
                                 engine->StartDownload(firstAddress(), QStringLiteral("book")));
        QCOMPARE(boxes_->messages.size(), 2);
        QTRY_COMPARE(log_->states, QList<quintptr>{dlError});
        QVERIFY(!QFile::exists(bookFolder() + QStringLiteral("bookinfo.txt")));
        return;
    }
    engine->StartDownload(firstAddress(), QStringLiteral("book"));
    QTRY_VERIFY_WITH_TIMEOUT(log_->ended(), 20000);
    if (accepted) {
        // On success the only states are dlStarted then dlCompleted, and all six pages match the
        // served bytes.
        QCOMPARE(log_->states, (QList<quintptr>{dlStarted, dlCompleted}));
        for (int page = 1; page <= pages; ++page)
            QCOMPARE(readAll(bookFolder() + pageName(page)), pageBody(page));
        return;
    }
    // The slots fail together, then one request at a time asks the proxy again until the
    // budget of the job is spent; after that nobody asks.
    QTRY_VERIFY(server_->requestCount() > int(settings_.ReconnectNum));
    QTest::qWait(200);
    const int requests = server_->requestCount();
    QVERIFY2(requests < int(settings_.ReconnectNum + settings_.HttpNum),
             qPrintable(QString::number(requests)));
    QTest::qWait(200);
    QCOMPARE(server_->requestCount(), requests);
    QVERIFY(!clock_->pending());
    QVERIFY(log_->states.contains(dlError));
    QVERIFY(!log_->states.contains(dlCompleted));
    for (int page = 1; page <= pages; ++page)
        QVERIFY(!QFile::exists(bookFolder() + pageName(page)));
    // The job has already failed; stopping the engine before it is destroyed ends the test's run.
    engine->StopDownload();
}

QTEST_MAIN(TestHostileServer)
#include "tst_hostileserver.moc"
