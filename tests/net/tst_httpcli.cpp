#include "net/THttpCli.h"
#include "platform/Error.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"
#include "texts/Rc.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

using Fault = TestResponse::Fault;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(TestResponse)

namespace {

QByteArray pageBody(int size) {
    QByteArray body(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        body[i] = char('a' + i % 26);
    return body;
}

// A port on which nothing listens.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString thrownBy(THttpCli& http) {
    try {
        http.Get();
    } catch (const qvt::Error& error) {
        return error.message();
    }
    return {};
}

// Aborts once, at the moment the component's queued report is about to be delivered.
class AbortOnQueuedReport final : public QObject {
public:
    explicit AbortOnQueuedReport(THttpCli& http)
        : http_(http) {}
    bool aborted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &http_ && event->type() == QEvent::MetaCall && !aborted) {
            aborted = true;
            http_.Abort();
        }
        return false;
    }

private:
    THttpCli& http_;
};

} // namespace

class TestHttpCli final : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void getWritesBodyIntoStream_data();
    void getWritesBodyIntoStream();
    void responseHeadersAreTheFinalAnswers();
    void getRaisesOnFailure_data();
    void getRaisesOnFailure();
    void asyncOutcome_data();
    void asyncOutcome();
    void unwritableStreamFailsTheRequest();
    void lowSpeedLimitEndsATrickle();
    void boundsAndFramingAreEnforcedWhileReceiving_data();
    void boundsAndFramingAreEnforcedWhileReceiving();
    void busyComponentRefusesSecondRequest();
    void abortEndsRequestWithLaterEvent();
    void abortEndsSynchronousGet();
    void noEventAfterDestruction();
    void destroyedDuringSynchronousGet();
    void fortyParallelRequests();
    void sequentialRequestsReuseOneConnection();
    void immediateReportsChainRequests();
    void proxy_data();
    void proxy();
    void emptiedProxyGoesDirect();
    void proxyPortOutsideRangeFailsTheRequest_data();
    void proxyPortOutsideRangeFailsTheRequest();
    void sendsAgentAcceptAndReferer();
    void certificatesAreVerified_data();
    void certificatesAreVerified();
    void httpsConnectionIsReused();
    void redirectsNeverLeaveHttps_data();
    void redirectsNeverLeaveHttps();
    void httpsThroughProxyTunnel_data();
    void httpsThroughProxyTunnel();

private:
    // A server over TLS with a certificate of ca_, for 127.0.0.1 unless named otherwise.
    std::unique_ptr<TestHttpServer> tlsServer(
        const QByteArray& name = "127.0.0.1",
        TestCertificateAuthority::Validity validity = TestCertificateAuthority::Validity::Current) {
        auto server = std::make_unique<TestHttpServer>();
        const TestCertificateAuthority::Issued issued = ca_.issue(name, validity);
        if (!server->listenTls(issued.certificatePem, issued.keyPem))
            return nullptr;
        return server;
    }
    // A file naming ca_ as a certificate authority to trust.
    QString caFile() {
        const QString path = caDir_.filePath(QStringLiteral("ca.pem"));
        return ca_.writeCertificate(path) ? path : QString();
    }

    TestCertificateAuthority ca_;
    QTemporaryDir caDir_;

    // "" is the test server, else a place that fails as named.
    QString target(const QString& where) const {
        if (where == QLatin1String("refused"))
            return QStringLiteral("http://127.0.0.1:%1/page").arg(closedPort());
        if (where == QLatin1String("unknown host"))
            return QStringLiteral("http://no-such-host.invalid/page");
        if (where == QLatin1String("file"))
            return QUrl::fromLocalFile(QCoreApplication::applicationFilePath()).toString();
        return url("/page");
    }

    QString url(const QByteArray& path) const {
        return server_->baseUrl() + QString::fromLatin1(path);
    }

    std::unique_ptr<TestHttpServer> server_;
};

void TestHttpCli::init() {
    server_ = std::make_unique<TestHttpServer>();
    QVERIFY(server_->listen());
}

void TestHttpCli::cleanup() {
    server_.reset();
}

void TestHttpCli::getWritesBodyIntoStream_data() {
    QTest::addColumn<bool>("toFile");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("buffer") << false << false << 1000 << QByteArray("/page");
    QTest::newRow("file, large") << true << false << 3 * 1024 * 1024 << QByteArray("/page");
    QTest::newRow("buffer, chunked") << false << true << 5000 << QByteArray("/page");
    QTest::newRow("empty body") << false << false << 0 << QByteArray("/page");
    QTest::newRow("redirected") << false << false << 1000 << QByteArray("/moved");
}

