/*
 * Runs the qvtdl program's serve command as a child process against a library produced by
 * LibraryServerProcess, and talks to it as a browser page would, over HTTP or HTTPS and raw
 * sockets. init() gives each test a new temporary folder holding work, config, cache, data and
 * dest. writeSettings() and setUpLibrary() fill config and work, and serve() starts the process,
 * reads its address and fetches a token. call() sends one JSON request and waits for its answer.
 * openEvents() keeps the event stream open, and its handler updates entries_, order_, statuses_
 * and messages_ for the QTRY checks. cleanup() closes the stream and kills whatever process is
 * left.
 */
#include "catalogue/CatalogueLock.h"
#include "tests/support/LibraryServerProcess.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace {

// Used for every non-ASCII name, state and message the server reports.
QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

// `qvtdl serve` as a browser's page uses it, against a generated library: each test in a
// folder of its own, the server a process of its own.
class TestWebServe : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refusesToStartWhereItMayNot_data();
    void refusesToStartWhereItMayNot();
    void apiWorksTheList();
    void passwordOverTheWire();
    void oversizedRequestIsCutOff();
    void tlsWhenCertificateIsSet();
    void catalogueUpdateAndDirectDownload();

private:
    // Every file a test uses lies under that test's own temporary folder.
    QString path(const QString& relative) const { return dir_->filePath(relative); }
    void writeSettings(const QByteArray& more = {});
    void setUpLibrary(const QStringList& serverOptions = {});
    QProcess* startServe(const QStringList& arguments);
    // Starts `qvtdl serve` on a free port and waits for its address.
    void serve(const QStringList& arguments = {}, const QByteArray& scheme = "http");
    void setPassword(const QByteArray& password);
    // Ends the server with SIGTERM, as a service manager does.
    ProcessRun terminate();
    // status stays 0 when no HTTP status came back, and json stays empty when the body was not a
    // JSON object.
    struct Answer {
        int status = 0;
        QJsonObject json;
        QList<QNetworkReply::RawHeaderPair> headers;
    };
    Answer call(const QByteArray& method, const QString& path, const QJsonObject& body = {},
                bool withToken = true);
    void openEvents();
    // An id the stream never mentioned gives an empty object, whose fields read as empty strings
    // and zeros.
    QJsonObject entry(int id) const { return entries_.value(id); }
    QStringList listed();

    // init() replaces it, and the old QTemporaryDir deletes its folder as it is destroyed.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<LibraryServerProcess> library_;
    // startServe() replaces it, so a run of setPassword() and a later serve() use it one after the
    // other.
    std::unique_ptr<QProcess> serve_;
    QNetworkAccessManager network_;
    // The scheme, host and port of the running server. It serves both as the URL prefix and as the
    // Origin header.
    QString base_;
    QByteArray token_;
    QByteArray cookie_;
    // When set, every call uses this TLS configuration, which trusts the test authority.
    std::optional<QSslConfiguration> tls_;
    // What the event stream said: each book's last entry, every status, every message.
    QNetworkReply* events_ = nullptr;
    // Holds bytes received that no blank line has closed yet, since one event can arrive split
    // across reads.
    QByteArray eventBuffer_;
    QHash<int, QJsonObject> entries_;
    // Ids in the order the last full list gave them. An entries event updates entries_ but never
    // adds to this.
    QList<int> order_;
    QList<QJsonObject> statuses_;
    QStringList messages_;
};

// Runs before each test and each data row. The event state must be cleared because the test object
// lives across all the tests.
void TestWebServe::init() {
    tls_.reset();
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    for (const char* folder : {"work", "config", "cache", "data", "dest"})
        QVERIFY(QDir(dir_->path()).mkpath(QLatin1String(folder)));
    // LIBRARY_SERVER_PATH comes from the build.
    library_ = std::make_unique<LibraryServerProcess>(QStringLiteral(LIBRARY_SERVER_PATH));
    entries_.clear();
    order_.clear();
    statuses_.clear();
    messages_.clear();
    token_.clear();
    cookie_.clear();
}

