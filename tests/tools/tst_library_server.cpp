/*
 * Tests the library server tool from the outside. One LibraryServer on a free local port is loaded
 * from the fixture library in initTestCase and shared by most tests, which reach it through
 * RawClient by writing raw HTTP bytes and parsing raw replies. RawClient waits with
 * QTest::qWaitFor, which spins the test's own event loop, so the in-process server keeps accepting
 * and answering while a test blocks. The remaining tests cover GB2312 conversion, catalogue
 * loading errors, the library generator and the standalone program; these build their own
 * temporary folders, servers or processes.
 */
#include "tools/library-server/Gb2312Text.h"
#include "tools/library-server/LibraryCatalogue.h"
#include "tools/library-server/LibraryGenerator.h"
#include "tools/library-server/LibraryServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace library;

namespace {

using LineFields = QList<QPair<int, QByteArray>>;

// An unset QVT_TEST_FIXTURES yields the relative path "/library", and every test that loads the
// fixture then fails.
QString fixtureLibrary() {
    return qEnvironmentVariable("QVT_TEST_FIXTURES") + QStringLiteral("/library");
}

// Use only with literals that fit GB2312, because value() is taken without a has_value() check.
QByteArray gb(const char* utf8) {
    return toGb2312(QString::fromUtf8(utf8)).value();
}

// head holds the status line and header lines without the blank line that ends them. status is
// read from the status line.
struct Reply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// A raw HTTP/1.x client on the test's own event loop, so the in-process server keeps running
// while the test waits.
class RawClient {
public:
    // qWaitFor runs the event loop until connected, or gives up after its default timeout and
    // returns false.
    bool connectTo(quint16 port) {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return QTest::qWaitFor(
            [this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }

    // Bytes are only queued here. They go out when read() or another wait spins the event loop.
    void send(const QByteArray& bytes) { m_socket.write(bytes); }

    // Parses one reply from the buffered bytes and reads more until a whole reply is present.
    // Bytes after it stay in m_pending for the next call, so pipelined replies come out one by
    // one. headRequest forces a body size of 0, because a HEAD answer announces a Content-Length
    // but carries no body. Returns nullopt on timeout, or when the peer closes without sending
    // more.
    std::optional<Reply> read(bool headRequest = false) {
        for (;;) {
            const qsizetype headEnd = m_pending.indexOf("\r\n\r\n");
            if (headEnd >= 0) {
                Reply reply;
                reply.head = m_pending.left(headEnd);
                // Byte 9 is where the code starts in "HTTP/1.1 200 OK", so mid(9, 3) gives "200".
                reply.status = reply.head.mid(9, 3).toInt();
                // The leading \r\n keeps the match off the status line. Without a Content-Length
                // the body is taken as empty, so a chunked body is not read.
                const QRegularExpression length(QStringLiteral("\r\nContent-Length: (\\d+)"),
                                                QRegularExpression::CaseInsensitiveOption);
                const auto match = length.match(QString::fromLatin1(reply.head));
                const qsizetype size =
                    headRequest || !match.hasMatch() ? 0 : match.captured(1).toLongLong();
                // If the announced body is not all here yet, the loop waits for more bytes and
                // parses the head again from the start.
                if (m_pending.size() >= headEnd + 4 + size) {
                    reply.body = m_pending.mid(headEnd + 4, size);
                    m_pending.remove(0, headEnd + 4 + size);
                    return reply;
                }
            }
            if (!QTest::qWaitFor([this] {
                    return m_socket.bytesAvailable() > 0 ||
                           m_socket.state() == QAbstractSocket::UnconnectedState;
                }))
                return std::nullopt;
            // The socket closed with nothing new to read, so no reply can complete.
            if (m_socket.bytesAvailable() == 0)
                return std::nullopt;
            m_pending += m_socket.readAll();
        }
    }

    // Waits for the server to close the connection, and returns false if it is still open when the
    // wait times out.
    bool closedByPeer() {
        return QTest::qWaitFor(
            [this] { return m_socket.state() == QAbstractSocket::UnconnectedState; });
    }

    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

private:
    QTcpSocket m_socket;
    QByteArray m_pending;
};

// Each line in headers must end in \r\n, because only the final \r\n is added here. The default
// Host is what the servlet answers use as their address base, as the expected page URLs in
// servletAnswerLayout_data show.
QByteArray get(const QByteArray& target,
               const QByteArray& headers = "Host: example.test:8080\r\n") {
    return "GET " + target + " HTTP/1.1\r\n" + headers + "\r\n";
}

} // namespace

class TestLibraryServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void textsStayInsideGb2312_data();
    void textsStayInsideGb2312();
    void servletAnswerLayout_data();
    void servletAnswerLayout();
    void firstPageAddressBase_data();
    void firstPageAddressBase();
    void files_data();
    void files();
    void linkOutOfLibraryIsNotServed();
    void keepAliveAndPipelining();
    void heldFileAnswersKeepTheirOrder();
    void connectionEnd_data();
    void connectionEnd();
    void catalogueErrors_data();
    void catalogueErrors();
    void generatedLibrary();
    void largeGeneratedLibrary();
    void generatorKeepsExistingFiles();
    void programPrintsItsAddress();

private:
    // Sends one request on a new connection and returns the first reply. The connection closes
    // when the client goes out of scope on return.
    std::optional<Reply> fetch(const QByteArray& request, LibraryServer* server = nullptr);

