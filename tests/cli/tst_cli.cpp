#include "cli/ProgressMeter.h"
#include "platform/CodePage.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

using Fault = TestResponse::Fault;

Q_DECLARE_METATYPE(TestResponse)

namespace {

struct Run {
    int status = -1;
    QString out;
    QString err;
};

QByteArray gb(const char* utf8) {
    return platform::fromUnicode(platform::SimplifiedChinese, QString::fromUtf8(utf8));
}

// Answer lines of the servlet: two leading lines, one group per item, one closing line.
struct Category {
    const char* catId;
    const char* name;
    const char* flag;
};
QByteArray categoryAnswer(std::initializer_list<Category> items) {
    QByteArray answer = "head\r\nhead\r\n";
    for (const Category& item : items)
        answer +=
            QByteArray(item.catId) + "\r\n" + gb(item.name) + "\r\n-\r\n" + item.flag + "\r\n-\r\n";
    return answer + "end\r\n";
}

struct Book {
    const char* title;
    const char* author;
    const char* pages;
    QByteArray address;
};
QByteArray bookAnswer(std::initializer_list<Book> books) {
    QByteArray answer = "head\r\nhead\r\n";
    int n = 0;
    for (const Book& book : books)
        answer += "b" + QByteArray::number(++n) + "\r\n-\r\n" + gb(book.title) + "\r\n" +
                  gb(book.author) + "\r\n" + book.pages + "\r\n" + book.address + "\r\n-\r\n";
    return answer + "end\r\n";
}

const QByteArray BookQuery = "/servlet/getbook?cat_id=c1&row_from=1&row_to=9000";

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void init();

    void getStoresEveryPageUnchanged();
    void getUsesProxyFromSettings();
    void getExitStatus_data();
    void getExitStatus();
    void getStopsOnInterruptAndResumes();
    void interruptEndsAwaitedAnswerAtOnce_data();
    void interruptEndsAwaitedAnswerAtOnce();
    void proxyPasswordFromPrivateFileOnly_data();
    void proxyPasswordFromPrivateFileOnly();

    void progressLine_data();
    void progressLine();

    void openFetchesEachCategoryOnce();
    void openReportsUnreachableServlet();

    void search_data();
    void search();

private:
    QProcess* start(const QStringList& arguments);
    Run finish(QProcess& process);
    Run qvtdl(const QStringList& arguments);

    // A book of five pages (front cover, contents, three text pages) under /books/<name>/.
    QString serveBook(const QString& name, int textPages, int textPagesOnServer);
    QString firstPage(const QString& name) const;
    QString path(const QString& relative) const { return dir_->filePath(relative); }
    void serveCatalogue();
    void buildCatalogue();

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<TestHttpServer> server_;
    std::unique_ptr<QProcess> process_;
};

void TestCli::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    for (const char* folder : {"work", "config", "cache", "server", "dest"})
        QVERIFY(QDir(dir_->path()).mkpath(QLatin1String(folder)));
    server_ = std::make_unique<TestHttpServer>();
    QVERIFY(server_->listen());
    server_->serveFolder(path(QStringLiteral("server")), "/books/");
}

QProcess* TestCli::start(const QStringList& arguments) {
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QVT_CODEPAGE"), QStringLiteral("936"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    process_->setProcessEnvironment(environment);
    process_->setWorkingDirectory(path(QStringLiteral("work")));
    process_->start(QStringLiteral(QVTDL_PATH), arguments);
    return process_.get();
}