// Aborts the event stream first, since it stays open for as long as the server runs. It then kills
// a server that is still running and drops the library server object.
void TestWebServe::cleanup() {
    if (events_) {
        events_->abort();
        events_->deleteLater();
        events_ = nullptr;
    }
    // A test that ended the server through terminate() leaves it NotRunning, so only a leftover
    // process is killed here.
    if (serve_ && serve_->state() != QProcess::NotRunning) {
        serve_->kill();
        serve_->waitForFinished();
    }
    serve_.reset();
    library_.reset();
}

// Writes the [proxy] section with the dest folder and fixed counts, then appends more, such as a
// [web] or [mirror] section. The file lies under the folder that XDG_CONFIG_HOME names for the
// child.
void TestWebServe::writeSettings(const QByteArray& more) {
    QVERIFY(writeFile(path(QStringLiteral("config/qvtdownload.ini")),
                      "[proxy]\nDestDIR=" + path(QStringLiteral("dest")).toUtf8() +
                          "/\nHttpNum=3\nReconnectNum=1\n" + more));
}

// Generates the library, serves it with serverOptions and writes the returned servlet address to
// work/qvthost.dat, ending in CRLF.
void TestWebServe::setUpLibrary(const QStringList& serverOptions) {
    const QString library = path(QStringLiteral("library"));
    QVERIFY(library_->generate(library, 6));
    const QByteArray servlet = library_->serve(library, serverOptions);
    QVERIFY(!servlet.isEmpty());
    QVERIFY(writeFile(path(QStringLiteral("work/qvthost.dat")), servlet + "\r\n"));
}

// Only starts the process. Callers then either wait for its listening line through serve() or wait
// for its end through finishProcess().
QProcess* TestWebServe::startServe(const QStringList& arguments) {
    serve_ = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QVT_CODEPAGE"), QStringLiteral("936"));
    // The XDG variables keep settings, cache and data under the test folder, and the working
    // directory is work, where qvthost.dat and the catalogue lie.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    serve_->setProcessEnvironment(environment);
    serve_->setWorkingDirectory(path(QStringLiteral("work")));
    serve_->start(QStringLiteral(QVTDL_PATH), QStringList{QStringLiteral("serve")} + arguments);
    return serve_.get();
}

void TestWebServe::serve(const QStringList& arguments, const QByteArray& scheme) {
    QProcess* process = startServe(
        QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + arguments);
    QVERIFY(process->waitForStarted());
    // Waits up to 30 s for a whole line. If none comes, the server's stderr becomes the failure
    // message.
    QVERIFY2(QTest::qWaitFor([process] { return process->canReadLine(); }, 30000),
             process->readAllStandardError().constData());
    const QByteArray line = process->readLine().trimmed();
    QVERIFY2(line.startsWith("listening " + scheme + "://127.0.0.1:"), line.constData());
    base_ = QString::fromLatin1(line.mid(int(strlen("listening "))));
    base_.chop(1);
    // Without a password, /api/session answers 200 with the token. With one set it does not, and
    // token_ stays empty until a login.
    const Answer session = call("GET", QStringLiteral("/api/session"));
    if (session.status == 200)
        token_ = session.json.value(QStringLiteral("csrf")).toString().toLatin1();
}

// Returns what finishProcess() collects, the exit status and the output, and tests read the access
// log from that output.
ProcessRun TestWebServe::terminate() {
#ifdef Q_OS_UNIX
    ::kill(pid_t(serve_->processId()), SIGTERM);
#else
    serve_->terminate();
#endif
    return finishProcess(*serve_);
}