void TestHttpCli::getWritesBodyIntoStream() {
    QFETCH(bool, toFile);
    QFETCH(bool, chunked);
    QFETCH(int, size);
    QFETCH(QByteArray, path);
    const QByteArray body = pageBody(size);
    TestResponse response = TestResponse::ok(body);
    response.chunked = chunked;
    server_->setResponse("/page", response);
    TestResponse moved = TestResponse::withStatus(302);
    moved.body = "see elsewhere";
    server_->setResponse("/moved", moved.withHeader("Location", "/page"));

    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("page.tmp")));
    QBuffer buffer;
    QIODevice& stream = toFile ? static_cast<QIODevice&>(file) : buffer;
    QVERIFY(stream.open(QIODevice::WriteOnly));
    // Whatever the caller wrote before stays: the component only appends.
    stream.write("head:");

    THttpCli http;
    http.URL = url(path);
    http.setReceiveStream(&stream);
    http.Get();
    stream.close();

    QCOMPARE(http.State(), THttpCli::httpReady);
    QCOMPARE(http.StatusCode(), 200);
    QCOMPARE(http.ReceivedBytes(), qint64(size));
    QVERIFY(http.BodyComplete());
    QByteArray written;
    if (toFile) {
        QVERIFY(file.open(QIODevice::ReadOnly));
        written = file.readAll();
    } else {
        written = buffer.data();
    }
    QCOMPARE(written.size(), size + 5);
    QVERIFY(written == "head:" + body);
}

void TestHttpCli::responseHeadersAreTheFinalAnswers() {
    TestResponse moved = TestResponse::withStatus(302);
    moved.headers = {{"Location", "/page"}, {"X-Probe", "first answer"}};
    server_->setResponse("/moved", moved);
    TestResponse page = TestResponse::ok("body");
    page.headers = {{"X-Probe", " a "}, {"x-probe", "b"}};
    server_->setResponse("/page", page);

    QBuffer buffer;
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    THttpCli http;
    http.URL = url("/moved");
    http.setReceiveStream(&buffer);
    http.Get();

    QCOMPARE(http.ResponseHeader("X-PROBE"), QByteArrayList({"a", "b"}));
    QVERIFY(http.ResponseHeader("Location").isEmpty());
    QCOMPARE(http.ResponseHeader("content-length"), QByteArrayList({"4"}));
}

void TestHttpCli::getRaisesOnFailure_data() {
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("status");
    // What the user reads: Chinese, naming the server where one was reached for.
    QTest::addColumn<QString>("says");

    const QString server;
    TestResponse missing = TestResponse::withStatus(404);
    missing.body = "no such page";
    TestResponse cutChunks = TestResponse::withFault(Fault::CutBody, pageBody(4000));
    cutChunks.chunked = true;
    const QString cut = QStringLiteral("^服务器的回答不完整$");
    QTest::newRow("404") << missing << server << 404 << QStringLiteral("^服务器回答 404$");
    QTest::newRow("500") << TestResponse::withStatus(500) << server << 500
                         << QStringLiteral("^服务器回答 500$");
    QTest::newRow("cut body") << TestResponse::withFault(Fault::CutBody, pageBody(4000)) << server
                              << 200 << cut;
    QTest::newRow("cut chunked body") << cutChunks << server << 200 << cut;
    QTest::newRow("refused") << TestResponse{} << QStringLiteral("refused") << 0
                             << QStringLiteral("^服务器“127\\.0\\.0\\.1:\\d+”拒绝连接$");
    QTest::newRow("file URL") << TestResponse{} << QStringLiteral("file") << 0
                              << QStringLiteral("^网络传输失败（错误代码 \\d+）$");
}

void TestHttpCli::getRaisesOnFailure() {
    QFETCH(TestResponse, response);
    QFETCH(QString, where);
    QFETCH(int, status);
    QFETCH(QString, says);
    server_->setResponse("/page", response);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    THttpCli http;
    http.URL = target(where);
    http.setReceiveStream(&buffer);

    const QString failure = thrownBy(http);
    QVERIFY2(QRegularExpression(says).match(failure).hasMatch(), qPrintable(failure));
    QCOMPARE(http.State(), THttpCli::httpReady);
    QCOMPARE(http.StatusCode(), status);
    QVERIFY(!http.BodyComplete() || status >= 400);
    if (status >= 400)
        QVERIFY(buffer.data().isEmpty()); // an error page is not a body
}