// Waits in an event loop, so the server of this process keeps answering.
Run TestCli::finish(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    Run run;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

Run TestCli::qvtdl(const QStringList& arguments) {
    return finish(*start(arguments));
}

QString TestCli::serveBook(const QString& name, int textPages, int textPagesOnServer) {
    QDir folder(path(QStringLiteral("server")));
    folder.mkdir(name);
    folder.cd(name);
    writeFile(folder.filePath(QStringLiteral("bookinfo.txt")),
              "book_name=" + gb("测试") +
                  "\r\nfore_cover_number=1\r\npreface_number=0\r\n"
                  "back_cover_number=0\r\ncontent_number=1\r\ntext_number=" +
                  QByteArray::number(textPages) +
                  // Over 10 lines: a copy in the book folder is trusted on the next run.
                  "\r\nr1=\r\nr2=\r\nr3=\r\nr4=\r\nr5=\r\n");
    QStringList pages = {QStringLiteral("A00001_00.QVT"), QStringLiteral("C00001_00.QVT")};
    for (int page = 1; page <= textPagesOnServer; ++page)
        pages << QStringLiteral("T%1_00.QVT").arg(page, 5, 10, QLatin1Char('0'));
    for (const QString& page : pages)
        // Distinct contents and sizes, so a page stored under another name or cut short shows.
        writeFile(folder.filePath(page), page.toLatin1().repeated(300 + 97 * pages.indexOf(page)));
    return folder.path();
}

QString TestCli::firstPage(const QString& name) const {
    return server_->baseUrl() + QStringLiteral("/books/%1/T00001_00.QVT").arg(name);
}

void TestCli::getStoresEveryPageUnchanged() {
    const QString served = serveBook(QStringLiteral("b1"), 3, 3);
    // No --dest: the settings file supplies the destination.
    QVERIFY(writeFile(path(QStringLiteral("config/qvtdownload.ini")),
                      "[proxy]\nHttpNum=3\nReconnectNum=1\nDestDIR=" +
                          path(QStringLiteral("dest")).toUtf8() + "\n"));

    const Run run = qvtdl({QStringLiteral("get"), QStringLiteral("--title"), QStringLiteral("论语"),
                           QStringLiteral("--first-page"), firstPage(QStringLiteral("b1"))});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains(QStringLiteral("completed")), qPrintable(run.err));
    // Not a terminal: plain progress lines, the last one for the whole book.
    QVERIFY2(
        run.out.trimmed().section(QLatin1Char('\n'), -1).startsWith(QStringLiteral("5/5 pages")),
        qPrintable(run.out));

    const QDir book(path(QStringLiteral("dest/论语")));
    QStringList expected = QDir(served).entryList(QDir::Files);
    QCOMPARE(book.entryList(QDir::Files), expected);
    for (const QString& name : expected)
        QVERIFY2(readAll(book.filePath(name)) == readAll(QDir(served).filePath(name)),
                 qPrintable(name));
}

void TestCli::getUsesProxyFromSettings() {
    serveBook(QStringLiteral("b1"), 3, 3);
    server_->setProxyCredentials("user", "secret");
    QVERIFY(writeFile(path(QStringLiteral("config/qvtdownload.ini")),
                      "[proxy]\nEnableProxy=true\nProxy=127.0.0.1\nProxyPort=" +
                          QByteArray::number(server_->port()) +
                          "\nProxyUsername=user\nProxyPassword=secret\n"));

    // Only the proxy knows this host.
    const Run run = qvtdl({QStringLiteral("get"), QStringLiteral("--title"), QStringLiteral("b"),
                           QStringLiteral("--first-page"),
                           QStringLiteral("http://library.invalid/books/b1/T00001_00.QVT"),
                           QStringLiteral("--dest"), path(QStringLiteral("dest"))});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(server_->requestCount(), 6);
    QCOMPARE(server_->lastRequest().target.left(22), QByteArray("http://library.invalid"));
}