// Sends one request and runs a local event loop until the reply finishes, so the call blocks the
// test. Origin and a JSON content type are always set. The token goes unless withToken is false,
// and the cookie goes when cookie_ is set. A GET carries no body, and every other method sends
// body as JSON, even when it is an empty object.
TestWebServe::Answer TestWebServe::call(const QByteArray& method, const QString& path,
                                        const QJsonObject& body, bool withToken) {
    QNetworkRequest request(QUrl(base_ + path));
    if (tls_)
        request.setSslConfiguration(*tls_);
    request.setRawHeader("Origin", base_.toLatin1());
    if (withToken)
        request.setRawHeader("X-CSRF-Token", token_);
    if (!cookie_.isEmpty())
        request.setRawHeader("Cookie", cookie_);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply =
        method == "GET" ? network_.get(request)
                        : network_.sendCustomRequest(request, method, QJsonDocument(body).toJson());
    QEventLoop loop;
    // The connection is made before exec(), so the finished signal cannot be missed.
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    // This is 0 when there is no HTTP status, for example when the connection failed.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.json = QJsonDocument::fromJson(reply->readAll()).object();
    answer.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    // Messages in the answer are appended to messages_ just as streamed ones are, so a test finds
    // a message whichever way it arrived.
    for (const QJsonValue message : answer.json.value(QStringLiteral("messages")).toArray())
        messages_ << message.toObject().value(QStringLiteral("text")).toString();
    return answer;
}

// Opens GET /api/events with the cookie but no Origin or token, and parses server-sent events as
// they arrive. It returns only once a status event has come, so the stream is live before the test
// acts.
void TestWebServe::openEvents() {
    QNetworkRequest request(QUrl(base_ + QStringLiteral("/api/events")));
    if (!cookie_.isEmpty())
        request.setRawHeader("Cookie", cookie_);
    events_ = network_.get(request);
    connect(events_, &QNetworkReply::readyRead, this, [this] {
        eventBuffer_ += events_->readAll();
        qsizetype end = 0;
        // Each event ends at a blank line. A complete block is taken off the front of the buffer,
        // and a partial one waits for the next read.
        while ((end = eventBuffer_.indexOf("\n\n")) >= 0) {
            const QByteArray block = eventBuffer_.left(end);
            eventBuffer_.remove(0, end + 2);
            QByteArray name;
            QByteArray data;
            // Only the last "event: " line and the last "data: " line of a block are kept.
            for (const QByteArray& line : block.split('\n')) {
                if (line.startsWith("event: "))
                    name = line.mid(7);
                else if (line.startsWith("data: "))
                    data = line.mid(6);
            }
            const QJsonObject json = QJsonDocument::fromJson(data).object();
            QJsonArray entries;
            // A list event replaces all entries and the order, an entries event updates single
            // books in place, and status and message events are appended.
            if (name == "list") {
                entries = json.value(QStringLiteral("list")).toArray();
                entries_.clear();
                order_.clear();
            } else if (name == "entries") {
                entries = json.value(QStringLiteral("entries")).toArray();
            } else if (name == "status") {
                statuses_ << json;
            } else if (name == "message") {
                messages_ << json.value(QStringLiteral("text")).toString();
            }
            for (const QJsonValue value : entries) {
                const int id = value.toObject().value(QStringLiteral("id")).toInt();
                // Only a list event adds to order_, and it adds each id once, the first time that
                // id appears.
                if (!entries_.contains(id) && name == "list")
                    order_ << id;
                entries_.insert(id, value.toObject());
            }
        }
    });
    QTRY_VERIFY(!statuses_.isEmpty());
}