void TestHttpCli::asyncOutcome_data() {
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<int>("bytes");

    const QByteArray body = pageBody(2000);
    TestResponse missing = TestResponse::withStatus(404);
    missing.body = "no such page";
    TestResponse stall = TestResponse::withFault(Fault::Stall, body);
    stall.partialBytes = 300;

    const QString server;
    const int none = THttpCli::ErrorNone;
    QTest::newRow("ok") << TestResponse::ok(body) << server << none << 200 << true << 2000;
    QTest::newRow("error status ends the exchange, without body")
        << missing << server << none << 404 << true << 0;
    QTest::newRow("cut body") << TestResponse::withFault(Fault::CutBody, body) << server << none
                              << 200 << false << 1000;
    QTest::newRow("reset after headers")
        << TestResponse::withFault(Fault::Reset, body) << server << none << 200 << false << -1;
    QTest::newRow("stall in body")
        << stall << server << int(THttpCli::ErrorTimedOut) << 200 << false << 300;
    QTest::newRow("no answer") << TestResponse::withFault(Fault::NoAnswer, body) << server
                               << int(THttpCli::ErrorTimedOut) << 0 << false << 0;
    QTest::newRow("refused") << TestResponse{} << QStringLiteral("refused")
                             << int(THttpCli::ErrorRefused) << 0 << false << 0;
    QTest::newRow("unknown host") << TestResponse{} << QStringLiteral("unknown host")
                                  << int(THttpCli::ErrorHostNotFound) << 0 << false << 0;
    // The component fetches from the web, never from local files.
    QTest::newRow("file URL") << TestResponse{} << QStringLiteral("file")
                              << int(THttpCli::ErrorOther) << 0 << false << 0;
}

void TestHttpCli::asyncOutcome() {
    QFETCH(TestResponse, response);
    QFETCH(QString, where);
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(bool, complete);
    QFETCH(int, bytes);
    server_->setResponse("/page", response);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    THttpCli http;
    http.setStallTimeout(300ms);
    http.URL = target(where);
    http.setReceiveStream(&buffer);
    QSignalSpy done(&http, &THttpCli::OnRequestDone);

    http.GetASync();
    QCOMPARE(http.State(), THttpCli::httpBusy);
    QCOMPARE(done.count(), 0);
    QVERIFY(done.wait(5000));
    QCOMPARE(done.count(), 1);
    QCOMPARE(done[0][0].value<THttpCli*>(), &http);
    QCOMPARE(done[0][2].value<quint16>(), quint16(error));
    QCOMPARE(http.State(), THttpCli::httpReady);
    QCOMPARE(http.StatusCode(), status);
    QCOMPARE(http.BodyComplete(), complete);
    QCOMPARE(http.ReceivedBytes(), qint64(buffer.size()));
    if (bytes >= 0)
        QCOMPARE(buffer.size(), qint64(bytes));
    QVERIFY(response.body.startsWith(buffer.data()));
}

// A server that sends a byte now and then is never silent for the stall timeout; the low-speed
// limit ends it all the same, and only when asked for.
void TestHttpCli::lowSpeedLimitEndsATrickle() {
    TestResponse trickle = TestResponse::withFault(Fault::Trickle, pageBody(30));
    trickle.trickleMs = 200;
    server_->setResponse("/slow", trickle);
    TestResponse brief = trickle;
    brief.body = pageBody(4);
    server_->setResponse("/brief", brief);
    THttpCli http;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    http.setReceiveStream(&buffer);

    http.URL = url("/slow");
    http.setLowSpeedLimit(1000, 1s);
    QElapsedTimer clock;
    clock.start();
    QVERIFY_THROWS_EXCEPTION(qvt::Error, http.Get());
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(buffer.size() < 30);

    http.URL = url("/brief");
    http.setLowSpeedLimit(0, 0s);
    buffer.buffer().clear();
    buffer.seek(0);
    http.Get();
    QCOMPARE(buffer.data(), pageBody(4));
}

void TestHttpCli::unwritableStreamFailsTheRequest() {
    server_->setResponse("/page", TestResponse::ok(pageBody(1000)));
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly); // as a full disk would, it takes nothing
    const char* refusal = "QIODevice::write (QBuffer): ReadOnly device";
    QTest::ignoreMessage(QtWarningMsg, refusal);
    QTest::ignoreMessage(QtWarningMsg, refusal);
    THttpCli http;
    http.URL = url("/page");
    http.setReceiveStream(&readOnly);
    QVERIFY(!thrownBy(http).isEmpty());
    QVERIFY(!http.BodyComplete());

    QSignalSpy done(&http, &THttpCli::OnRequestDone);
    http.GetASync();
    QVERIFY(done.wait(5000));
    QCOMPARE(done[0][2].value<quint16>(), THttpCli::ErrorOther);
}