    std::unique_ptr<LibraryServer> m_server;
};

// Port 0 lets the system pick a free port. A failure here ends the whole test run, since the later
// tests dereference m_server.
void TestLibraryServer::initTestCase() {
    LibraryCatalogue catalogue;
    QString error;
    QVERIFY2(catalogue.load(fixtureLibrary(), error), qPrintable(error));
    m_server = std::make_unique<LibraryServer>(std::move(catalogue), fixtureLibrary());
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
}

std::optional<Reply> TestLibraryServer::fetch(const QByteArray& request, LibraryServer* server) {
    RawClient client;
    if (!client.connectTo((server ? server : m_server.get())->serverPort()))
        return std::nullopt;
    client.send(request);
    return client.read();
}

// A text is accepted only if every character encodes into GB2312. Full-width punctuation belongs
// to the set, while a character found only in GBK, Hangul and text outside the BMP do not.
void TestLibraryServer::textsStayInsideGb2312_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("hanzi and ASCII") << QStringLiteral("红楼梦 (上) 1") << true;
    QTest::newRow("full-width punctuation") << QStringLiteral("（上册）、“”") << true;
    QTest::newRow("GBK-only hanzi") << QStringLiteral("喆") << false;
    QTest::newRow("hangul") << QStringLiteral("한국") << false;
    QTest::newRow("outside the BMP") << QString::fromUtf8("\xF0\xA0\x80\x80") << false;
    // Plain ASCII control characters are refused as well, so a name cannot break the line-based
    // answers.
    QTest::newRow("line break") << QStringLiteral("a\r\nb") << false;
}

void TestLibraryServer::textsStayInsideGb2312() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const auto bytes = toGb2312(text);
    QCOMPARE(bytes.has_value(), accepted);
    // GBK is a superset of GB2312, so an accepted text must decode back to the same string.
    if (accepted)
        QCOMPARE(QStringDecoder("GBK").decode(*bytes), text);
}