void TestCli::getExitStatus_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");

    const auto get = [](std::initializer_list<QString> rest) {
        return QStringList{QStringLiteral("get")} + QStringList(rest);
    };
    const QString title = QStringLiteral("--title");
    const QString first = QStringLiteral("--first-page");
    const QString dest = QStringLiteral("--dest");

    QTest::newRow("server unreachable")
        << get({title, QStringLiteral("x"), first,
                QStringLiteral("http://127.0.0.1:1/books/b1/T00001_00.QVT"), dest,
                QStringLiteral("%DEST%")})
        << 4 << QStringLiteral("did not start");
    QTest::newRow("page missing, no retries")
        << get({title, QStringLiteral("x"), first,
                QStringLiteral("%URL%/books/short/T00001_00.QVT"), dest, QStringLiteral("%DEST%"),
                QStringLiteral("--retries"), QStringLiteral("0")})
        << 4 << QStringLiteral("failed after");
    QTest::newRow("destination missing")
        << get({title, QStringLiteral("x"), first, QStringLiteral("%URL%/books/b1/T00001_00.QVT"),
                dest, QStringLiteral("%DEST%/missing")})
        << 4 << QStringLiteral("does not exist");
    QTest::newRow("title not a folder name")
        << get({title, QStringLiteral("a/b"), first, QStringLiteral("%URL%/books/b1/T00001_00.QVT"),
                dest, QStringLiteral("%DEST%")})
        << 4 << QStringLiteral("cannot create the book folder \"a/b\"");
    QTest::newRow("not a first page")
        << get({title, QStringLiteral("x"), first, QStringLiteral("%URL%/books/b1/T00002_00.QVT")})
        << 2 << QStringLiteral("not a first-page address");
    QTest::newRow("not http") << get({title, QStringLiteral("x"), first,
                                      QStringLiteral("ftp://h/b1/T00001_00.QVT")})
                              << 2 << QStringLiteral("not a first-page address");
    QTest::newRow("no title") << get({first, QStringLiteral("%URL%/books/b1/T00001_00.QVT")}) << 2
                              << QStringLiteral("required");
    QTest::newRow("connections out of range")
        << get({title, QStringLiteral("x"), first, QStringLiteral("%URL%/books/b1/T00001_00.QVT"),
                QStringLiteral("--connections"), QStringLiteral("41")})
        << 2 << QStringLiteral("--connections");
    QTest::newRow("unknown option")
        << get({QStringLiteral("--fast")}) << 2 << QStringLiteral("Unknown option 'fast'");
    QTest::newRow("unknown command")
        << QStringList{QStringLiteral("fetch")} << 2 << QStringLiteral("unknown command");
}

void TestCli::getExitStatus() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, reason);
    serveBook(QStringLiteral("b1"), 3, 3);
    serveBook(QStringLiteral("short"), 2, 1);
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("%URL%"), server_->baseUrl());
        argument.replace(QStringLiteral("%DEST%"), path(QStringLiteral("dest")));
    }

    const Run run = qvtdl(arguments);
    QCOMPARE(run.status, status);
    const QStringList lines = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QVERIFY2(lines.last().contains(reason), qPrintable(run.err));
}

void TestCli::getStopsOnInterruptAndResumes() {
#ifndef Q_OS_UNIX
    QSKIP("Ctrl+C is sent as SIGINT");
#else
    const QString served = serveBook(QStringLiteral("b1"), 3, 3);
    // The last page hangs on the first run only.
    const QByteArray lastPage = "/books/b1/T00003_00.QVT";
    server_->enqueueResponse(lastPage, TestResponse::withFault(Fault::Stall, "partial"));
    const QStringList arguments = {
        QStringLiteral("get"),          QStringLiteral("--title"),       QStringLiteral("b"),
        QStringLiteral("--first-page"), firstPage(QStringLiteral("b1")), QStringLiteral("--dest"),
        path(QStringLiteral("dest")),   QStringLiteral("--connections"), QStringLiteral("1")};

    QProcess* process = start(arguments);
    QTRY_VERIFY_WITH_TIMEOUT(server_->requestCount(lastPage) == 1, 30000);
    ::kill(pid_t(process->processId()), SIGINT);
    const Run interrupted = finish(*process);
    QCOMPARE(interrupted.status, 3);
    QVERIFY2(interrupted.err.contains(QStringLiteral("interrupted after 4 of 5 pages")),
             qPrintable(interrupted.err));
    const QDir book(path(QStringLiteral("dest/b")));
    QVERIFY(book.exists(QStringLiteral("T00003_00.QVT.tmp")));
    QVERIFY(!book.exists(QStringLiteral("T00003_00.QVT")));

    server_->clearRequests();
    const Run resumed = qvtdl(arguments);
    QCOMPARE(resumed.status, 0);
    // Only the missing page is fetched again.
    QCOMPARE(server_->requestCount(), 1);
    QCOMPARE(server_->requestCount(lastPage), 1);
    QCOMPARE(book.entryList(QDir::Files), QDir(served).entryList(QDir::Files));
    QCOMPARE(readAll(book.filePath(QStringLiteral("T00003_00.QVT"))),
             readAll(QDir(served).filePath(QStringLiteral("T00003_00.QVT"))));
#endif
}