void TestHttpCli::boundsAndFramingAreEnforcedWhileReceiving_data() {
    QTest::addColumn<TestResponse>("response");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("maxWritten");

    constexpr int bound = 4096;
    const auto announcing = [](QByteArrayList lengths, int bodySize) {
        TestResponse response = TestResponse::ok(pageBody(bodySize));
        for (const QByteArray& length : lengths)
            response.headers.append({"Content-Length", length});
        return response;
    };
    TestResponse chunked = TestResponse::ok(pageBody(3 * bound));
    chunked.chunked = true;
    TestResponse errorBody = TestResponse::withStatus(500);
    errorBody.body = pageBody(3 * bound);
    errorBody.chunked = true; // counted while it is received, though none of it is written

    const int tooLarge = THttpCli::ErrorTooLarge;
    QTest::newRow("exactly the bound") << TestResponse::ok(pageBody(bound)) << 0 << bound;
    QTest::newRow("300 MB announced, fails at the headers")
        << announcing({"314572800"}, 100) << tooLarge << 0;
    QTest::newRow("unannounced, past the bound") << chunked << tooLarge << bound;
    QTest::newRow("chunked body without end")
        << TestResponse::withFault(Fault::Endless, pageBody(1000)) << tooLarge << bound;
    QTest::newRow("error page past the bound") << errorBody << tooLarge << 0;
    QTest::newRow("conflicting Content-Length")
        << announcing({"100", "90"}, 100) << int(THttpCli::ErrorOther) << 0;
    QTest::newRow("equal Content-Length list") << announcing({"100, 100", "100"}, 100) << 0 << 100;
    QTest::newRow("Content-Length not a number")
        << announcing({"100x"}, 100) << int(THttpCli::ErrorOther) << 0;
}

void TestHttpCli::boundsAndFramingAreEnforcedWhileReceiving() {
    QFETCH(TestResponse, response);
    QFETCH(int, error);
    QFETCH(int, maxWritten);
    server_->setResponse("/page", response);

    for (const bool synchronous : {false, true}) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        THttpCli http;
        http.URL = url("/page");
        http.setReceiveStream(&buffer);
        http.setMaxBodyBytes(4096);
        if (synchronous) {
            QCOMPARE(thrownBy(http).isEmpty(), error == THttpCli::ErrorNone);
        } else {
            QSignalSpy done(&http, &THttpCli::OnRequestDone);
            http.GetASync();
            QVERIFY(done.wait(10000));
            QCOMPARE(done[0][2].value<quint16>(), quint16(error));
        }
        QVERIFY(buffer.size() <= maxWritten);
        QCOMPARE(http.BodyComplete(), error == THttpCli::ErrorNone);
    }
    // The connection of a refused answer is not used again for the next request.
    server_->setResponse("/next", TestResponse::ok("next"));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    THttpCli http;
    http.URL = url("/next");
    http.setReceiveStream(&buffer);
    http.Get();
    QCOMPARE(buffer.data(), QByteArray("next"));
}

void TestHttpCli::busyComponentRefusesSecondRequest() {
    TestResponse slow = TestResponse::ok("late");
    slow.delayMs = 200;
    server_->setResponse("/slow", slow);

    THttpCli http;
    http.URL = url("/slow");
    QSignalSpy done(&http, &THttpCli::OnRequestDone);
    http.GetASync();
    QCOMPARE(thrownBy(http), QStringLiteral("网络连接正忙，上一个请求还没有结束"));
    QVERIFY_THROWS_EXCEPTION(qvt::Error, http.GetASync());

    // The running request is untouched by the refusals.
    QVERIFY(done.wait(5000));
    QCOMPARE(done.count(), 1);
    QCOMPARE(done[0][2].value<quint16>(), THttpCli::ErrorNone);
    QCOMPARE(server_->requestCount("/slow"), 1);
}

void TestHttpCli::abortEndsRequestWithLaterEvent() {
    TestResponse slow = TestResponse::ok("late");
    slow.delayMs = 2000;
    server_->setResponse("/slow", slow);
    server_->setResponse("/fast", TestResponse::ok("now"));

    THttpCli http;
    QSignalSpy done(&http, &THttpCli::OnRequestDone);
    http.URL = url("/slow");
    http.GetASync();
    QTRY_COMPARE(server_->requestCount("/slow"), 1);
    http.Abort();
    QCOMPARE(done.count(), 0);
    QCOMPARE(http.State(), THttpCli::httpBusy);
    QVERIFY(done.wait(5000));
    QCOMPARE(done[0][2].value<quint16>(), THttpCli::ErrorAborted);
    QCOMPARE(http.State(), THttpCli::httpReady);

    // An abort after the transfer ended, with its report still queued, replaces the report.
    done.clear();
    AbortOnQueuedReport abortFirst(http);
    http.installEventFilter(&abortFirst);
    http.URL = url("/fast");
    http.GetASync();
    QVERIFY(done.wait(5000));
    http.removeEventFilter(&abortFirst);
    QVERIFY(abortFirst.aborted);
    QTest::qWait(50);
    QCOMPARE(done.count(), 1);
    QCOMPARE(done[0][2].value<quint16>(), THttpCli::ErrorAborted);

    // An idle component gives no event.
    done.clear();
    http.Abort();
    QTest::qWait(50);
    QCOMPARE(done.count(), 0);

    // And it is still usable.
    http.URL = url("/fast");
    http.GetASync();
    QVERIFY(done.wait(5000));
    QCOMPARE(done[0][2].value<quint16>(), THttpCli::ErrorNone);
}