void TestLibraryServer::servletAnswerLayout_data() {
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("group");
    QTest::addColumn<QByteArrayList>("ids");
    QTest::addColumn<LineFields>("fields");

    QTest::newRow("roots") << QByteArray("getroots") << 5 << QByteArrayList{"1", "2"}
                           << LineFields{{3, gb("文学")}, {5, "0"}, {8, gb("历史")}};
    QTest::newRow("sub-categories")
        << QByteArray("getcat?cat_id=1") << 5 << QByteArrayList{"11", "12"}
        << LineFields{{3, gb("小说")}, {5, "2"}, {8, gb("诗歌")}, {10, "1"}};
    QTest::newRow("unknown category")
        << QByteArray("getcat?cat_id=999") << 5 << QByteArrayList{} << LineFields{};
    QTest::newRow("books, rows 1 to 9000")
        << QByteArray("getbook?cat_id=11&row_from=1&row_to=9000") << 7
        << QByteArrayList{"b1", "b2", "b3"}
        << LineFields{{4, gb("红楼梦")},
                      {5, gb("曹雪芹")},
                      {6, "5"},
                      {7, "http://example.test:8080/books/b1/T00001_00.QVT"},
                      {13, "13"}};
    QTest::newRow("books, rows 2 to 3")
        << QByteArray("getbook?cat_id=11&row_from=2&row_to=3") << 7 << QByteArrayList{"b2", "b3"}
        << LineFields{{4, gb("水浒传")}};
    QTest::newRow("books, rows 3 to 9000") << QByteArray("getbook?cat_id=11&row_from=3&row_to=9000")
                                           << 7 << QByteArrayList{"b3"} << LineFields{};
    // Reversed or out-of-range rows give no items but still the three framing lines.
    QTest::newRow("books, reversed rows") << QByteArray("getbook?cat_id=11&row_from=3&row_to=2")
                                          << 7 << QByteArrayList{} << LineFields{};
    QTest::newRow("books past the end") << QByteArray("getbook?cat_id=11&row_from=4&row_to=9000")
                                        << 7 << QByteArrayList{} << LineFields{};
    QTest::newRow("books of a category list")
        << QByteArray("getbook?cat_id=12&row_from=1&row_to=9000") << 7 << QByteArrayList{}
        << LineFields{};
}

void TestLibraryServer::servletAnswerLayout() {
    QFETCH(QByteArray, query);
    QFETCH(int, group);
    QFETCH(QByteArrayList, ids);
    QFETCH(LineFields, fields);

    const auto reply = fetch(get("/qvtlogin/servlet/" + query));
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QVERIFY(reply->head.contains("charset=GB2312"));
    QVERIFY(reply->body.endsWith("\r\n"));
    QByteArrayList lines = reply->body.chopped(2).split('\n');
    for (QByteArray& line : lines) {
        QVERIFY2(line.endsWith('\r') || &line == &lines.last(), line.constData());
        // The last piece has no \r, because the final CRLF was chopped off before the split.
        if (&line != &lines.last())
            line.chop(1);
        QVERIFY2(!line.contains('\r'), line.constData());
    }
    QCOMPARE(lines.size(), group * ids.size() + 3);
    for (qsizetype i = 0; i < ids.size(); ++i)
        QCOMPARE(lines[group * i + 2], ids[i]);
    for (const auto& [index, bytes] : fields)
        QCOMPARE(lines[index], bytes);
}

// The data function reads m_server's port, which is safe because initTestCase runs before any data
// function.
void TestLibraryServer::firstPageAddressBase_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("publicUrl");
    QTest::addColumn<QByteArray>("expectedBase");

    const QByteArray query = "/qvtlogin/servlet/getbook?cat_id=11&row_from=1&row_to=1";
    const QByteArray local = "http://127.0.0.1:" + QByteArray::number(m_server->serverPort()) + '/';
    // An IPv6 literal with a port in Host is taken as it stands for the address base.
    QTest::newRow("Host header") << get(query, "Host: [::1]:81\r\n") << QByteArray()
                                 << QByteArray("http://[::1]:81/");
    // Without a Host header the base falls back to the server's own address and port.
    QTest::newRow("no Host header (HTTP/1.0)")
        << QByteArray("GET " + query + " HTTP/1.0\r\n\r\n") << QByteArray() << local;
    // A Host value with path or query characters is not used, and the base falls back to the local
    // address.
    QTest::newRow("Host that is not a host name")
        << get(query, "Host: evil.test/x?\r\n") << QByteArray() << local;
    QTest::newRow("public URL wins") << get(query) << QByteArray("https://mirror.test/lib/")
                                     << QByteArray("https://mirror.test/lib/");
}