// Runs `qvtdl list` in the server's environment and work folder and returns its non-empty lines,
// one per saved list entry.
QStringList TestWebServe::listed() {
    QProcess list;
    list.setProcessEnvironment(serve_->processEnvironment());
    list.setWorkingDirectory(path(QStringLiteral("work")));
    list.start(QStringLiteral(QVTDL_PATH), {QStringLiteral("list")});
    const ProcessRun run = finishProcess(list);
    return run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Each row gives the arguments, whether the test holds the catalogue lock, the expected exit
// status and a text that stderr must contain.
void TestWebServe::refusesToStartWhereItMayNot_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("holdLock");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("catalogue held")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} << true << 4
        << QStringLiteral("qvtinfo.cds");
    QTest::newRow("no password off loopback")
        << QStringList{QStringLiteral("--listen"), QStringLiteral("0.0.0.0:0")} << false << 4
        << QStringLiteral("needs a password");
    QTest::newRow("bad address") << QStringList{QStringLiteral("--listen"),
                                                QStringLiteral("localhost")}
                                 << false << 2 << QStringLiteral("ADDRESS:PORT");
}

// A refused start must print nothing on stdout, in particular no listening line.
void TestWebServe::refusesToStartWhereItMayNot() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, holdLock);
    QFETCH(int, status);
    QFETCH(QString, reason);
    writeSettings();
    // The server's address file makes the current folder the one with the catalogue.
    QVERIFY(writeFile(path(QStringLiteral("work/qvthost.dat")), "http://127.0.0.1:9/servlet/\r\n"));
    // The test takes the lock on qvtinfo.cds first, so the server finds it already held. The lock
    // goes when the function returns.
    CatalogueLock lock(path(QStringLiteral("work/qvtinfo.cds")));
    if (holdLock)
        QVERIFY(lock.tryLock());
    const ProcessRun run = finishProcess(*startServe(arguments));
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