void TestCli::interruptEndsAwaitedAnswerAtOnce_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<TestResponse>("answer");

    // A server that says nothing, and one that trickles a byte every half second and so never
    // runs into the stall limit.
    const TestResponse silent = TestResponse::withFault(Fault::NoAnswer, {});
    const TestResponse trickle = TestResponse::withFault(Fault::Trickle, QByteArray(400, 'x'));
    QTest::newRow("get, bookinfo.txt silent") << QStringLiteral("get") << silent;
    QTest::newRow("get, bookinfo.txt trickling") << QStringLiteral("get") << trickle;
    QTest::newRow("open, catalogue silent") << QStringLiteral("open") << silent;
    QTest::newRow("open, catalogue trickling") << QStringLiteral("open") << trickle;
}

void TestCli::interruptEndsAwaitedAnswerAtOnce() {
#ifndef Q_OS_UNIX
    QSKIP("Ctrl+C is sent as SIGINT");
#else
    QFETCH(QString, command);
    QFETCH(TestResponse, answer);
    serveCatalogue();
    serveBook(QStringLiteral("b1"), 3, 3);
    const QByteArray awaited = command == u"get" ? "/books/b1/bookinfo.txt" : "/servlet/getroots";
    server_->setResponse(awaited, answer);
    const QStringList arguments = command == u"get" ? QStringList{QStringLiteral("get"),
                                                                  QStringLiteral("--title"),
                                                                  QStringLiteral("b"),
                                                                  QStringLiteral("--first-page"),
                                                                  firstPage(QStringLiteral("b1")),
                                                                  QStringLiteral("--dest"),
                                                                  path(QStringLiteral("dest"))}
                                                    : QStringList{QStringLiteral("open")};

    QProcess* process = start(arguments);
    QTRY_VERIFY_WITH_TIMEOUT(server_->requestCount(awaited) == 1, 30000);
    QElapsedTimer sinceInterrupt;
    sinceInterrupt.start();
    ::kill(pid_t(process->processId()), SIGINT);
    const Run run = finish(*process);
    QVERIFY2(sinceInterrupt.elapsed() < 1000,
             qPrintable(QString::number(sinceInterrupt.elapsed())));
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains(QStringLiteral("interrupted")), qPrintable(run.err));
    QVERIFY(!run.err.contains(QStringLiteral("error")));
    // Nothing half-received is kept.
    QVERIFY(!QFile::exists(path(QStringLiteral("dest/b/bookinfo.txt"))));
    QVERIFY(!QFile::exists(path(QStringLiteral("work/qvtinfo.cds"))));
    QCOMPARE(server_->requestCount(), 1);
#endif
}