void TestLibraryServer::firstPageAddressBase() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, publicUrl);
    QFETCH(QByteArray, expectedBase);

    // The public URL is reset right after the fetch and before any check. A failing QVERIFY
    // therefore cannot leave it set for later rows or tests.
    m_server->setPublicUrl(publicUrl);
    const auto reply = fetch(request);
    m_server->setPublicUrl({});
    QVERIFY(reply);
    QCOMPARE(reply->body.split('\n').value(7).trimmed(), expectedBase + "books/b1/T00001_00.QVT");
}

// Every traversal attempt, whether literal, percent-encoded or written with backslashes, must be
// answered with 400. A folder or a missing page gets 404.
void TestLibraryServer::files_data() {
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");

    QTest::newRow("page") << QByteArray("/books/b1/T00001_00.QVT") << 200;
    QTest::newRow("book information") << QByteArray("/books/b2/bookinfo.txt") << 200;
    QTest::newRow("missing page") << QByteArray("/books/b1/T00002_00.QVT") << 404;
    QTest::newRow("folder") << QByteArray("/books/b1") << 404;
    QTest::newRow("unknown servlet request") << QByteArray("/qvtlogin/servlet/getall") << 404;
    QTest::newRow("row that is not a number")
        << QByteArray("/qvtlogin/servlet/getbook?cat_id=11&row_from=one&row_to=9") << 400;
    QTest::newRow("dot-dot") << QByteArray("/books/../categories.tsv") << 400;
    QTest::newRow("encoded dot-dot") << QByteArray("/books/%2e%2E/%2E%2e/etc/passwd") << 400;
    QTest::newRow("encoded slashes") << QByteArray("/books/b1/..%2f..%2fcategories.tsv") << 400;
    QTest::newRow("backslash") << QByteArray("/books/b1/..%5c..%5cbooks.tsv") << 400;
    QTest::newRow("bad escape") << QByteArray("/books/%zz") << 400;
    // An absolute-form target is refused even when its path names an existing page.
    QTest::newRow("absolute URL") << QByteArray("http://example.test/books/b1/T00001_00.QVT")
                                  << 400;
}

void TestLibraryServer::files() {
    QFETCH(QByteArray, target);
    QFETCH(int, status);

    const auto reply = fetch(get(target));
    QVERIFY(reply);
    QCOMPARE(reply->status, status);
    if (status != 200)
        return;
    // For a 200 answer, the body must equal the file's bytes under the fixture root.
    QFile file(fixtureLibrary() + QString::fromLatin1(target));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(reply->body, file.readAll());
}

// A symbolic link inside the library points into a sibling folder whose name begins with the
// library folder's name. A path check that only compares prefixes would accept it, but the server
// must answer 404. A regular file beside the link is still served.
void TestLibraryServer::linkOutOfLibraryIsNotServed() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("library"));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/books")));
    // Beside the library, under a name that begins with the library folder's name.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("library-2"))));
    QFile secret(dir.filePath(QStringLiteral("library-2/secret.txt")));
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    QVERIFY(QFile::link(secret.fileName(), root + QStringLiteral("/books/secret.txt")));
    QFile inside(root + QStringLiteral("/books/inside.txt"));
    QVERIFY(inside.open(QIODevice::WriteOnly));
    inside.write("inside");
    inside.close();

    // An empty catalogue is enough here, because only file serving is exercised.
    LibraryServer server(LibraryCatalogue(), root);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QCOMPARE(fetch(get("/books/inside.txt"), &server)->status, 200);
    QCOMPARE(fetch(get("/books/secret.txt"), &server)->status, 404);
}