void TestWebServe::apiWorksTheList() {
    // Each page takes a while, so a book can be watched and stopped as it goes.
    setUpLibrary({QStringLiteral("--delay"), QStringLiteral("200")});
    writeSettings();
    // The second book lacks a page: it fails, and says why.
    QVERIFY(QFile::remove(path(QStringLiteral("library/books/10000002/T00005_00.QVT"))));
    serve();
    // No password is set, so serve() already holds a token.
    QVERIFY(!token_.isEmpty());
    // The stream is opened before any change, so the list events for the additions are seen.
    openEvents();

    // Roots 1 to 6, the first one's categories 7 to 9, one book in each of 7 and 8.
    Answer answer = call("POST", QStringLiteral("/api/open"), {{QStringLiteral("id"), 0}});
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.json.value(QStringLiteral("items")).toArray().size(), 6);
    QCOMPARE(call("POST", QStringLiteral("/api/open"), {{QStringLiteral("id"), 1}}).status, 200);
    answer = call("POST", QStringLiteral("/api/open"), {{QStringLiteral("id"), 7}});
    QVERIFY(answer.json.value(QStringLiteral("books")).toBool());
    const QJsonObject book = answer.json.value(QStringLiteral("items")).toArray().at(0).toObject();
    QCOMPARE(book.value(QStringLiteral("id")).toInt(), 10);
    QCOMPARE(book.value(QStringLiteral("name")).toString(), text("儒家思想研究"));
    QCOMPARE(call("POST", QStringLiteral("/api/open"), {{QStringLiteral("id"), 8}}).status, 200);
    // A book is no category; an ID the catalogue lacks is said so.
    QCOMPARE(call("POST", QStringLiteral("/api/open"), {{QStringLiteral("id"), 10}}).status, 400);
    QCOMPARE(call("POST", QStringLiteral("/api/open"), {{QStringLiteral("id"), 99}}).status, 404);
    answer = call("GET", QStringLiteral("/api/search?title=%E5%84%92%E5%AE%B6"));
    QCOMPARE(answer.json.value(QStringLiteral("items")).toArray().size(), 1);

    // The ids repeat 10 and include category 7. Only the two books are added, once each, and the
    // repeated 10 produces the message checked below.
    answer = call("POST", QStringLiteral("/api/list/add"),
                  {{QStringLiteral("ids"), QJsonArray{10, 11, 10, 7}}});
    QCOMPARE(answer.json.value(QStringLiteral("added")).toArray(), (QJsonArray{10, 11}));
    QVERIFY(messages_.contains(text("下载列表中已经包含此书了!")));
    // The list reaches entries_ through the stream, so the check retries until the list event has
    // come.
    QTRY_COMPARE(order_, (QList<int>{10, 11}));
    QCOMPARE(entry(10).value(QStringLiteral("state")).toString(), text("列表未下载"));

    // Started, the first book reports its pages as they come; stopped, it is unfinished.
    QCOMPARE(call("POST", QStringLiteral("/api/list/start")).status, 200);
    // Pages come at the library's 200 ms delay, so the check waits up to 30 s for the first book
    // to reach at least 3 pages.
    QTRY_VERIFY_WITH_TIMEOUT(entry(10).value(QStringLiteral("downloaded")).toInt() >= 3, 30000);
    QCOMPARE(entry(10).value(QStringLiteral("state")).toString(), text("正在下载"));
    // At least one status event while running must report pagesPerSecond.
    QTRY_VERIFY(std::any_of(statuses_.cbegin(), statuses_.cend(), [](const QJsonObject& status) {
        return status.value(QStringLiteral("running"))
            .toObject()
            .contains(QStringLiteral("pagesPerSecond"));
    }));
    QCOMPARE(call("POST", QStringLiteral("/api/list/stop")).status, 200);
    QTRY_COMPARE(entry(10).value(QStringLiteral("state")).toString(), text("下载未完成"));
    QCOMPARE(entry(10).value(QStringLiteral("reason")).toString(), text("您停止了下载"));

    // An unfinished book leaves the list only once the user confirms.
    answer =
        call("POST", QStringLiteral("/api/list/remove"), {{QStringLiteral("ids"), QJsonArray{10}}});
    QCOMPARE(answer.json.value(QStringLiteral("unconfirmed")).toArray(), (QJsonArray{10}));
    QCOMPARE(answer.json.value(QStringLiteral("questions")).toArray().at(0).toString(),
             text("《儒家思想研究》未完成下载,请您确认是否删除?"));
    QCOMPARE(order_.size(), 2);

    // Started again it resumes and completes; the chain goes on to the second, which fails.
    QCOMPARE(call("POST", QStringLiteral("/api/list/start")).status, 200);
    // The first book must finish before the second starts and fails, so the check waits up to 60
    // s.
    QTRY_COMPARE_WITH_TIMEOUT(entry(11).value(QStringLiteral("state")).toString(), text("下载错误"),
                              60000);
    QCOMPARE(entry(10).value(QStringLiteral("state")).toString(), text("下载完成"));
    QCOMPARE(entry(10).value(QStringLiteral("percent")).toInt(), 100);
    // A complete book has downloaded all its pages and reports 100 percent.
    QCOMPARE(entry(10).value(QStringLiteral("downloaded")).toInt(),
             entry(10).value(QStringLiteral("bookPages")).toInt());
    QVERIFY2(entry(11)
                 .value(QStringLiteral("reason"))
                 .toString()
                 .contains(QStringLiteral("T00005_00.QVT")),
             qPrintable(entry(11).value(QStringLiteral("reason")).toString()));
    // Compares every file of the first book, byte for byte, with its copy under dest in a folder
    // named after the book.
    const QDir served(path(QStringLiteral("library/books/10000001")));
    const QDir stored(path(QStringLiteral("dest/") + text("儒家思想研究")));
    for (const QString& name : served.entryList(QDir::Files))
        QVERIFY2(readAll(stored.filePath(name)) == readAll(served.filePath(name)),
                 qPrintable(name));

    // Going on after a failure, every waiting book has been tried: nothing more starts.
    QTRY_VERIFY(!statuses_.last().value(QStringLiteral("downloading")).toBool() &&
                !statuses_.last().value(QStringLiteral("chainPending")).toBool());

    // Hold, release and remove: the list's own rules, shown live.
    QCOMPARE(
        call("POST", QStringLiteral("/api/list/hold"), {{QStringLiteral("ids"), QJsonArray{10}}})
            .json.value(QStringLiteral("changed"))
            .toArray(),
        (QJsonArray{10}));
    QCOMPARE(
        call("POST", QStringLiteral("/api/list/release"), {{QStringLiteral("ids"), QJsonArray{11}}})
            .status,
        200);
    QTRY_COMPARE(entry(10).value(QStringLiteral("state")).toString(), text("不下载"));
    QTRY_COMPARE(entry(11).value(QStringLiteral("state")).toString(), text("列表未下载"));
    answer =
        call("POST", QStringLiteral("/api/list/remove"), {{QStringLiteral("ids"), QJsonArray{10}}});
    QCOMPARE(answer.json.value(QStringLiteral("removed")).toArray(), (QJsonArray{10}));
    QTRY_COMPARE(order_, (QList<int>{11}));
    // Taking a book off the list keeps the files it already downloaded.
    QVERIFY(stored.exists(QStringLiteral("T00001_00.QVT")));

    // Bad commands are refused and change nothing.
    QCOMPARE(call("POST", QStringLiteral("/api/list/hold"), {{QStringLiteral("ids"), 11}}).status,
             400);
    QCOMPARE(
        call("POST", QStringLiteral("/api/list/hold"), {{QStringLiteral("ids"), QJsonArray{1.5}}})
            .status,
        400);
    QCOMPARE(call("POST", QStringLiteral("/api/nothing")).status, 404);
    // The same POST without the token gets 403.
    QCOMPARE(call("POST", QStringLiteral("/api/list/start"), {}, false).status, 403);

    // SIGTERM ends it as closing the window does; the list is saved.
    QCOMPARE(terminate().status, 0);
    // listed() reads what the server saved on its way out, and only book 11 is left.
    QCOMPARE(listed().size(), 1);
    QVERIFY2(listed().value(0).startsWith(text("11\t列表未下载\t")),
             qPrintable(listed().join(u'\n')));
}