void TestCli::proxyPasswordFromPrivateFileOnly_data() {
    QTest::addColumn<int>("mode"); // -1: no such file
    QTest::addColumn<bool>("foreignOwner");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");

    QTest::newRow("only its owner may read") << 0600 << false << 0 << QString();
    QTest::newRow("its group may read")
        << 0640 << false << 4 << QStringLiteral("may be used by other users (mode 0640)");
    QTest::newRow("others may write")
        << 0602 << false << 4 << QStringLiteral("may be used by other users (mode 0602)");
    QTest::newRow("another user's")
        << 0600 << true << 4 << QStringLiteral("belongs to another user");
    QTest::newRow("missing") << -1 << false << 4 << QStringLiteral("cannot read");
}

void TestCli::proxyPasswordFromPrivateFileOnly() {
#ifndef Q_OS_UNIX
    QSKIP("permission bits and owners of Unix");
#else
    QFETCH(int, mode);
    QFETCH(bool, foreignOwner);
    QFETCH(int, status);
    QFETCH(QString, reason);
    serveBook(QStringLiteral("b1"), 3, 3);
    server_->setProxyCredentials("user", "s3cret");
    // The settings name the proxy and its user; the password is nowhere in them.
    QVERIFY(writeFile(path(QStringLiteral("config/qvtdownload.ini")),
                      "[proxy]\nEnableProxy=true\nProxy=127.0.0.1\nProxyPort=" +
                          QByteArray::number(server_->port()) + "\nProxyUsername=user\n"));
    const QString passwordFile = path(QStringLiteral("proxy-password"));
    if (mode >= 0) {
        QVERIFY(writeFile(passwordFile, "s3cret\r\nnot the password\n"));
        QVERIFY(::chmod(QFile::encodeName(passwordFile).constData(), mode_t(mode)) == 0);
    }
    if (foreignOwner && (::geteuid() != 0 ||
                         ::chown(QFile::encodeName(passwordFile).constData(), 65534, 65534) != 0))
        QSKIP("giving a file to another user needs root");

    const Run run = qvtdl({QStringLiteral("get"), QStringLiteral("--title"), QStringLiteral("b"),
                           QStringLiteral("--first-page"),
                           QStringLiteral("http://library.invalid/books/b1/T00001_00.QVT"),
                           QStringLiteral("--dest"), path(QStringLiteral("dest")),
                           QStringLiteral("--proxy-password-file"), passwordFile});
    QCOMPARE(run.status, status);
    if (status == 0) {
        QCOMPARE(server_->requestCount(), 6);
        return;
    }
    QVERIFY2(run.err.contains(reason) && run.err.contains(passwordFile), qPrintable(run.err));
    QCOMPARE(server_->requestCount(), 0);
#endif
}

void TestCli::progressLine_data() {
    QTest::addColumn<quint32>("total");
    QTest::addColumn<quint32>("doneAtStart");
    QTest::addColumn<quint32>("done");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<qint64>("waitUntilMs"); // -1: not waiting
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("barFill");

    QTest::newRow("nothing yet") << 10u << 0u << 0u << qint64(0) << qint64(-1)
                                 << QStringLiteral("0/10 pages, 0.0 pages/s, --:-- left") << 0;
    QTest::newRow("halfway") << 10u << 0u << 5u << qint64(2000) << qint64(-1)
                             << QStringLiteral("5/10 pages, 2.5 pages/s, 0:02 left") << 12;
    // Pages found in the folder at the start do not count towards the speed.
    QTest::newRow("resumed") << 10u << 8u << 9u << qint64(1000) << qint64(-1)
                             << QStringLiteral("9/10 pages, 1.0 pages/s, 0:01 left") << 21;
    QTest::newRow("hours left") << 20000u << 0u << 1u << qint64(1000) << qint64(-1)
                                << QStringLiteral("1/20000 pages, 1.0 pages/s, 5:33:19 left") << 0;
    QTest::newRow("complete") << 5u << 0u << 5u << qint64(1000) << qint64(-1)
                              << QStringLiteral("5/5 pages, 5.0 pages/s, 0:00 left") << 24;
    QTest::newRow("empty book") << 0u << 0u << 0u << qint64(1000) << qint64(-1)
                                << QStringLiteral("0/0 pages, 0.0 pages/s, 0:00 left") << 24;
    // A failing server: the wait counts down instead of leaving a frozen count.
    QTest::newRow("waiting") << 10u << 0u << 5u << qint64(2000) << qint64(9500)
                             << QStringLiteral("5/10 pages, 2.5 pages/s, 0:02 left, server busy, "
                                               "retry in 8 s")
                             << 12;
    QTest::newRow("wait over") << 10u << 0u << 5u << qint64(2000) << qint64(1000)
                               << QStringLiteral("5/10 pages, 2.5 pages/s, 0:02 left, server "
                                                 "busy, retrying")
                               << 12;
}