void TestLibraryServer::keepAliveAndPipelining() {
    RawClient client;
    QVERIFY(client.connectTo(m_server->serverPort()));

    client.send(get("/qvtlogin/servlet/getroots"));
    auto first = client.read();
    QVERIFY(first);
    QCOMPARE(first->status, 200);
    QVERIFY(first->head.contains("Connection: keep-alive"));

    // A 404 does not end the connection either.
    client.send(get("/books/b1/missing.QVT"));
    QCOMPARE(client.read()->status, 404);

    // Two requests in one write, answered in order; HEAD gets the length but no body.
    client.send("HEAD /books/b1/T00001_00.QVT HTTP/1.1\r\nHost: x\r\n\r\n" +
                get("/books/b1/T00001_00.QVT"));
    const auto head = client.read(true);
    QVERIFY(head);
    QVERIFY(head->head.contains("Content-Length: 13"));
    const auto page = client.read();
    QVERIFY(page);
    QCOMPARE(page->body, QByteArray("page T1 of b1"));
    QVERIFY(client.isOpen());
}

// Each file answer is held for 150 ms while the servlet answer behind it is ready at once. The
// servlet answer must still come second, and the first reply must not come before the delay has
// passed.
void TestLibraryServer::heldFileAnswersKeepTheirOrder() {
    LibraryCatalogue catalogue;
    QString error;
    QVERIFY2(catalogue.load(fixtureLibrary(), error), qPrintable(error));
    LibraryServer slow(std::move(catalogue), fixtureLibrary());
    slow.setFileDelay(150);
    QVERIFY(slow.listen(QHostAddress::LocalHost, 0));
    RawClient client;
    QVERIFY(client.connectTo(slow.serverPort()));

    QElapsedTimer clock;
    clock.start();
    client.send(get("/books/b1/T00001_00.QVT") + get("/qvtlogin/servlet/getroots"));
    const auto page = client.read();
    QVERIFY(page);
    QVERIFY2(clock.elapsed() >= 150, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(page->body, QByteArray("page T1 of b1"));
    const auto roots = client.read();
    QVERIFY(roots);
    QCOMPARE(roots->status, 200);
    QVERIFY(roots->body.startsWith("qvtlogin"));
}

// closed tells whether the server must end the connection after its answer. HTTP/1.0 closes unless
// keep-alive is asked for, and HTTP/1.1 stays open unless close is asked for.
void TestLibraryServer::connectionEnd_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("closed");

    QTest::newRow("HTTP/1.1") << get("/books/b1/T00001_00.QVT") << 200 << false;
    QTest::newRow("HTTP/1.1, Connection: close")
        << get("/books/b1/T00001_00.QVT", "Host: x\r\nConnection: close\r\n") << 200 << true;
    QTest::newRow("HTTP/1.0") << QByteArray("GET /books/b1/T00001_00.QVT HTTP/1.0\r\n\r\n") << 200
                              << true;
    QTest::newRow("HTTP/1.0, keep-alive")
        << QByteArray("GET /books/b1/T00001_00.QVT HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n")
        << 200 << false;
    // HTTP/1.1 demands a Host header, so the request is refused and the connection is closed.
    QTest::newRow("HTTP/1.1 without Host") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 400 << true;
    // A chunked request body is not supported and gets 501. The connection is closed because the
    // body's bytes would be left unread.
    QTest::newRow("chunked body") << get("/", "Host: x\r\nTransfer-Encoding: chunked\r\n") << 501
                                  << true;
    // 20000 filler bytes make the head too large, so the server answers 431 and closes.
    QTest::newRow("oversized head")
        << get("/", "Host: x\r\nX-Filler: " + QByteArray(20000, 'a') + "\r\n") << 431 << true;
}