void TestHttpCli::abortEndsSynchronousGet() {
    TestResponse slow = TestResponse::ok("late");
    slow.delayMs = 5000;
    server_->setResponse("/slow", slow);

    THttpCli http;
    http.URL = url("/slow");
    QSignalSpy done(&http, &THttpCli::OnRequestDone);
    QTimer::singleShot(100, &http, [&http] { http.Abort(); });
    QVERIFY(!thrownBy(http).isEmpty());
    QCOMPARE(http.State(), THttpCli::httpReady);
    QTest::qWait(50);
    QCOMPARE(done.count(), 0);
}

void TestHttpCli::noEventAfterDestruction() {
    TestResponse slow = TestResponse::ok("late");
    slow.delayMs = 100;
    server_->setResponse("/slow", slow);

    int events = 0;
    QObject receiver;
    auto started = [&] {
        auto* http = new THttpCli;
        http->URL = url("/slow");
        connect(http, &THttpCli::OnRequestDone, &receiver, [&events] { ++events; });
        http->GetASync();
        return http;
    };
    THttpCli* inFlight = started();
    THttpCli* aborted = started();
    QTRY_COMPARE(server_->requestCount("/slow"), 2);
    aborted->Abort(); // its event is queued now

    delete inFlight;
    delete aborted;
    QTest::qWait(300);
    QCOMPARE(events, 0);
}

void TestHttpCli::destroyedDuringSynchronousGet() {
    TestResponse slow = TestResponse::ok("late");
    slow.delayMs = 5000;
    server_->setResponse("/slow", slow);

    auto* http = new THttpCli;
    http->URL = url("/slow");
    QTimer::singleShot(100, this, [http] { delete http; });
    QVERIFY_THROWS_EXCEPTION(qvt::Error, http->Get());
}