void TestCli::progressLine() {
    QFETCH(quint32, total);
    QFETCH(quint32, doneAtStart);
    QFETCH(quint32, done);
    QFETCH(qint64, elapsedMs);
    QFETCH(qint64, waitUntilMs);
    QFETCH(QString, summary);
    QFETCH(int, barFill);

    ProgressMeter meter;
    meter.start(total, doneAtStart);
    meter.update(done);
    if (waitUntilMs >= 0)
        meter.startWait(waitUntilMs);
    QCOMPARE(meter.summary(elapsedMs), summary);
    const QString bar = meter.bar(elapsedMs, 24);
    const QString filled = bar.section(QLatin1Char(']'), 0, 0);
    QCOMPARE(filled.count(QLatin1Char('#')), barFill);
    QCOMPARE(filled.count(QLatin1Char('-')), 24 - barFill);
    const QString waitNote = summary.section(QStringLiteral(", "), 3);
    QVERIFY(waitNote.isEmpty() ? !bar.contains(QStringLiteral("server busy"))
                               : bar.endsWith(QStringLiteral("  ") + waitNote));
    meter.endWait();
    QVERIFY(!meter.summary(elapsedMs).contains(QStringLiteral("server busy")));
}

void TestCli::serveCatalogue() {
    QVERIFY(writeFile(path(QStringLiteral("work/qvthost.dat")),
                      server_->baseUrl().toUtf8() + "/servlet/\r\n"));
    server_->setResponse("/servlet/getroots", TestResponse::ok(categoryAnswer(
                                                  {{"r1", "古籍", "0"}, {"r2", "abc类", "0"}})));
    server_->setResponse(
        "/servlet/getcat?cat_id=r1",
        TestResponse::ok(categoryAnswer({{"c1", "经部", "2"}, {"c2", "史部", "1"}})));
    const QByteArray address = server_->baseUrl().toUtf8() + "/books/b1/T00001_00.QVT";
    server_->setResponse(BookQuery,
                         TestResponse::ok(bookAnswer({{"abcd", "张三", "120", address},
                                                      {"ABC x", "李四", "80", address},
                                                      {"xabc", "张三丰", "10", address},
                                                      {"论语集注", "朱熹", "300", address}})));
}

void TestCli::buildCatalogue() {
    serveCatalogue();
    for (const char* id : {"", "1", "3"}) {
        QStringList arguments = {QStringLiteral("open")};
        if (*id)
            arguments << QLatin1String(id);
        const Run run = qvtdl(arguments);
        QVERIFY2(run.status == 0, qPrintable(run.err));
    }
}