void TestLibraryServer::connectionEnd() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(bool, closed);

    RawClient client;
    QVERIFY(client.connectTo(m_server->serverPort()));
    client.send(request);
    const auto reply = client.read();
    QVERIFY(reply);
    QCOMPARE(reply->status, status);
    // A close must be announced in the head and then carried out. A kept connection must serve a
    // second request.
    if (closed) {
        QVERIFY(reply->head.contains("Connection: close"));
        QVERIFY(client.closedByPeer());
    } else {
        QVERIFY(reply->head.contains("Connection: keep-alive"));
        client.send(get("/books/b1/T00001_00.QVT"));
        const auto next = client.read();
        QVERIFY(next);
        QCOMPARE(next->status, 200);
    }
}

// message is a substring the load error must contain. The shared categories text defines root 1
// and its child 11 for the books rows.
void TestLibraryServer::catalogueErrors_data() {
    QTest::addColumn<QByteArray>("categories");
    QTest::addColumn<QByteArray>("books");
    QTest::addColumn<QString>("message");

    const QByteArray categories = "1\t0\t0\t文学\n11\t1\t2\t小说\n";
    // Three fields instead of four, reported with the expected count.
    QTest::newRow("missing field") << QByteArray("1\t0\t文学\n") << QByteArray()
                                   << QStringLiteral("categories.tsv line 1: 4 fields");
    QTest::newRow("name outside GB2312") << QByteArray("# roots\n1\t0\t0\t한국\n") << QByteArray()
                                         << QStringLiteral("categories.tsv line 2:");
    QTest::newRow("id with a slash") << QByteArray("a/b\t0\t0\tx\n") << QByteArray()
                                     << QStringLiteral("categories.tsv line 1: id \"a/b\"");
    QTest::newRow("kind not a number")
        << QByteArray("1\t0\tx\tx\n") << QByteArray() << QStringLiteral("line 1: kind \"x\"");
    QTest::newRow("unknown parent") << QByteArray("1\t0\t0\tx\n2\t9\t2\ty\n") << QByteArray()
                                    << QStringLiteral("categories.tsv line 2: parent category 9");
    QTest::newRow("category twice") << QByteArray("1\t0\t0\tx\n1\t0\t0\ty\n") << QByteArray()
                                    << QStringLiteral("categories.tsv line 2: category 1");
    // Category 12 is not defined in these categories, so the book's line is reported.
    QTest::newRow("book in unknown category")
        << categories << QByteArray("b1\t12\t书\t人\n") << QStringLiteral("books.tsv line 1:");
    // The book names a folder that does not exist, so the error names the bookinfo.txt path it
    // looked for.
    QTest::newRow("book folder missing") << categories << QByteArray("nofolder\t11\t书\t人\n")
                                         << QStringLiteral("books/nofolder/bookinfo.txt");
    QTest::newRow("listed page count not a number")
        << categories << QByteArray("b2\t11\t书\t人\tmany\n")
        << QStringLiteral("books.tsv line 1: page count \"many\"");
    QTest::newRow("too many fields")
        << categories << QByteArray("b2\t11\t书\t人\t3\tx\n") << QStringLiteral("4 or 5 fields");
}

// The temporary library has a books/b1 folder with its own bookinfo.txt, so only the row under
// test makes the load fail.
void TestLibraryServer::catalogueErrors() {
    QFETCH(QByteArray, categories);
    QFETCH(QByteArray, books);
    QFETCH(QString, message);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("books/b1")));
    const auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write(QStringLiteral("categories.tsv"), categories));
    QVERIFY(write(QStringLiteral("books.tsv"), books));
    QVERIFY(write(QStringLiteral("books/b1/bookinfo.txt"), "text_number=1\r\n"));

    // A failed load keeps the catalogue that was there.
    LibraryCatalogue catalogue;
    QString error;
    QVERIFY(catalogue.load(fixtureLibrary(), error));
    QVERIFY(!catalogue.load(dir.path(), error));
    QVERIFY2(error.contains(message), qPrintable(error));
    QCOMPARE(catalogue.bookCount(), 3);
}