void TestHttpCli::fortyParallelRequests() {
    constexpr int count = 40;
    server_->setHandler([](const RecordedRequest& request) {
        TestResponse response = TestResponse::ok("page " + request.path);
        response.delayMs = 100; // long enough that no connection is free for reuse
        return response;
    });

    std::vector<std::unique_ptr<THttpCli>> components;
    std::vector<std::unique_ptr<QBuffer>> buffers;
    int finished = 0;
    for (int i = 0; i < count; ++i) {
        components.push_back(std::make_unique<THttpCli>());
        buffers.push_back(std::make_unique<QBuffer>());
        buffers.back()->open(QIODevice::WriteOnly);
        THttpCli& http = *components.back();
        http.URL = url("/p" + QByteArray::number(i));
        http.setReceiveStream(buffers.back().get());
        connect(&http, &THttpCli::OnRequestDone, this, [&finished](THttpCli*, int, quint16 error) {
            QCOMPARE(error, THttpCli::ErrorNone);
            ++finished;
        });
    }
    for (auto& http : components)
        http->GetASync();
    QTRY_COMPARE_WITH_TIMEOUT(finished, count, 10000);

    QCOMPARE(server_->connectionCount(), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(buffers[i]->data(), "page /p" + QByteArray::number(i));
}

void TestHttpCli::sequentialRequestsReuseOneConnection() {
    server_->setResponse("/page", TestResponse::ok(pageBody(500)));
    THttpCli first;
    first.URL = url("/page");
    for (int i = 0; i < 10; ++i)
        first.Get();

    // A new component of the same thread draws on the same pool.
    THttpCli second;
    second.URL = url("/page");
    QSignalSpy done(&second, &THttpCli::OnRequestDone);
    second.GetASync();
    QVERIFY(done.wait(5000));

    QCOMPARE(server_->requestCount("/page"), 11);
    QCOMPARE(server_->connectionCount(), 1);
}

void TestHttpCli::immediateReportsChainRequests() {
    constexpr int count = 20;
    for (int i = 0; i < count; ++i)
        server_->setResponse("/p" + QByteArray::number(i),
                             TestResponse::ok("page " + QByteArray::number(i)));
    THttpCli http;
    http.setImmediateReports(true);
    QBuffer body;
    QList<QByteArray> bodies;
    QList<quint16> errors;
    bool insideCall = false;
    bool reportedInsideCall = false;
    const auto send = [&](const QByteArray& path) {
        body.close();
        body.setData({});
        body.open(QIODevice::WriteOnly);
        http.URL = url(path);
        http.setReceiveStream(&body);
        insideCall = true;
        http.GetASync();
        insideCall = false;
    };
    connect(&http, &THttpCli::OnRequestDone, this, [&](THttpCli*, int, quint16 error) {
        reportedInsideCall = reportedInsideCall || insideCall;
        errors << error;
        bodies << body.data();
        // Idle inside its report: the handler starts the next request on it.
        if (bodies.size() < count)
            send("/p" + QByteArray::number(bodies.size()));
    });
    send("/p0");
    QTRY_COMPARE(bodies.size(), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(bodies[i], "page " + QByteArray::number(i));
    QCOMPARE(errors, QList<quint16>(count, THttpCli::ErrorNone));
    QCOMPARE(server_->connectionCount(), 1);

    // A request that cannot start, and an abort, are still reported later, never from inside
    // GetASync or Abort.
    http.Proxy = QStringLiteral("127.0.0.1");
    http.ProxyPort = QStringLiteral("70000");
    send("/p0");
    QTRY_COMPARE(errors.size(), count + 1);
    QVERIFY(errors.last() != THttpCli::ErrorNone);
    http.Proxy.clear();
    TestResponse slow = TestResponse::ok("late");
    slow.delayMs = 2000;
    server_->setResponse("/slow", slow);
    send("/slow");
    insideCall = true;
    http.Abort();
    insideCall = false;
    QTRY_COMPARE(errors.size(), count + 2);
    QCOMPARE(errors.last(), THttpCli::ErrorAborted);
    QVERIFY(!reportedInsideCall);
}

void TestHttpCli::proxy_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<int>("status");

    QTest::newRow("right credentials")
        << QStringLiteral("reader") << QStringLiteral("s3cr:t") << false << 200;
    QTest::newRow("wrong password")
        << QStringLiteral("reader") << QStringLiteral("guess") << false << 407;
    QTest::newRow("no credentials") << QString() << QString() << false << 407;
    QTest::newRow("proxy refuses all")
        << QStringLiteral("reader") << QStringLiteral("s3cr:t") << true << 407;
}

void TestHttpCli::proxy() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, refuse);
    QFETCH(int, status);
    server_->setProxyCredentials("reader", "s3cr:t");
    server_->setRefuseProxyCredentials(refuse);
    server_->setResponse("/book/page", TestResponse::ok("through the proxy"));

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    THttpCli http;
    http.URL = QStringLiteral("http://library.example/book/page");
    http.Proxy = QStringLiteral("127.0.0.1");
    http.ProxyPort = QString::number(server_->port());
    http.ProxyUsername = user;
    http.ProxyPassword = password;
    http.setReceiveStream(&buffer);
    const QString failure = thrownBy(http);

    QCOMPARE(http.StatusCode(), status);
    QCOMPARE(failure.isEmpty(), status == 200);
    QCOMPARE(buffer.data(), status == 200 ? QByteArray("through the proxy") : QByteArray());
    const RecordedRequest request = server_->lastRequest();
    QCOMPARE(request.target, QByteArray("http://library.example/book/page"));
    QCOMPARE(request.headers.value("proxy-authorization"),
             user.isEmpty() ? QByteArray()
                            : "Basic " + (user + u':' + password).toUtf8().toBase64());
}

void TestHttpCli::emptiedProxyGoesDirect() {
    server_->setResponse("/page", TestResponse::ok("direct"));
    TestHttpServer proxy;
    QVERIFY(proxy.listen());
    proxy.setHandler([](const RecordedRequest&) { return TestResponse::ok("proxied"); });

    THttpCli http;
    http.URL = url("/page");
    http.Proxy = QStringLiteral("127.0.0.1");
    http.ProxyPort = QString::number(proxy.port());
    http.ProxyUsername = QStringLiteral("reader");
    http.ProxyPassword = QStringLiteral("pw");
    http.Get();
    QCOMPARE(proxy.requestCount(), 1);

    http.Proxy.clear();
    http.ProxyPort.clear();
    http.ProxyUsername.clear();
    http.ProxyPassword.clear();
    http.Get();
    QCOMPARE(proxy.requestCount(), 1);
    const RecordedRequest direct = server_->lastRequest();
    QCOMPARE(direct.target, QByteArray("/page"));
    QVERIFY(!direct.headers.contains("proxy-authorization"));
}

void TestHttpCli::proxyPortOutsideRangeFailsTheRequest_data() {
    QTest::addColumn<QString>("port");
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("above 65535") << QStringLiteral("99999");
    QTest::newRow("16 bits of it are 80") << QStringLiteral("65616");
    QTest::newRow("negative") << QStringLiteral("-80");
    QTest::newRow("not a number") << QStringLiteral("eighty");
}