void TestWebServe::passwordOverTheWire() {
    setUpLibrary();
    writeSettings();
    // After setPassword() the settings hold the hash and nothing of the plain text.
    setPassword("a good password");
    const QByteArray settings = readAll(path(QStringLiteral("config/qvtdownload.ini")));
    QVERIFY(settings.contains("PasswordHash=\"pbkdf2-sha256$"));
    QVERIFY(!settings.contains("good password"));

    serve();
    // With a password set, serve() got no 200 from /api/session and so no token.
    QVERIFY(token_.isEmpty());
    QCOMPARE(call("GET", QStringLiteral("/api/list")).status, 401);
    QCOMPARE(call("POST", QStringLiteral("/api/login"),
                  {{QStringLiteral("password"), QStringLiteral("wrong")}})
                 .status,
             401);
    const Answer login = call("POST", QStringLiteral("/api/login"),
                              {{QStringLiteral("password"), QStringLiteral("a good password")}});
    QCOMPARE(login.status, 200);
    // rawHeaderPairs() keeps header names as the server sent them, so they are compared in
    // lowercase.
    for (const auto& [name, value] : login.headers)
        if (name.toLower() == "set-cookie")
            cookie_ = value.split(';').first();
    QVERIFY(cookie_.startsWith("qvtsession="));
    // The token can be fetched only after the login, with the new cookie.
    token_ = call("GET", QStringLiteral("/api/session"))
                 .json.value(QStringLiteral("csrf"))
                 .toString()
                 .toLatin1();
    QCOMPARE(call("GET", QStringLiteral("/api/list")).status, 200);
    QCOMPARE(call("POST", QStringLiteral("/api/list/start")).status, 200);
    QCOMPARE(call("POST", QStringLiteral("/api/logout")).status, 200);
    QCOMPARE(call("GET", QStringLiteral("/api/list")).status, 401);
    // The access log names requests, never the password or the cookie.
    const ProcessRun run = terminate();
    QCOMPARE(run.status, 0);
    const QByteArray log = run.err.toUtf8();
    QVERIFY2(log.contains("POST /api/login 401") && log.contains("POST /api/login 200"),
             log.constData());
    // mid(11) removes "qvtsession=", which is 11 characters, so only the session's value is
    // searched for in the log.
    QVERIFY(!log.contains("good password") && !log.contains(cookie_.mid(11)));
}