void TestLibraryServer::generatedLibrary() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("demo"));
    LibraryGenerator::Summary summary;
    QString error;
    QVERIFY2(LibraryGenerator::generate(root, {8, 7}, summary, error), qPrintable(error));
    QCOMPARE(summary.books, 8);

    LibraryCatalogue catalogue;
    QVERIFY2(catalogue.load(root, error), qPrintable(error));
    QCOMPARE(catalogue.bookCount(), 8);

    const QStringList folders =
        QDir(root + QStringLiteral("/books")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 8);
    const QList<QPair<QByteArray, char>> sections = {{"fore_cover_number", 'A'},
                                                     {"preface_number", 'B'},
                                                     {"back_cover_number", 'Z'},
                                                     {"content_number", 'C'},
                                                     {"text_number", 'T'}};
    int pages = 0;
    for (const QString& id : folders) {
        const QDir book(root + QStringLiteral("/books/") + id);
        QFile info(book.filePath(QStringLiteral("bookinfo.txt")));
        QVERIFY(info.open(QIODevice::ReadOnly));
        const QByteArray text = info.readAll();
        // Requires more than ten CRLF-terminated lines.
        QVERIFY2(text.count("\r\n") > 10, qPrintable(id));
        const QByteArrayList lines = text.split('\n');
        QVERIFY(lines.first().startsWith("book_name="));
        // The book name in the first line must decode as GBK and also re-encode into GB2312.
        QVERIFY(toGb2312(QStringDecoder("GBK").decode(lines.first().trimmed())).has_value());

        // The page files are exactly those the client derives from the five counts, and each
        // is an image.
        QStringList expected{QStringLiteral("bookinfo.txt")};
        // Each count yields files named by its letter and a five-digit number. For example,
        // text_number=3 gives T00001_00.QVT to T00003_00.QVT. The folder must hold exactly these
        // files plus bookinfo.txt.
        for (const auto& [key, letter] : sections) {
            const auto line =
                std::find_if(lines.cbegin(), lines.cend(),
                             [&key](const QByteArray& l) { return l.startsWith(key); });
            QVERIFY2(line != lines.cend(), key.constData());
            bool ok = false;
            // The + 1 skips the "=" after the key.
            const int count = line->mid(key.size() + 1).trimmed().toInt(&ok);
            QVERIFY(ok);
            for (int number = 1; number <= count; ++number)
                expected.append(QStringLiteral("%1%2_00.QVT")
                                    .arg(QLatin1Char(letter))
                                    .arg(number, 5, 10, QLatin1Char('0')));
        }
        QVERIFY(expected.contains(QStringLiteral("T00001_00.QVT")));
        QStringList found = book.entryList(QDir::Files);
        expected.sort();
        found.sort();
        QCOMPARE(found, expected);
        // The first text page must load as a PNG image.
        QVERIFY(!QImage(book.filePath(QStringLiteral("T00001_00.QVT")), "PNG").isNull());
        // bookinfo.txt is not a page, so it is left out of the total that summary.pages must
        // match.
        pages += static_cast<int>(expected.size()) - 1;
    }
    QCOMPARE(summary.pages, pages);
}