void TestHttpCli::proxyPortOutsideRangeFailsTheRequest() {
    QFETCH(QString, port);
    server_->setHandler([](const RecordedRequest&) { return TestResponse::ok("proxied"); });
    THttpCli http;
    http.URL = QStringLiteral("http://library.example/page");
    http.Proxy = QStringLiteral("127.0.0.1");
    http.ProxyPort = port;

    // Never some other port in its place.
    QVERIFY(thrownBy(http).contains(port));
    QSignalSpy done(&http, &THttpCli::OnRequestDone);
    http.GetASync();
    QVERIFY(done.wait());
    QCOMPARE(done.first().at(2).value<quint16>(), THttpCli::ErrorOther);
    QCOMPARE(server_->requestCount(), 0);
}

void TestHttpCli::sendsAgentAcceptAndReferer() {
    server_->setResponse("/page", TestResponse::ok("x"));
    THttpCli http;
    http.URL = url("/page");
    http.Reference = QStringLiteral("http://library.example/servlet/");
    http.Get();

    RecordedRequest request = server_->lastRequest();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.version, QByteArray("HTTP/1.1"));
    QCOMPARE(request.headers.value("user-agent"), QByteArray("Mozilla/3.0 (compatible)"));
    QCOMPARE(request.headers.value("accept"),
             QByteArray("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*"));
    QCOMPARE(request.headers.value("referer"), QByteArray("http://library.example/servlet/"));

    // No Referer when empty; a line break in a value cannot add a header.
    http.Reference.clear();
    http.Agent = QStringLiteral("Agent\r\nX-Injected: yes");
    http.Get();
    request = server_->lastRequest();
    QVERIFY(!request.headers.contains("referer"));
    QVERIFY(!request.headers.contains("x-injected"));
    QVERIFY(request.headers.value("user-agent").startsWith("Agent"));
}

void TestHttpCli::certificatesAreVerified_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("expired");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("trusted") << QByteArray("127.0.0.1") << false << true << true;
    QTest::newRow("unknown authority") << QByteArray("127.0.0.1") << false << false << false;
    QTest::newRow("another name") << QByteArray("library.example") << false << true << false;
    QTest::newRow("expired") << QByteArray("127.0.0.1") << true << true << false;
}

void TestHttpCli::certificatesAreVerified() {
    QFETCH(QByteArray, name);
    QFETCH(bool, expired);
    QFETCH(bool, trustCa);
    QFETCH(bool, accepted);
    const auto server = tlsServer(name, expired ? TestCertificateAuthority::Validity::Expired
                                                : TestCertificateAuthority::Validity::Current);
    QVERIFY(server);
    server->setResponse("/page", TestResponse::ok("over tls"));
    THttpCli http;
    http.URL = server->baseUrl() + QStringLiteral("/page");
    http.CaFile = trustCa ? caFile() : QString();
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    http.setReceiveStream(&body);

    const QString thrown = thrownBy(http);
    if (accepted) {
        QCOMPARE(thrown, QString());
        QCOMPARE(body.data(), QByteArray("over tls"));
        return;
    }
    // Said as the system's verifier says it, behind the program's own words.
    const QString prefix = Rc::ui(Rc::FailCertificateInvalid()).arg(QString());
    QVERIFY2(thrown.startsWith(prefix) && thrown.size() > prefix.size() + 5, qPrintable(thrown));
    QCOMPARE(http.LastError(), THttpCli::ErrorCertificate);
    QCOMPARE(http.ErrorText(), thrown);
    QSignalSpy done(&http, &THttpCli::OnRequestDone);
    http.GetASync();
    QVERIFY(done.wait());
    QCOMPARE(done.first().at(2).value<quint16>(), THttpCli::ErrorCertificate);
    QCOMPARE(body.data(), QByteArray());
    QCOMPARE(server->requestCount(), 0);

    // A CA file that cannot be read trusts nothing, not everything.
    http.CaFile = caDir_.filePath(QStringLiteral("missing.pem"));
    QVERIFY(thrownBy(http).startsWith(prefix));
    QCOMPARE(server->requestCount(), 0);
}

void TestHttpCli::httpsConnectionIsReused() {
    const auto server = tlsServer();
    QVERIFY(server);
    server->setResponse("/page", TestResponse::ok("x"));
    // Another component of the thread takes the same connection.
    THttpCli components[2];
    for (THttpCli& http : components) {
        http.URL = server->baseUrl() + QStringLiteral("/page");
        http.CaFile = caFile();
        for (int i = 0; i < 5; ++i)
            http.Get();
    }
    QCOMPARE(server->requestCount(), 10);
    QCOMPARE(server->connectionCount(), 1);
}