// Runs `qvtdl serve --set-password` through startServe(), so it replaces serve_ and uses the test
// environment. Closing stdin after the two lines ends the input.
void TestWebServe::setPassword(const QByteArray& password) {
    // Read twice from standard input; only its hash reaches the settings.
    QProcess* set = startServe({QStringLiteral("--set-password")});
    set->write(password + '\n' + password + '\n');
    set->closeWriteChannel();
    const ProcessRun run = finishProcess(*set);
    QVERIFY2(run.status == 0, qPrintable(run.err));
}

void TestWebServe::tlsWhenCertificateIsSet() {
    setUpLibrary();
    const TestCertificateAuthority authority;
    const TestCertificateAuthority::Issued issued = authority.issue("127.0.0.1");
    QVERIFY(writeFile(path(QStringLiteral("cert.pem")), issued.certificatePem));
    QVERIFY(writeFile(path(QStringLiteral("key.pem")), issued.keyPem));
    writeSettings("[web]\nCertificate=" + path(QStringLiteral("cert.pem")).toUtf8() +
                  "\nKey=" + path(QStringLiteral("key.pem")).toUtf8() + "\n");
    setPassword("a good password");
    // Keeps the default CAs and adds the test authority, and every call uses this configuration
    // from here on.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromData(authority.certificatePem()));
    tls_ = tls;
    // With a certificate and key set in [web], the listening line must say https.
    serve({}, "https");
    const Answer login = call("POST", QStringLiteral("/api/login"),
                              {{QStringLiteral("password"), QStringLiteral("a good password")}});
    QCOMPARE(login.status, 200);
    QByteArray cookie;
    for (const auto& [name, value] : login.headers)
        if (name.toLower() == "set-cookie")
            cookie = value;
    QVERIFY2(cookie.startsWith("__Host-qvtsession=") && cookie.endsWith("; Secure"),
             cookie.constData());
    // Plain http on the same port gets no answer.
    QTcpSocket plain;
    // A raw socket sends plain HTTP to the TLS port.
    plain.connectToHost(QStringLiteral("127.0.0.1"), QUrl(base_).port());
    QVERIFY(plain.waitForConnected());
    plain.write("GET /api/session HTTP/1.1\r\nHost: " + QUrl(base_).authority().toLatin1() +
                "\r\n\r\n");
    // Either the server has already closed the connection or it must close it within 10 s.
    // Whatever arrived must not be a 200.
    QVERIFY(plain.state() != QAbstractSocket::ConnectedState || plain.waitForDisconnected(10000));
    QVERIFY(!plain.readAll().startsWith("HTTP/1.1 200"));
    // A damaged key stops the start, naming it.
    QCOMPARE(terminate().status, 0);
    QVERIFY(writeFile(path(QStringLiteral("key.pem")), "not a key"));
    // The same settings, now with a key file that cannot be read as a key, must end the start with
    // status 4.
    const ProcessRun run = finishProcess(*startServe({}));
    QCOMPARE(run.status, 4);
    QVERIFY2(run.err.contains(QStringLiteral("key.pem")), qPrintable(run.err));
}