// Beyond the demo's size: a deeper generated tree, long lists, and books listed without folder.
void TestLibraryServer::largeGeneratedLibrary() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("large"));
    constexpr int books = 4000;
    LibraryGenerator::Summary summary;
    QString error;
    QVERIFY2(LibraryGenerator::generate(root, {books, 3}, summary, error), qPrintable(error));
    QCOMPARE(summary.books, books);
    QCOMPARE(
        QDir(root + QStringLiteral("/books")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
        LibraryGenerator::DrawnBooks);

    LibraryCatalogue catalogue;
    QVERIFY2(catalogue.load(root, error), qPrintable(error));
    QCOMPARE(catalogue.bookCount(), books);
    QCOMPARE(catalogue.categoryCount(), summary.categories);
    QVERIFY(summary.categories > 35 + books / LibraryGenerator::BooksPerGeneratedList);

    // Every book is listed once, walking the tree from the roots as a client does.
    const auto items = [](const QByteArray& answer, int group) {
        const QByteArrayList lines = answer.split('\n');
        QByteArrayList ids;
        for (qsizetype line = 2; line + group < lines.size(); line += group)
            ids.append(lines[line].trimmed());
        return ids;
    };
    QSet<QByteArray> listed;
    int deepest = 0;
    int longest = 0;
    // A stack of (category, depth) pairs for a depth-first walk, with the roots at depth 1.
    QList<std::pair<QByteArray, int>> pending;
    for (const QByteArray& id : items(catalogue.rootsAnswer(), 5))
        pending.append({id, 1});
    while (!pending.isEmpty()) {
        const auto [id, depth] = pending.takeLast();
        deepest = std::max(deepest, depth);
        for (const QByteArray& child : items(catalogue.categoriesAnswer(id), 5))
            pending.append({child, depth + 1});
        // Asking for rows 1 to books returns every book of a category in one answer, whatever its
        // length.
        const QByteArrayList bookIds = items(catalogue.booksAnswer(id, 1, books, "http://h/"), 7);
        longest = std::max(longest, int(bookIds.size()));
        for (const QByteArray& book : bookIds)
            listed.insert(book);
    }
    QCOMPARE(listed.size(), books);
    // The walk must reach exactly four levels, and the longest single book list must hold books /
    // 4 = 1000 entries.
    QCOMPARE(deepest, 4);
    QCOMPARE(longest, books / 4);
}

// The generator must refuse a folder that is not empty. It must leave the existing file unchanged
// and add no entries beside it.
void TestLibraryServer::generatorKeepsExistingFiles() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile keep(dir.filePath(QStringLiteral("categories.tsv")));
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.write("mine");
    keep.close();

    LibraryGenerator::Summary summary;
    QString error;
    QVERIFY(!LibraryGenerator::generate(dir.path(), {2, 1}, summary, error));
    QVERIFY2(error.contains(QStringLiteral("not empty")), qPrintable(error));
    QVERIFY(keep.open(QIODevice::ReadOnly));
    QCOMPARE(keep.readAll(), QByteArray("mine"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
}

// Scripts start the program and read the address from its first line.
void TestLibraryServer::programPrintsItsAddress() {
    QProcess program;
    program.start(QStringLiteral(LIBRARY_SERVER_PROGRAM),
                  {QStringLiteral("--root"), fixtureLibrary(), QStringLiteral("--port"),
                   QStringLiteral("0")});
    QVERIFY(program.waitForStarted());
    QVERIFY(QTest::qWaitFor([&program] { return program.canReadLine(); }, 10000));
    const QString line = QString::fromLatin1(program.readLine()).trimmed();
    const auto match =
        QRegularExpression(
            QStringLiteral("^listening http://127\\.0\\.0\\.1:(\\d+)/qvtlogin/servlet/$"))
            .match(line);
    QVERIFY2(match.hasMatch(), qPrintable(line));

    RawClient client;
    QVERIFY(client.connectTo(static_cast<quint16>(match.captured(1).toUInt())));
    client.send(get("/qvtlogin/servlet/getroots"));
    const auto reply = client.read();
    // The program is killed before the reply is checked, so a failing check returns with the
    // process already stopped.
    program.kill();
    program.waitForFinished();
    QVERIFY(reply);
    // 13 CRLF-terminated lines, which is the roots layout of two roots with five lines each plus
    // the three framing lines.
    QCOMPARE(reply->body.count("\r\n"), 5 * 2 + 3);

    // Without --root the program must exit with code 1 and name the missing option on standard
    // error.
    QProcess missingRoot;
    missingRoot.start(QStringLiteral(LIBRARY_SERVER_PROGRAM),
                      {QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(missingRoot.waitForFinished());
    QCOMPARE(missingRoot.exitCode(), 1);
    QVERIFY(missingRoot.readAllStandardError().contains("--root"));
}

QTEST_MAIN(TestLibraryServer)
#include "tst_library_server.moc"