void TestHttpCli::redirectsNeverLeaveHttps_data() {
    QTest::addColumn<QString>("start"); // "http" or "https": the server asked first
    // Each hop's Location: %HTTP% and %HTTPS% stand for the two servers.
    QTest::addColumn<QStringList>("hops");
    QTest::addColumn<bool>("followed");
    QTest::newRow("http to https")
        << QStringLiteral("http") << QStringList{QStringLiteral("%HTTPS%/page")} << true;
    QTest::newRow("https to https, relative")
        << QStringLiteral("https") << QStringList{QStringLiteral("/page")} << true;
    QTest::newRow("https to http")
        << QStringLiteral("https") << QStringList{QStringLiteral("%HTTP%/page")} << false;
    QTest::newRow("http to https to http")
        << QStringLiteral("http")
        << QStringList{QStringLiteral("%HTTPS%/hop1"), QStringLiteral("%HTTP%/page")} << false;
    QTest::newRow("http to another scheme")
        << QStringLiteral("http") << QStringList{QStringLiteral("ftp://127.0.0.1/page")} << false;
}

void TestHttpCli::redirectsNeverLeaveHttps() {
    QFETCH(QString, start);
    QFETCH(QStringList, hops);
    QFETCH(bool, followed);
    const auto tls = tlsServer();
    QVERIFY(tls);
    for (TestHttpServer* server : {server_.get(), tls.get()}) {
        server->setResponse("/page", TestResponse::ok("the page"));
        for (qsizetype hop = 0; hop < hops.size(); ++hop) {
            QString location = hops[hop];
            location.replace(QStringLiteral("%HTTP%"), server_->baseUrl())
                .replace(QStringLiteral("%HTTPS%"), tls->baseUrl());
            server->setResponse(
                hop == 0 ? QByteArray("/moved") : "/hop" + QByteArray::number(hop),
                TestResponse::withStatus(301).withHeader("Location", location.toLatin1()));
        }
    }
    THttpCli http;
    http.URL = (start == u"http" ? server_->baseUrl() : tls->baseUrl()) + QStringLiteral("/moved");
    http.CaFile = caFile();
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    http.setReceiveStream(&body);
    const QString thrown = thrownBy(http);
    if (followed) {
        QCOMPARE(thrown, QString());
        QCOMPARE(body.data(), QByteArray("the page"));
        return;
    }
    QVERIFY2(thrown.startsWith(Rc::ui(Rc::FailRedirectRefused()).left(5)), qPrintable(thrown));
    QCOMPARE(http.LastError(), THttpCli::ErrorRedirectRefused);
    QCOMPARE(body.data(), QByteArray());
    // Nothing was asked of the place it pointed to.
    QCOMPARE(server_->requestCount("/page") + tls->requestCount("/page"), 0);
}

void TestHttpCli::httpsThroughProxyTunnel_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("passed");
    QTest::newRow("right password") << QStringLiteral("s3cr:t") << true;
    QTest::newRow("wrong password") << QStringLiteral("guess") << false;
}

void TestHttpCli::httpsThroughProxyTunnel() {
    QFETCH(QString, password);
    QFETCH(bool, passed);
    const auto tls = tlsServer();
    QVERIFY(tls);
    tls->setResponse("/book/page", TestResponse::ok("through the tunnel"));
    server_->setProxyCredentials("reader", "s3cr:t");
    THttpCli http;
    http.URL = tls->baseUrl() + QStringLiteral("/book/page");
    http.CaFile = caFile();
    http.Proxy = QStringLiteral("127.0.0.1");
    http.ProxyPort = QString::number(server_->port());
    http.ProxyUsername = QStringLiteral("reader");
    http.ProxyPassword = password;
    QBuffer body;
    body.open(QIODevice::WriteOnly);
    http.setReceiveStream(&body);
    const QString thrown = thrownBy(http);

    const RecordedRequest connect = server_->requests().value(0);
    QCOMPARE(connect.method, QByteArray("CONNECT"));
    QCOMPARE(connect.target, tls->hostPort());
    if (!passed) {
        QVERIFY(!thrown.isEmpty());
        QCOMPARE(tls->requestCount(), 0);
        return;
    }
    QCOMPARE(thrown, QString());
    QCOMPARE(body.data(), QByteArray("through the tunnel"));
    QCOMPARE(connect.headers.value("proxy-authorization"),
             "Basic " + QByteArray("reader:s3cr:t").toBase64());
    // The proxy saw only the tunnel; the request itself went inside it, in origin form.
    QCOMPARE(server_->requestCount(), 1);
    QCOMPARE(tls->lastRequest().target, QByteArray("/book/page"));
}

QTEST_GUILESS_MAIN(TestHttpCli)
#include "tst_httpcli.moc"