void TestWebServe::catalogueUpdateAndDirectDownload() {
    setUpLibrary();
    writeSettings("[mirror]\nPause=0\n");
    serve();
    openEvents();
    // The whole catalogue comes in, with its progress; then the local search finds a book of a
    // category nobody opened.
    QCOMPARE(call("POST", QStringLiteral("/api/mirror")).status, 200);
    // A second update while the first is running gets 409.
    QCOMPARE(call("POST", QStringLiteral("/api/mirror")).status, 409);
    // Waits up to 60 s for the last status's mirror text to begin with the fixed completion text.
    QTRY_VERIFY_WITH_TIMEOUT(statuses_.last()
                                 .value(QStringLiteral("mirror"))
                                 .toObject()
                                 .value(QStringLiteral("text"))
                                 .toString()
                                 .startsWith(text("书目更新完毕")),
                             60000);
    // The title is sent percent-encoded as UTF-8, and the search runs over the updated local
    // catalogue.
    const Answer found = call("GET", QStringLiteral("/api/search?title=%E5%AE%8B%E8%AF%8D"));
    QCOMPARE(found.json.value(QStringLiteral("items")).toArray().size(), 1);

    // A book by its first-page address, checked as the window's dialog checks it.
    QCOMPARE(
        call("POST", QStringLiteral("/api/direct"), {{QStringLiteral("title"), QString()}}).status,
        200);
    QVERIFY(messages_.contains(text("书名和首页地址不能为空！")));
    // Resolves a path that begins with '/' against the servlet address in qvthost.dat, keeping the
    // scheme, host and port and replacing the path.
    const QString address =
        QUrl(QString::fromLatin1(readAll(path(QStringLiteral("work/qvthost.dat"))).trimmed()))
            .resolved(QUrl(QStringLiteral("/books/10000003/T00001_00.QVT")))
            .toString();
    QCOMPARE(call("POST", QStringLiteral("/api/direct"),
                  {{QStringLiteral("title"), text("直接")}, {QStringLiteral("address"), address}})
                 .status,
             200);
    // The last status's info must reach the fixed completion text for the direct download within
    // 30 s.
    QTRY_COMPARE_WITH_TIMEOUT(statuses_.last().value(QStringLiteral("info")).toString(),
                              text("直接下载：直接：下载完成"), 30000);
    // Once the download is done, the status no longer reports a direct download running.
    QVERIFY(!statuses_.last().value(QStringLiteral("direct")).toBool());
    QVERIFY(QFileInfo::exists(
        path(QStringLiteral("dest/") + text("直接") + QStringLiteral("/T00001_00.QVT"))));
}

void TestWebServe::oversizedRequestIsCutOff() {
    setUpLibrary();
    writeSettings();
    serve();
    // A body far beyond any request of the page: the connection goes before it is all read.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), QUrl(base_).port());
    QVERIFY(socket.waitForConnected());
    // Announces a 50,000,000-byte body.
    const QByteArray head =
        "POST /api/list/add HTTP/1.1\r\nHost: " + QUrl(base_).authority().toLatin1() +
        "\r\nContent-Length: 50000000\r\n\r\n";
    socket.write(head);
    const QByteArray chunk(64 * 1024, 'x');
    qint64 sent = 0;
    // Writes 64 KiB chunks while the socket is connected, processing events so the socket notices
    // when the server closes it. The loop ends at the close or once the whole announced length is
    // sent.
    while (socket.state() == QAbstractSocket::ConnectedState && sent < 50000000) {
        sent += socket.write(chunk);
        socket.waitForBytesWritten(1000);
        QCoreApplication::processEvents();
    }
    QVERIFY(socket.state() != QAbstractSocket::ConnectedState || socket.waitForDisconnected(5000));
    // Less than a tenth of the announced body went out, so the server dropped the connection long
    // before reading it all.
    QVERIFY2(sent < 5000000, QByteArray::number(sent).constData());
    // The server goes on serving.
    QCOMPARE(call("GET", QStringLiteral("/api/list")).status, 200);
}

// Runs under a QCoreApplication. The network calls and QTRY checks rely on its event loop.
QTEST_GUILESS_MAIN(TestWebServe)
#include "tst_webserve.moc"