void TestCli::openFetchesEachCategoryOnce() {
    serveCatalogue();
    const QString address = server_->baseUrl() + QStringLiteral("/books/b1/T00001_00.QVT");

    Run run = qvtdl({QStringLiteral("open")});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringLiteral("1\t古籍\n2\tabc类\n"));

    run = qvtdl({QStringLiteral("open"), QStringLiteral("1")});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringLiteral("3\t经部\n4\t史部\n"));

    const QString books = QStringLiteral("5\tabcd\t张三\t120\t%1\n"
                                         "6\tABC x\t李四\t80\t%1\n"
                                         "7\txabc\t张三丰\t10\t%1\n"
                                         "8\t论语集注\t朱熹\t300\t%1\n")
                              .arg(address);
    for (int round = 0; round < 2; ++round) {
        run = qvtdl({QStringLiteral("open"), QStringLiteral("3")});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, books);
        QVERIFY2(run.err.contains(QStringLiteral("此分类下书籍共4本。")), qPrintable(run.err));
    }
    run = qvtdl({QStringLiteral("open")});
    QCOMPARE(run.out, QStringLiteral("1\t古籍\n2\tabc类\n"));
    // Every answer was fetched once; later runs read the saved catalogue.
    QCOMPARE(server_->requestCount("/servlet/getroots"), 1);
    QCOMPARE(server_->requestCount("/servlet/getcat?cat_id=r1"), 1);
    QCOMPARE(server_->requestCount(BookQuery), 1);

    // The refresh fetches again.
    run = qvtdl({QStringLiteral("open"), QStringLiteral("--refresh"), QStringLiteral("3")});
    QCOMPARE(run.status, 0);
    QCOMPARE(server_->requestCount(BookQuery), 2);
    QCOMPARE(run.out, books);
}

void TestCli::openReportsUnreachableServlet() {
    buildCatalogue();
    const QByteArray saved = readAll(path(QStringLiteral("work/qvtinfo.cds")));
    QVERIFY(writeFile(path(QStringLiteral("work/qvthost.dat")), "http://127.0.0.1:1/servlet/\r\n"));

    // A refresh whose fetch fails keeps the children it would have replaced.
    const Run run =
        qvtdl({QStringLiteral("open"), QStringLiteral("--refresh"), QStringLiteral("3")});
    QCOMPARE(run.status, 4);
    QVERIFY2(run.err.contains(QStringLiteral("下载目录出现错误")), qPrintable(run.err));
    QCOMPARE(readAll(path(QStringLiteral("work/qvtinfo.cds"))), saved);
}

void TestCli::search_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("ids");

    const QString title = QStringLiteral("--title");
    const QString author = QStringLiteral("--author");
    const QString anywhere = QStringLiteral("--anywhere");
    // The category "abc类" matches "abc" too but is never a result.
    QTest::newRow("prefix") << QStringList{title, QStringLiteral("  abc  ")} << 0
                            << QStringList{QStringLiteral("5"), QStringLiteral("6")};
    QTest::newRow("anywhere") << QStringList{title, QStringLiteral("abc"), anywhere} << 0
                              << QStringList{QStringLiteral("5"), QStringLiteral("6"),
                                             QStringLiteral("7")};
    QTest::newRow("chinese prefix")
        << QStringList{title, QStringLiteral("论语")} << 0 << QStringList{QStringLiteral("8")};
    QTest::newRow("title and author")
        << QStringList{title, QStringLiteral("abc"), author, QStringLiteral("李")} << 0
        << QStringList{QStringLiteral("6")};
    QTest::newRow("author anywhere") << QStringList{author, QStringLiteral("三"), anywhere} << 0
                                     << QStringList{QStringLiteral("5"), QStringLiteral("7")};
    QTest::newRow("no match") << QStringList{title, QStringLiteral("zzz")} << 0 << QStringList{};
    QTest::newRow("only blanks") << QStringList{title, QStringLiteral("  "), author, QString()} << 2
                                 << QStringList{};
}

void TestCli::search() {
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QStringList, ids);
    buildCatalogue();

    const Run run = qvtdl(QStringList{QStringLiteral("search")} + options);
    QCOMPARE(run.status, status);
    QStringList found;
    for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QCOMPARE(line.count(QLatin1Char('\t')), 4);
        found << line.section(QLatin1Char('\t'), 0, 0);
    }
    QCOMPARE(found, ids);
    if (status == 0)
        QVERIFY2(run.err.contains(QStringLiteral("共%1本。").arg(ids.size())), qPrintable(run.err));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
