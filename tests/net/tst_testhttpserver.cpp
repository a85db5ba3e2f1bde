/*
 * Exercises the scripted HTTP server that the other suites rely on, by speaking raw HTTP/1.1 to it
 * over a QTcpSocket on the same thread. Each test configures answers, sends requests through
 * exchange, and checks both the bytes that come back and the server's record of requests and
 * connections. The checks cover how queued, standing and handler answers are chosen, how a URL
 * prefix maps onto a folder, and pipelined requests on one connection. They also cover the server
 * dropping its port and listening on it again.
 */
#include "tests/support/TestHttpServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Sends raw request bytes on one connection and returns what arrives until the server has
// answered `answers` times (counted by status lines), closed, or gone quiet. The server shares
// this thread, so the waits run the event loop.
QByteArray exchange(const TestHttpServer& server, const QByteArray& raw, int answers = 1) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, server.port());
    socket.write(raw);
    QDeadlineTimer deadline(5000);
    QByteArray received;
    // Waiting for a given number of status lines lets pipelined answers be awaited together, and a
    // socket the server has closed ends the wait early.
    while (!deadline.hasExpired() && received.count("HTTP/1.1 ") < answers &&
           socket.state() != QAbstractSocket::UnconnectedState) {
        QTest::qWait(5);
        received += socket.readAll();
    }
    // Let the last body arrive in full.
    QTest::qWait(50);
    return received + socket.readAll();
}

QByteArray get(const QByteArray& target) {
    // The Host value sent here is checked later as a recorded header.
    return "GET " + target + " HTTP/1.1\r\nHost: test\r\n\r\n";
}

QByteArray bodyOf(const QByteArray& response) {
    // The body begins four bytes after the start of the blank line that ends the headers.
    return response.mid(response.indexOf("\r\n\r\n") + 4);
}

} // namespace

// The scripted server that the other suites build on: answer order, served folders and
// connection handling.
class TestTestHttpServer final : public QObject {
    Q_OBJECT

private slots:
    void queuedAnswersComeFirstThenStandingOne();
    void servesFolderButNothingOutsideIt_data();
    void servesFolderButNothingOutsideIt();
    void answersPipelinedRequestsInOrder();
    void vanishesAndComesBackOnTheSamePort();
};

void TestTestHttpServer::queuedAnswersComeFirstThenStandingOne() {
    TestHttpServer server;
    QVERIFY(server.listen());
    server.setResponse("/a", TestResponse::ok("standing"));
    // Queued answers for a path go first, in the order they were added, and then the standing one
    // applies; the handler answers only paths with nothing configured.
    server.enqueueResponse("/a", TestResponse::ok("first"));
    server.enqueueResponse("/a", TestResponse::withStatus(503));
    server.setHandler(
        [](const RecordedRequest& request) { return TestResponse::ok("handled " + request.path); });

    QCOMPARE(bodyOf(exchange(server, get("/a"))), QByteArray("first"));
    QVERIFY(exchange(server, get("/a")).startsWith("HTTP/1.1 503"));
    QCOMPARE(bodyOf(exchange(server, get("/a"))), QByteArray("standing"));
    // An absolute-form target reaches the handler as path plus query, without scheme, host or
    // port, while lastRequest keeps the raw target.
    QCOMPARE(bodyOf(exchange(server, get("http://elsewhere:81/b?c=1"))),
             QByteArray("handled /b?c=1"));
    // All three /a requests count, whichever answer each got, and header names are looked up in
    // lower case.
    QCOMPARE(server.requestCount("/a"), 3);
    QCOMPARE(server.lastRequest().target, QByteArray("http://elsewhere:81/b?c=1"));
    QCOMPARE(server.lastRequest().headers.value("host"), QByteArray("test"));
}

void TestTestHttpServer::servesFolderButNothingOutsideIt_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("expected"); // body, or empty for 404
    // Each row maps /books/ onto root: a query is ignored, while a folder, a missing file or a
    // dot-dot path, plain or percent-encoded, gets a 404.
    QTest::newRow("file") << QByteArray("/books/b1/page.QVT") << QByteArray("page bytes");
    QTest::newRow("query ignored")
        << QByteArray("/books/b1/page.QVT?x=1") << QByteArray("page bytes");
    QTest::newRow("missing") << QByteArray("/books/b1/none.QVT") << QByteArray();
    QTest::newRow("folder itself") << QByteArray("/books/b1") << QByteArray();
    QTest::newRow("dot dot") << QByteArray("/books/../secret.txt") << QByteArray();
    QTest::newRow("encoded dot dot") << QByteArray("/books/%2e%2e/secret.txt") << QByteArray();
}

void TestTestHttpServer::servesFolderButNothingOutsideIt() {
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("root/b1")));
    QFile page(dir.filePath(QStringLiteral("root/b1/page.QVT")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("page bytes");
    page.close();
    // secret.txt sits one level above the served root, which is exactly where a dot-dot path would
    // lead.
    QFile secret(dir.filePath(QStringLiteral("secret.txt")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();

    TestHttpServer server;
    QVERIFY(server.listen());
    server.serveFolder(dir.filePath(QStringLiteral("root")), "/books/");
    const QByteArray response = exchange(server, get(target));
    if (expected.isEmpty()) {
        QVERIFY(response.startsWith("HTTP/1.1 404"));
    } else {
        QVERIFY(response.startsWith("HTTP/1.1 200"));
        QCOMPARE(bodyOf(response), expected);
    }
}

void TestTestHttpServer::answersPipelinedRequestsInOrder() {
    TestHttpServer server;
    QVERIFY(server.listen());
    TestResponse slow = TestResponse::ok("slow");
    // The first answer is delayed, so a server that answered out of order would send fast before
    // slow.
    slow.delayMs = 100;
    server.setResponse("/slow", slow);
    server.setResponse("/fast", TestResponse::ok("fast"));

    const QByteArray received = exchange(server, get("/slow") + get("/fast"), 2);
    QVERIFY(received.indexOf("slow") >= 0);
    QVERIFY(received.indexOf("slow") < received.indexOf("fast"));
    // Both answers must arrive over the single connection that exchange opened.
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(server.requestCount(), 2);
}

void TestTestHttpServer::vanishesAndComesBackOnTheSamePort() {
    TestHttpServer server;
    QVERIFY(server.listen());
    const quint16 port = server.port();
    server.setResponse("/a", TestResponse::ok("served"));
    // The spell replaces the configured /a answer for every request until it is cleared with
    // nullopt.
    server.setSpell(TestResponse::withStatus(503).withHeader("Retry-After", "2"));
    const QByteArray answer = exchange(server, get("/a"));
    QVERIFY(answer.startsWith("HTTP/1.1 503"));
    QVERIFY(answer.contains("\r\nRetry-After: 2\r\n"));
    server.setSpell(std::nullopt);

    QTcpSocket held;
    held.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(held.waitForConnected(5000));
    // QTRY waits until the server has registered the connection, so goAway has an open connection
    // to close.
    QTRY_COMPARE(server.openConnectionCount(), 1);
    // After goAway the test expects the held socket to be dropped and any new connect to the port
    // to be refused.
    server.goAway();
    QTRY_COMPARE(held.state(), QAbstractSocket::UnconnectedState);
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!refused.waitForConnected(5000));
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);

    // comeBack must listen again on the earlier port, so the same address answers once more.
    QVERIFY(server.comeBack());
    QCOMPARE(server.port(), port);
    QCOMPARE(bodyOf(exchange(server, get("/a"))), QByteArray("served"));
}

QTEST_GUILESS_MAIN(TestTestHttpServer)
#include "tst_testhttpserver.moc"
