/*
 * Runs the qvtdl program end to end. Most tests start it as a child process with its settings,
 * cache and data folders redirected into a fresh temporary folder, point it at a scriptable local
 * HTTP server or at the demo library server, and then check its exit status, its standard output
 * and error, the requests the server received and the files left behind. categoryAnswer and
 * bookAnswer build servlet answers in the line format the program reads. serveBook lays out books
 * on disk for the server, and buildCatalogue (or a series of open runs) must come before any
 * command that reads the saved catalogue. init gives every test function and data row a new
 * temporary folder and server, and cleanup stops the library server if a test started one.
 * progressLine calls ProgressMeter directly instead of running the program.
 */
#include "catalogue/CatalogueLock.h"
#include "cli/ProgressMeter.h"
#include "platform/CodePage.h"
#include "tests/support/GeneratedLibrary.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

using Fault = TestResponse::Fault;
using namespace Qt::StringLiterals;

// Registers TestResponse as a metatype so that it can be a QTest data column, as in
// getNeverCompletesWithAWrongPage_data and interruptEndsAwaitedAnswerAtOnce_data; addColumn and
// QFETCH need the registration.
Q_DECLARE_METATYPE(TestResponse)

namespace {

using Run = ProcessRun;

// Encodes UTF-8 text into the SimplifiedChinese code page through platform::fromUnicode. Every
// servlet answer and every bookinfo.txt in these tests carries its names and titles in that
// encoding.
QByteArray gb(const char* utf8) {
    return platform::fromUnicode(platform::SimplifiedChinese, QString::fromUtf8(utf8));
}

// Answer lines of the servlet: two leading lines, one group per item, one closing line.
struct Category {
    // Written as it stands, in ASCII. It is the ID the child later puts into getcat?cat_id= when
    // it asks for this category's children.
    const char* catId;
    // Given in UTF-8 here; gb turns it into the answer's encoding.
    const char* name;
    // Copied unchanged into the line between the two dash lines; the tests give it the values 0,
    // 1, 2 or 5 from one category to another.
    const char* flag;
};
// For {{"r1", "古籍", "0"}} the answer is head, head, r1, the encoded name, -, 0, -, end, each line
// ending in CR LF. An empty list gives only the two head lines and end, which
// syncWaitsForTheServerAndKeepsWhatItHas uses for a root with no children.
QByteArray categoryAnswer(std::initializer_list<Category> items) {
    QByteArray answer = "head\r\nhead\r\n";
    for (const Category& item : items)
        answer +=
            QByteArray(item.catId) + "\r\n" + gb(item.name) + "\r\n-\r\n" + item.flag + "\r\n-\r\n";
    return answer + "end\r\n";
}

// One row of a book answer. address is a QByteArray because tests build it at run time from the
// server's base URL and port.
struct Book {
    const char* title;
    const char* author;
    const char* pages;
    QByteArray address;
};
// Each book becomes seven lines: an ID, -, the title, the author, the page count, the address, -.
// Title and author are encoded by gb. IDs are b1, b2 and so on in list order, counted by n, and
// they start again at b1 in every answer.
QByteArray bookAnswer(std::initializer_list<Book> books) {
    QByteArray answer = "head\r\nhead\r\n";
    int n = 0;
    for (const Book& book : books)
        answer += "b" + QByteArray::number(++n) + "\r\n-\r\n" + gb(book.title) + "\r\n" +
                  gb(book.author) + "\r\n" + book.pages + "\r\n" + book.address + "\r\n-\r\n";
    return answer + "end\r\n";
}

// The request for the books of category c1, rows 1 to 9000. serveCatalogue and
// runGoesOnAfterAFailureAndStopsOnInterrupt answer exactly this target. Several tests count its
// requests to tell a fresh fetch apart from a read of the saved catalogue.
const QByteArray BookQuery = "/servlet/getbook?cat_id=c1&row_from=1&row_to=9000";

} // namespace

// QTest calls init before and cleanup after every test function and every data row, so each case
// gets a new temporary folder and a new server on its own port.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void getStoresEveryPageUnchanged();
    void getUsesProxyFromSettings();
    void getExitStatus_data();
    void getExitStatus();
    void serveWithoutItsProgramSaysSo();
    void getStopsOnInterruptAndResumes();
    void getNeverCompletesWithAWrongPage_data();
    void getNeverCompletesWithAWrongPage();
    void getFailsSoonNamingAPageTheServerLacks();
    void getHoldsEveryRequestForRetryAfter();
    void getRefusesAFolderAnotherRunHolds();
    void getKeepsTheRequestCapAndWaitsOutTheSchedule();
    void getFollowsNoLinkInTheBookFolder();
    void getPutsAnotherBookOfTheSameTitleApart();
    void interruptEndsAwaitedAnswerAtOnce_data();
    void interruptEndsAwaitedAnswerAtOnce();
    void settingsRefusedWhereUsed_data();
    void settingsRefusedWhereUsed();
    void proxyPasswordFromPrivateFileOnly_data();
    void proxyPasswordFromPrivateFileOnly();
    void httpsCertificateIsVerified_data();
    void httpsCertificateIsVerified();

    void progressLine_data();
    void progressLine();

    void openFetchesEachCategoryOnce();
    void openReportsUnreachableServlet();
    void filesLieWhereTheWindowKeepsThem();
    void openRefreshKeepsTheDownloadList();
    void loginPageIsNoCatalogue();

    void search_data();
    void search();

    void secondWriterChangesNothing();
    void openKeepsACatalogueThatAppearsWhileItWaits();
    void danglingLinkIsNoEmptyCatalogue();

    void listWorkedOnGeneratedLibrary();
    void runGoesOnAfterAFailureAndStopsOnInterrupt();
    void verifyRepairsABookOfAGeneratedLibrary();

    void syncWaitsForTheServerAndKeepsWhatItHas();
    void syncMirrorsAGeneratedLibraryAndResumes();
    void syncEndsOnHostileServlets_data();
    void syncEndsOnHostileServlets();

private:
    // fileSizeLimit > 0: no file of the run can grow beyond it, as on a full disk.
    QProcess* start(const QStringList& arguments, qint64 fileSizeLimit = 0);
    // Starts the program through start and waits for it through finishProcess. The result bundles
    // exit status, standard output and standard error as one ProcessRun.
    Run qvtdl(const QStringList& arguments, qint64 fileSizeLimit = 0);
    // Builds the get command line for a book that serveBook put on the server, saved under title
    // in the dest folder. Tests append further options to it.
    QStringList getArguments(const QString& title, const QString& book) const;
    // The files of the book folder equal the server's book, and no link stands among them.
    void sameAsServed(const QString& folder, const QString& book);

    // A book of five pages (front cover, contents, three text pages) under /books/<name>/.
    QString serveBook(const QString& name, int textPages, int textPagesOnServer);
    // The address of text page one of a served book, which get takes as its --first-page.
    QString firstPage(const QString& name) const;
    // Every path a test names lies inside the temporary folder, so no run writes outside it.
    QString path(const QString& relative) const { return dir_->filePath(relative); }
    // Writes qvthost.dat in work and sets the answers to getroots, to r1's getcat and to
    // BookQuery. It runs nothing itself.
    void serveCatalogue();
    // Runs open, open 1 and open 3, so the saved catalogue then holds roots 1 and 2, r1's
    // categories 3 and 4, and books 5 to 8.
    void buildCatalogue();
    // A demo library of six books into library, and its server; qvthost.dat names it.
    void generateLibrary(const QString& library);
    // With port 0 the server picks a free port. Passing the old port lets a restarted server keep
    // the addresses already stored in the catalogue.
    void serveLibrary(const QString& library, const QString& port = QStringLiteral("0"));
    // Settings with the given destination, connections and retries.
    void writeSettings(const QString& dest, int connections, int retries);
    // Lines of the download list as 'qvtdl list' prints them.
    QStringList listed();

    // Replaced in every init; path() builds every test path on it.
    std::unique_ptr<QTemporaryDir> dir_;
    // The scriptable server most tests use; init also makes it serve the server/ folder under
    // /books/.
    std::unique_ptr<TestHttpServer> server_;
    // The child that start launched last. Replacing it destroys the previous QProcess, which kills
    // that process if it is still running; this is why getRefusesAFolderAnotherRunHolds moves it
    // out first.
    std::unique_ptr<QProcess> process_;
    // The demo library server, set only by serveLibrary; cleanup kills it.
    std::unique_ptr<QProcess> library_;
};

// Kills and waits for the library server so that it is not still running when the next test
// starts. process_, server_ and dir_ are simply replaced by the next start or init.
void TestCli::cleanup() {
    if (library_) {
        library_->kill();
        library_->waitForFinished();
        library_.reset();
    }
}

// Creates work (the child's working folder), config, cache, server (the books the server answers
// with) and dest. data is not created here; only the tests that need it create it.
void TestCli::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    for (const char* folder : {"work", "config", "cache", "server", "dest"})
        QVERIFY(QDir(dir_->path()).mkpath(QLatin1String(folder)));
    server_ = std::make_unique<TestHttpServer>();
    // listen picks the port. baseUrl carries that port, which is why URLs in the data rows are
    // templates filled in at run time.
    QVERIFY(server_->listen());
    // Requests under /books/ are answered from the files of the server folder, so a book written
    // there by serveBook can be fetched.
    server_->serveFolder(path(QStringLiteral("server")), "/books/");
}

// Starts from the test's own environment and redirects the XDG config, cache and data folders into
// the temporary folder. This is how a settings file written to config/qvtdownload.ini reaches the
// child.
QProcess* TestCli::start(const QStringList& arguments, qint64 fileSizeLimit) {
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QVT_CODEPAGE"), QStringLiteral("936"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    process_->setProcessEnvironment(environment);
    // Relative files such as qvthost.dat and qvtinfo.cds appear in this folder, as the work/ paths
    // throughout the tests show.
    process_->setWorkingDirectory(path(QStringLiteral("work")));
#ifdef Q_OS_UNIX
    if (fileSizeLimit > 0)
        process_->setChildProcessModifier([fileSizeLimit] {
            std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
            // Only the soft limit changes; the hard limit that getrlimit read is written back as
            // it was.
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = rlim_t(fileSizeLimit);
            setrlimit(RLIMIT_FSIZE, &limit);
        });
#endif
    // QVTDL_PATH is a string macro naming the program under test. The function returns as soon as
    // the process is started, without waiting.
    process_->start(QStringLiteral(QVTDL_PATH), arguments);
    return process_.get();
}

Run TestCli::qvtdl(const QStringList& arguments, qint64 fileSizeLimit) {
    return finishProcess(*start(arguments, fileSizeLimit));
}

QStringList TestCli::getArguments(const QString& title, const QString& book) const {
    return {QStringLiteral("get"),          QStringLiteral("--title"), title,
            QStringLiteral("--first-page"), firstPage(book),           QStringLiteral("--dest"),
            path(QStringLiteral("dest"))};
}

// Compares dest/<folder> with server/<book>: the same file names, none of them a symbolic link,
// and the same bytes. A .tmp file left behind in the stored folder makes the name lists differ,
// because the server folder holds none.
void TestCli::sameAsServed(const QString& folder, const QString& book) {
    const QDir stored(path(QStringLiteral("dest/") + folder));
    const QDir served(path(QStringLiteral("server/") + book));
    // As text, so that a failure names the files.
    QCOMPARE(stored.entryList(QDir::Files).join(u'\n'), served.entryList(QDir::Files).join(u'\n'));
    for (const QString& name : served.entryList(QDir::Files)) {
        QVERIFY2(!QFileInfo(stored.filePath(name)).isSymLink(), qPrintable(name));
        QVERIFY2(readAll(stored.filePath(name)) == readAll(served.filePath(name)),
                 qPrintable(name));
    }
}

// Writes a bookinfo.txt that declares textPages text pages, one front cover and one contents page,
// but writes only textPagesOnServer text pages. With fewer pages served than declared, as in
// serveBook("short", 3, 2), the program asks for T00003_00.QVT and the server answers 404.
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
    // A00001 is the front cover and C00001 the contents page. Text pages follow as T plus a
    // five-digit number, so page 3 is T00003_00.QVT.
    QStringList pages = {QStringLiteral("A00001_00.QVT"), QStringLiteral("C00001_00.QVT")};
    for (int page = 1; page <= textPagesOnServer; ++page)
        pages << QStringLiteral("T%1_00.QVT").arg(page, 5, 10, QLatin1Char('0'));
    for (const QString& page : pages)
        // Distinct contents and sizes, so a page stored under another name or cut short shows.
        writeFile(folder.filePath(page), page.toLatin1().repeated(300 + 97 * pages.indexOf(page)));
    return folder.path();
}

QString TestCli::firstPage(const QString& name) const {
    // The server's base URL carries the host and port, so this address is valid only while this
    // test's server runs.
    return server_->baseUrl() + QStringLiteral("/books/%1/T00001_00.QVT").arg(name);
}

void TestCli::getStoresEveryPageUnchanged() {
    const QString served = serveBook(QStringLiteral("b1"), 3, 3);
    // No --dest: the settings file supplies the destination.
    QVERIFY(writeFile(path(QStringLiteral("config/qvtdownload.ini")),
                      "[proxy]\nHttpNum=3\nReconnectNum=1\nDestDIR=" +
                          path(QStringLiteral("dest")).toUtf8() + "\n"));

    // Five pages make up the book: front cover, contents and three text pages. Hence the 5/5 in
    // the last progress line.
    const Run run = qvtdl({QStringLiteral("get"), QStringLiteral("--title"), QStringLiteral("论语"),
                           QStringLiteral("--first-page"), firstPage(QStringLiteral("b1"))});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains(QStringLiteral("completed")), qPrintable(run.err));
    // Not a terminal: plain progress lines, the last one for the whole book.
    QVERIFY2(
        run.out.trimmed().section(QLatin1Char('\n'), -1).startsWith(QStringLiteral("5/5 pages")),
        qPrintable(run.out));

    // The title is the name of the book folder under the destination taken from the settings.
    const QDir book(path(QStringLiteral("dest/论语")));
    QStringList expected = QDir(served).entryList(QDir::Files);
    QCOMPARE(book.entryList(QDir::Files), expected);
    for (const QString& name : expected)
        QVERIFY2(readAll(book.filePath(name)) == readAll(QDir(served).filePath(name)),
                 qPrintable(name));
}

// The local server also acts as the proxy. The program sends its requests to it with the
// credentials set by setProxyCredentials, naming a host that only the proxy knows.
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
    // bookinfo.txt plus five pages make six requests, all of them through the proxy.
    QCOMPARE(server_->requestCount(), 6);
    QCOMPARE(server_->lastRequest().target.left(22), QByteArray("http://library.invalid"));
}

// Each row holds a command line, the exit status expected and a text that the last line of
// standard error must contain. getExitStatus fills in %URL% and %DEST%. Status 2 marks a command
// line that is refused, status 4 a well-formed run that fails.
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
    // The book short declares two text pages but serves one. With --retries 0, the missing
    // T00002_00.QVT fails the book without a second try.
    QTest::newRow("page missing, no retries")
        << get({title, QStringLiteral("x"), first,
                QStringLiteral("%URL%/books/short/T00001_00.QVT"), dest, QStringLiteral("%DEST%"),
                QStringLiteral("--retries"), QStringLiteral("0")})
        << 4 << QStringLiteral("failed after");
    QTest::newRow("destination missing")
        << get({title, QStringLiteral("x"), first, QStringLiteral("%URL%/books/b1/T00001_00.QVT"),
                dest, QStringLiteral("%DEST%/missing")})
        << 4 << QStringLiteral("does not exist");
    // The path leads from dest to bookinfo.txt of the served book b1, an existing file and not a
    // folder.
    QTest::newRow("destination is a file")
        << get({title, QStringLiteral("x"), first, QStringLiteral("%URL%/books/b1/T00001_00.QVT"),
                dest, QStringLiteral("%DEST%/../server/b1/bookinfo.txt")})
        << 4 << QStringLiteral("is not a folder");
    // A title with a slash is refused as a book folder name, and the message quotes it.
    QTest::newRow("title not a folder name")
        << get({title, QStringLiteral("a/b"), first, QStringLiteral("%URL%/books/b1/T00001_00.QVT"),
                dest, QStringLiteral("%DEST%")})
        << 4 << QStringLiteral("cannot create the book folder \"a/b\"");
    // Only a T00001 address counts as a first page. This row and the next give no --dest and are
    // refused at argument checking anyway.
    QTest::newRow("not a first page")
        << get({title, QStringLiteral("x"), first, QStringLiteral("%URL%/books/b1/T00002_00.QVT")})
        << 2 << QStringLiteral("not a first-page address");
    QTest::newRow("not http") << get({title, QStringLiteral("x"), first,
                                      QStringLiteral("ftp://h/b1/T00001_00.QVT")})
                              << 2 << QStringLiteral("not a first-page address");
    QTest::newRow("no title") << get({first, QStringLiteral("%URL%/books/b1/T00001_00.QVT")}) << 2
                              << QStringLiteral("required");
    // 41 lies outside the accepted connection counts, and the message names the option.
    QTest::newRow("connections out of range")
        << get({title, QStringLiteral("x"), first, QStringLiteral("%URL%/books/b1/T00001_00.QVT"),
                QStringLiteral("--connections"), QStringLiteral("41")})
        << 2 << QStringLiteral("--connections");
    QTest::newRow("unknown option")
        << get({QStringLiteral("--fast")}) << 2 << QStringLiteral("Unknown option 'fast'");
    QTest::newRow("rate no rate") << get({title, QStringLiteral("x"), first,
                                          QStringLiteral("%URL%/books/b1/T00001_00.QVT"),
                                          QStringLiteral("--limit-rate"), QStringLiteral("200KB")})
                                  << 2 << QStringLiteral("--limit-rate takes a rate");
    QTest::newRow("run request cap out of range")
        << QStringList{QStringLiteral("run"), QStringLiteral("--max-requests-per-second"),
                       QStringLiteral("5000")}
        << 2 << QStringLiteral("--max-requests-per-second takes");
    QTest::newRow("sync rate negative")
        << QStringList{QStringLiteral("sync"), QStringLiteral("--limit-rate"), QStringLiteral("-1")}
        << 2 << QStringLiteral("--limit-rate takes a rate");
    QTest::newRow("sync pause out of range")
        << QStringList{QStringLiteral("sync"), QStringLiteral("--pause"), QStringLiteral("-1")} << 2
        << QStringLiteral("--pause takes seconds");
    QTest::newRow("sync from no category")
        << QStringList{QStringLiteral("sync"), QStringLiteral("x1")} << 2
        << QStringLiteral("not a category ID");
    // Every command refuses the argument it does not take.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("get"), QStringLiteral("extra")},
          QStringList{QStringLiteral("list"), QStringLiteral("extra")},
          QStringList{QStringLiteral("run"), QStringLiteral("extra")},
          QStringList{QStringLiteral("search"), QStringLiteral("--title"), QStringLiteral("a"),
                      QStringLiteral("extra")},
          QStringList{QStringLiteral("serve"), QStringLiteral("extra")},
          QStringList{QStringLiteral("sync"), QStringLiteral("1"), QStringLiteral("extra")}})
        QTest::addRow("%s extra", qPrintable(arguments.first()))
            << arguments << 2 << QStringLiteral("unexpected argument 'extra'");
    // A command the program does not know is a command-line error, status 2.
    QTest::newRow("unknown command")
        << QStringList{QStringLiteral("fetch")} << 2 << QStringLiteral("unknown command");
}

// An installation that lacks qvtdl-serve: serve names the missing program and fails, the other
// commands go on without it.
void TestCli::serveWithoutItsProgramSaysSo() {
    // A copy of the program alone in a folder of its own has no qvtdl-serve beside it.
    QVERIFY(QDir().mkpath(path(QStringLiteral("alone"))));
    const QString alone = path(QStringLiteral("alone/qvtdl"));
    QVERIFY(QFile::copy(QStringLiteral(QVTDL_PATH), alone));
    QProcess process;
    process.start(alone, {QStringLiteral("serve")});
    const Run serve = finishProcess(process);
    QCOMPARE(serve.status, 4);
    QVERIFY2(serve.err.contains(QStringLiteral("qvtdl serve: cannot start")) &&
                 serve.err.contains(QStringLiteral("qvtdl-serve")),
             qPrintable(serve.err));
    // The same QProcess is started again; finishProcess has already waited for the serve run to
    // end.
    process.start(alone, {QStringLiteral("--version")});
    const Run version = finishProcess(process);
    QCOMPARE(version.status, 0);
    QVERIFY2(version.out.startsWith(QStringLiteral("qvtdl ")), qPrintable(version.out));
}

void TestCli::getExitStatus() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, reason);
    // Both books exist for every row: b1 is whole, and short lacks its second text page.
    serveBook(QStringLiteral("b1"), 3, 3);
    serveBook(QStringLiteral("short"), 2, 1);
    // The placeholders are replaced only now, once the server's port and the temporary path are
    // known.
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("%URL%"), server_->baseUrl());
        argument.replace(QStringLiteral("%DEST%"), path(QStringLiteral("dest")));
    }

    const Run run = qvtdl(arguments);
    QCOMPARE(run.status, status);
    // Only the last non-empty line of standard error is checked, so progress or warning lines
    // before it do not matter.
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
    // With one connection the pages go one after another, so the other four are done when the last
    // one hangs. This is the "4 of 5" in the message.
    const QStringList arguments = getArguments(QStringLiteral("b"), QStringLiteral("b1")) +
                                  QStringList{QStringLiteral("--connections"), QStringLiteral("1")};

    QProcess* process = start(arguments);
    // Waits until the hanging request has reached the server, so that the interrupt arrives while
    // that request is in flight.
    QTRY_VERIFY_WITH_TIMEOUT(server_->requestCount(lastPage) == 1, 30000);
    ::kill(pid_t(process->processId()), SIGINT);
    const Run interrupted = finishProcess(*process);
    // Status 3 marks an interrupted run, distinct from 4 for a failed one.
    QCOMPARE(interrupted.status, 3);
    QVERIFY2(interrupted.err.contains(QStringLiteral("interrupted after 4 of 5 pages")),
             qPrintable(interrupted.err));
    const QDir book(path(QStringLiteral("dest/b")));
    // The part received so far stays under a .tmp name; the final name appears only once the page
    // is whole.
    QVERIFY(book.exists(QStringLiteral("T00003_00.QVT.tmp")));
    QVERIFY(!book.exists(QStringLiteral("T00003_00.QVT")));

    // clearRequests resets the counts, so the figures below cover the second run alone.
    server_->clearRequests();
    // bookinfo.txt is not fetched again: the copy in the book folder has more than ten lines (see
    // serveBook), so the second run asks only for T00003_00.QVT.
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

// Each row answers one file wrongly, once; the server folder answers every later request for it.
// retries decides whether the same run can get past the wrong answer, and fileSizeLimit caps every
// file the run writes.
void TestCli::getNeverCompletesWithAWrongPage_data() {
    QTest::addColumn<QByteArray>("file"); // the server's file that is answered wrongly once
    QTest::addColumn<TestResponse>("answer");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("fileSizeLimit");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");

    // A plausible bookinfo.txt. Five copies make fifteen lines, more than the ten mentioned in
    // serveBook, and what the row varies is the HTML content type.
    const QByteArray info = "text_number=3\r\ncontent_number=1\r\nfore_cover_number=1\r\n";
    QTest::newRow("an HTML error page, then the page")
        << QByteArray("T00002_00.QVT")
        << TestResponse::ok("<html>busy</html>").withHeader("Content-Type", "text/html") << 1 << 0
        << 0 << QStringLiteral("completed");
    QTest::newRow("a gzip-coded page, then the page")
        << QByteArray("T00002_00.QVT")
        << TestResponse::ok(qCompress(QByteArray(5000, 'p'))).withHeader("Content-Encoding", "gzip")
        << 1 << 0 << 0 << QStringLiteral("completed");
    // 100000 bytes exceed the MaxPageBytes of 65536 that the test sets. With no retries, the book
    // fails.
    QTest::newRow("a page over the bound")
        << QByteArray("T00002_00.QVT") << TestResponse::ok(QByteArray(100000, 'p')) << 0 << 0 << 4
        << QStringLiteral("failed after");
    QTest::newRow("bookinfo.txt as an HTML error page")
        << QByteArray("bookinfo.txt")
        << TestResponse::ok(info.repeated(5))
               .withHeader("Content-Type", "text/html; charset=GB2312")
        << 0 << 0 << 4 << QStringLiteral("did not start");
    // With every file capped at 8192 bytes, a bookinfo.txt of about 20000 bytes cannot be written
    // whole, and with no retries the run does not start.
    QTest::newRow("the disk fills while bookinfo.txt is written")
        << QByteArray("bookinfo.txt") << TestResponse::ok(info + QByteArray(20000, '#')) << 0
        << 8192 << 4 << QStringLiteral("did not start");
}

// Whatever goes wrong, the book is complete with the server's files, or the run fails and the
// next one completes it.
void TestCli::getNeverCompletesWithAWrongPage() {
    QFETCH(QByteArray, file);
    QFETCH(TestResponse, answer);
    QFETCH(int, retries);
    QFETCH(int, fileSizeLimit);
    QFETCH(int, status);
    QFETCH(QString, reason);
    serveBook(QStringLiteral("b1"), 3, 3);
    // Only the named file of book b1 gets the wrong answer, and only once.
    server_->enqueueResponse("/books/b1/" + file, answer);
    // 65536 is the bound that the 100000-byte row exceeds. The served pages, at most 13 × 688 =
    // 8944 bytes for T00003_00.QVT, stay well below it.
    QVERIFY(writeFile(path(QStringLiteral("config/qvtdownload.ini")),
                      "[download]\nMaxPageBytes=65536\n"));
    const QStringList arguments =
        getArguments(QStringLiteral("b"), QStringLiteral("b1")) +
        QStringList{QStringLiteral("--connections"), QStringLiteral("1"),
                    QStringLiteral("--retries"), QString::number(retries)};

    const Run run = qvtdl(arguments, fileSizeLimit);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    const QDir book(path(QStringLiteral("dest/b")));
    const QDir served(path(QStringLiteral("server/b1")));
    // Whatever files remain, none may differ from the server's file of the same name: a wrong
    // answer must never be kept as a page.
    for (const QString& name : book.entryList(QDir::Files))
        QVERIFY2(readAll(book.filePath(name)) == readAll(served.filePath(name)), qPrintable(name));
    if (status == 0)
        return sameAsServed(QStringLiteral("b"), QStringLiteral("b1"));

    // The second run meets no wrong answer and no file cap, and it must complete the book from
    // what the first run left.
    const Run again = qvtdl(arguments);
    QVERIFY2(again.status == 0, qPrintable(again.err));
    sameAsServed(QStringLiteral("b"), QStringLiteral("b1"));
}

void TestCli::getFailsSoonNamingAPageTheServerLacks() {
    serveBook(QStringLiteral("short"), 3, 2); // its third text page is missing
    QElapsedTimer clock;
    clock.start();
    const Run run = qvtdl(getArguments(QStringLiteral("b"), QStringLiteral("short")) +
                          QStringList{QStringLiteral("--connections"), QStringLiteral("2"),
                                      QStringLiteral("--retries"), QStringLiteral("3")});
    QCOMPARE(run.status, 4);
    // The missing page must end the run within 60 s even with three retries.
    QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
    // Which page, and what the server said: while it waits and when the book fails.
    const QString why = QStringLiteral("T00003_00.QVT：服务器回答 404");
    QVERIFY2(run.err.contains(why) && run.err.contains(QStringLiteral("failed after 4 of 5")),
             qPrintable(run.err));
    QVERIFY2(run.out.contains(why) && !run.out.contains(QStringLiteral("server busy")),
             qPrintable(run.out));
    // Seven requests for the missing page with --connections 2 and --retries 3. The exact count
    // pins how many attempts the program makes for a 404.
    QCOMPARE(server_->requestCount("/books/short/T00003_00.QVT"), 7);
}

void TestCli::getHoldsEveryRequestForRetryAfter() {
    serveBook(QStringLiteral("b1"), 6, 6);
    // A 429 with Retry-After 2 asks the client to wait two seconds. The cover and the contents
    // page each get it once.
    const TestResponse busy = TestResponse::withStatus(429).withHeader("Retry-After", "2");
    server_->enqueueResponse("/books/b1/A00001_00.QVT", busy);
    server_->enqueueResponse("/books/b1/C00001_00.QVT", busy);
    // Asked for before the pause, it arrives during it.
    TestResponse slow = TestResponse::ok(readAll(path(QStringLiteral("server/b1/T00001_00.QVT"))));
    // Holds the answer to T00001_00.QVT back by 500 ms.
    slow.delayMs = 500;
    server_->enqueueResponse("/books/b1/T00001_00.QVT", slow);
    QElapsedTimer clock;
    QList<qint64> pagesAskedAt;
    // Records when each .QVT request arrives, measured by clock; bookinfo.txt is left out.
    connect(server_.get(), &TestHttpServer::requestReceived, this, [&](const QByteArray& path) {
        if (path.endsWith(".QVT"))
            pagesAskedAt << clock.elapsed();
    });
    clock.start();
    const Run run = qvtdl(getArguments(QStringLiteral("b"), QStringLiteral("b1")) +
                          QStringList{QStringLiteral("--connections"), QStringLiteral("3")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    sameAsServed(QStringLiteral("b"), QStringLiteral("b1"));
    // The three first requests, then nothing until the pause is over.
    QCOMPARE(pagesAskedAt.size(), 8 + 2);
    // The first three entries are the requests sent at once over three connections. Every later
    // one must come at least 1900 ms after the first: the two seconds asked for, less 100 ms of
    // timing slack.
    for (qsizetype i = 3; i < pagesAskedAt.size(); ++i)
        QVERIFY2(pagesAskedAt[i] - pagesAskedAt[0] >= 1900,
                 qPrintable(QString::number(pagesAskedAt[i] - pagesAskedAt[0])));
}

void TestCli::getKeepsTheRequestCapAndWaitsOutTheSchedule() {
#ifndef Q_OS_UNIX
    QSKIP("Ctrl+C is sent as SIGINT");
#else
    serveBook(QStringLiteral("b1"), 3, 3);
    // bookinfo.txt and five pages, four a second: the last leaves 1.25 s after the first.
    QElapsedTimer elapsed;
    elapsed.start();
    const Run capped =
        qvtdl(getArguments(QStringLiteral("b"), QStringLiteral("b1")) +
              QStringList{QStringLiteral("--max-requests-per-second"), QStringLiteral("4"),
                          QStringLiteral("--limit-rate"), QStringLiteral("1M")});
    QCOMPARE(capped.status, 0);
    QCOMPARE(server_->requestCount(), 6);
    // Six requests at four a second leave five gaps of 250 ms, 1250 ms in all; the 1200 bound
    // leaves 50 ms of slack.
    QVERIFY2(elapsed.elapsed() >= 1200, qPrintable(QString::number(elapsed.elapsed())));

    // Hours without downloading all week: the run says so and sends nothing until stopped.
    QVERIFY(writeFile(path(QStringLiteral("config/qvtdownload.ini")),
                      "[limits]\nSchedule=mon-sun 0-24 stop\n"));
    server_->clearRequests();
    QProcess* process = start(getArguments(QStringLiteral("c"), QStringLiteral("b1")));
    // Standard error is collected across the polls of QTRY_VERIFY_WITH_TIMEOUT, because each
    // readAllStandardError returns only the bytes that are new since the last call.
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT(
        QString::fromUtf8(said += process->readAllStandardError()).contains(u"按计划暂停下载"),
        30000);
    // While paused by the schedule, the run has sent nothing.
    QCOMPARE(server_->requestCount(), 0);
    ::kill(pid_t(process->processId()), SIGINT);
    const Run interrupted = finishProcess(*process);
    QCOMPARE(interrupted.status, 3);
    // Even stopping the run sends no request.
    QCOMPARE(server_->requestCount(), 0);
#endif
}

void TestCli::getRefusesAFolderAnotherRunHolds() {
#ifndef Q_OS_UNIX
    QSKIP("the first run is killed with SIGKILL");
#else
    serveBook(QStringLiteral("b1"), 3, 3);
    const QByteArray lastPage = "/books/b1/T00003_00.QVT";
    server_->enqueueResponse(lastPage, TestResponse::withFault(Fault::Stall, "partial"));
    const QStringList arguments = getArguments(QStringLiteral("b"), QStringLiteral("b1")) +
                                  QStringList{QStringLiteral("--connections"), QStringLiteral("1")};
    start(arguments);
    // Moving the child out of process_ keeps it running. The next start replaces process_, and
    // destroying a QProcess kills its process.
    std::unique_ptr<QProcess> first = std::move(process_);
    QTRY_VERIFY_WITH_TIMEOUT(server_->requestCount(lastPage) == 1, 30000);
    // The count at the moment the first run hangs; the second run must add nothing to it.
    const int requests = server_->requestCount();

    const Run second = qvtdl(arguments);
    QCOMPARE(second.status, 4);
    const QStringList lines = second.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1); // said once
    // The refusal names the process ID of the run that holds the folder.
    QVERIFY2(lines.first().contains(QStringLiteral("此书正由另一个程序下载")) &&
                 lines.first().contains(QString::number(first->processId())),
             qPrintable(second.err));
    QCOMPARE(server_->requestCount(), requests);

    // A run killed outright leaves its lock behind; the next run takes it over.
    ::kill(pid_t(first->processId()), SIGKILL);
    first->waitForFinished();
    // The folder's lock is left by a killed process, and this run must still complete the book.
    const Run third = qvtdl(arguments);
    QVERIFY2(third.status == 0, qPrintable(third.err));
    sameAsServed(QStringLiteral("b"), QStringLiteral("b1"));
#endif
}

void TestCli::getFollowsNoLinkInTheBookFolder() {
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes shortcuts, not links, on Windows");
#endif
    serveBook(QStringLiteral("b1"), 3, 3);
    const QDir outside(path(QStringLiteral("outside")));
    QVERIFY(outside.mkpath(QStringLiteral(".")));
    QVERIFY(writeFile(outside.filePath(QStringLiteral("victim")), "not to be touched"));
    const QDir book(path(QStringLiteral("dest/b")));
    QVERIFY(book.mkpath(QStringLiteral(".")));
    // A link at the .tmp name of the last page points at an existing file outside the book folder.
    // The link at bookinfo.txt points at a file outside that does not exist yet.
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("victim")),
                        book.filePath(QStringLiteral("T00003_00.QVT.tmp"))));
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("new")),
                        book.filePath(QStringLiteral("bookinfo.txt"))));

    const Run run = qvtdl(getArguments(QStringLiteral("b"), QStringLiteral("b1")));
    QVERIFY2(run.status == 0, qPrintable(run.err));
    sameAsServed(QStringLiteral("b"), QStringLiteral("b1"));
    // Neither link was written through: outside still holds only victim, unchanged, and no file
    // named new appeared.
    QCOMPARE(outside.entryList(QDir::Files), QStringList{QStringLiteral("victim")});
    QCOMPARE(readAll(outside.filePath(QStringLiteral("victim"))), QByteArray("not to be touched"));
}

void TestCli::getPutsAnotherBookOfTheSameTitleApart() {
    serveBook(QStringLiteral("b1"), 3, 3);
    serveBook(QStringLiteral("b2"), 4, 4);
    // Different pages under the same names.
    for (const QString& name : QDir(path(QStringLiteral("server/b2"))).entryList(QDir::Files))
        QVERIFY(writeFile(path(QStringLiteral("server/b2/")) + name,
                          "second edition " + readAll(path(QStringLiteral("server/b2/")) + name)));
    const QString title = QStringLiteral("诗学简史");

    const Run first = qvtdl(getArguments(title, QStringLiteral("b1")));
    QVERIFY2(first.status == 0, qPrintable(first.err));
    // With --author, the second book's folder is the title plus the author, as the message and the
    // sameAsServed check below show.
    const Run second = qvtdl(getArguments(title, QStringLiteral("b2")) +
                             QStringList{QStringLiteral("--author"), QStringLiteral("张三")});
    QVERIFY2(second.status == 0, qPrintable(second.err));
    QVERIFY2(second.err.contains(QStringLiteral("诗学简史 张三")), qPrintable(second.err));
    sameAsServed(title, QStringLiteral("b1"));
    sameAsServed(title + QStringLiteral(" 张三"), QStringLiteral("b2"));
}

void TestCli::interruptEndsAwaitedAnswerAtOnce_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<TestResponse>("answer");

    // A server that says nothing, and one that trickles a byte every half second and so never
    // runs into the stall limit.
    const TestResponse silent = TestResponse::withFault(Fault::NoAnswer, {});
    const TestResponse trickle = TestResponse::withFault(Fault::Trickle, QByteArray(400, 'x'));
    // Two commands against two kinds of answer give four rows.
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
    // get first waits for bookinfo.txt, open for the root categories; that is the request left
    // hanging.
    const QByteArray awaited = command == u"get" ? "/books/b1/bookinfo.txt" : "/servlet/getroots";
    server_->setResponse(awaited, answer);
    const QStringList arguments = command == u"get"
                                      ? getArguments(QStringLiteral("b"), QStringLiteral("b1"))
                                      : QStringList{QStringLiteral("open")};

    QProcess* process = start(arguments);
    // The interrupt is sent only once the awaited request has reached the server.
    QTRY_VERIFY_WITH_TIMEOUT(server_->requestCount(awaited) == 1, 30000);
    QElapsedTimer sinceInterrupt;
    sinceInterrupt.start();
    ::kill(pid_t(process->processId()), SIGINT);
    const Run run = finishProcess(*process);
    // Well below the minute a silent answer is awaited, with room for a loaded machine.
    QVERIFY2(sinceInterrupt.elapsed() < 5000,
             qPrintable(QString::number(sinceInterrupt.elapsed())));
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains(QStringLiteral("interrupted")), qPrintable(run.err));
    // An interrupt is not reported as an error.
    QVERIFY(!run.err.contains(QStringLiteral("error")));
    // Nothing half-received is kept.
    QVERIFY(!QFile::exists(path(QStringLiteral("dest/b/bookinfo.txt"))));
    // open keeps its catalogue as qvtinfo.cds in work; when interrupted it must leave none behind.
    QVERIFY(!QFile::exists(path(QStringLiteral("work/qvtinfo.cds"))));
    // Exactly one request, the awaited one: nothing is sent again after the interrupt.
    QCOMPARE(server_->requestCount(), 1);
#endif
}

// Each row writes a settings file, runs a command and expects a status. When the status is not 0,
// every text in named must appear in standard error.
void TestCli::settingsRefusedWhereUsed_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("named");

    const QStringList get{QStringLiteral("get"), QStringLiteral("--title"), QStringLiteral("x"),
                          QStringLiteral("--first-page"),
                          QStringLiteral("%URL%/books/b1/T00001_00.QVT")};
    const QStringList toDest{QStringLiteral("--dest"), QStringLiteral("%DEST%")};
    const QStringList sync{QStringLiteral("sync")};

    // Not set: never the root of the file system, never the current folder.
    QTest::newRow("no folder, get")
        << QByteArray("[proxy]\nDestDIR=\n") << get << 4 << QStringList{u"DestDIR"_s, u"--dest"_s};
    // The same empty DestDIR is no obstacle when --dest gives the folder.
    QTest::newRow("no folder, get --dest")
        << QByteArray("[proxy]\nDestDIR=\n") << get + toDest << 0 << QStringList();
    QTest::newRow("no folder, run") << QByteArray("[proxy]\nDestDIR=\n") << QStringList{u"run"_s}
                                    << 4 << QStringList{u"DestDIR"_s};
    // 7200, inf, -1 and abc are each refused as a Pause value, and the message quotes the value.
    for (const char* pause : {"7200", "inf", "-1", "abc"})
        QTest::addRow("pause %s", pause)
            << "[mirror]\nPause=" + QByteArray(pause) + '\n'
            << sync << 4 << QStringList{u"Pause"_s, u'"' + QString::fromLatin1(pause) + u'"'};
    // A port the switched-off proxy cannot have stops nothing else from loading.
    QTest::newRow("port 0, proxy off")
        << QByteArray("[proxy]\nProxyPort=0\nDestDIR=%DEST%/\n") << get << 0 << QStringList();
    QTest::newRow("port 0, proxy on")
        << QByteArray("[proxy]\nEnableProxy=true\nProxy=127.0.0.1\nProxyPort=0\n") << get + toDest
        << 4 << QStringList{u"ProxyPort"_s, u"\"0\""_s};
    // A MaxPageBytes of 10 is smaller than any page, and the setting is refused before any
    // request.
    QTest::newRow("page bound too small")
        << QByteArray("[download]\nMaxPageBytes=10\n") << get + toDest << 4
        << QStringList{u"MaxPageBytes"_s, u"\"10\""_s};
}

void TestCli::settingsRefusedWhereUsed() {
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, named);
    serveBook(QStringLiteral("b1"), 3, 3);
    // The settings file gets the temporary dest path too, since that path is known only now.
    stored.replace("%DEST%", path(QStringLiteral("dest")).toUtf8());
    QVERIFY(writeFile(path(QStringLiteral("config/qvtdownload.ini")), stored));
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("%URL%"), server_->baseUrl());
        argument.replace(QStringLiteral("%DEST%"), path(QStringLiteral("dest")));
    }

    const Run run = qvtdl(arguments);
    QCOMPARE(run.status, status);
    // Accepted settings must lead to the whole book in dest/x.
    if (status == 0) {
        sameAsServed(QStringLiteral("x"), QStringLiteral("b1"));
        return;
    }
    for (const QString& name : std::as_const(named))
        QVERIFY2(run.err.contains(name), qPrintable(run.err));
    // A refused setting stops the run before the first request.
    QCOMPARE(server_->requestCount(), 0);
    // No book folder named x appears in the child's working folder either.
    QVERIFY(QDir(path(QStringLiteral("work"))).entryList({u"x"_s}).isEmpty());
}

void TestCli::proxyPasswordFromPrivateFileOnly_data() {
    QTest::addColumn<int>("mode"); // -1: no such file, -2: a pipe nobody writes to
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("foreignOwner");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");

    // Two lines, and only the first, s3cret, matches what the proxy expects. The successful row
    // therefore shows that only the first line is taken as the password.
    const QByteArray password = "s3cret\r\nnot the password\n";
    // 0600 is the only mode accepted here. 0640 lets the group read the file and 0602 lets others
    // write it, and both are refused with the mode in the message.
    QTest::newRow("only its owner may read") << 0600 << password << false << 0 << QString();
    QTest::newRow("its group may read") << 0640 << password << false << 4
                                        << QStringLiteral("may be used by other users (mode 0640)");
    QTest::newRow("others may write") << 0602 << password << false << 4
                                      << QStringLiteral("may be used by other users (mode 0602)");
    QTest::newRow("another user's")
        << 0600 << password << true << 4 << QStringLiteral("belongs to another user");
    QTest::newRow("missing") << -1 << password << false << 4 << QStringLiteral("cannot read");
    // Refused at once, not waited on with the catalogue locked.
    QTest::newRow("pipe") << -2 << password << false << 4 << QStringLiteral("is a pipe");
    QTest::newRow("empty") << 0600 << QByteArray() << false << 4
                           << QStringLiteral("holds no password");
}

void TestCli::proxyPasswordFromPrivateFileOnly() {
#ifndef Q_OS_UNIX
    QSKIP("permission bits and owners of Unix");
#else
    QFETCH(int, mode);
    QFETCH(QByteArray, content);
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
        QVERIFY(writeFile(passwordFile, content));
        QVERIFY(::chmod(QFile::encodeName(passwordFile).constData(), mode_t(mode)) == 0);
    } else if (mode == -2) {
        QVERIFY(::mkfifo(QFile::encodeName(passwordFile).constData(), 0600) == 0);
    }
    // Handing the file to another user ID needs root. The row is skipped when the test does not
    // run as root or when chown fails.
    if (foreignOwner && (::geteuid() != 0 ||
                         ::chown(QFile::encodeName(passwordFile).constData(), 65534, 65534) != 0))
        QSKIP("giving a file to another user needs root");

    // The host is reachable only through the proxy, so success proves that the password file was
    // read.
    const Run run = qvtdl({QStringLiteral("get"), QStringLiteral("--title"), QStringLiteral("b"),
                           QStringLiteral("--first-page"),
                           QStringLiteral("http://library.invalid/books/b1/T00001_00.QVT"),
                           QStringLiteral("--dest"), path(QStringLiteral("dest")),
                           QStringLiteral("--proxy-password-file"), passwordFile});
    QCOMPARE(run.status, status);
    if (status == 0) {
        // bookinfo.txt and five pages, all of them through the proxy.
        QCOMPARE(server_->requestCount(), 6);
        return;
    }
    // The message names both the file and the reason, and nothing reaches the proxy.
    QVERIFY2(run.err.contains(reason) && run.err.contains(passwordFile), qPrintable(run.err));
    QCOMPARE(server_->requestCount(), 0);
#endif
}

void TestCli::httpsCertificateIsVerified_data() {
    QTest::addColumn<QString>("command"); // get or open
    QTest::addColumn<QString>("trust");   // option, setting, none or missing file
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::newRow("get, --ca-file")
        << QStringLiteral("get") << QStringLiteral("option") << 0 << QString();
    QTest::newRow("get, CA in the settings")
        << QStringLiteral("get") << QStringLiteral("setting") << 0 << QString();
    QTest::newRow("get, unknown authority")
        << QStringLiteral("get") << QStringLiteral("none") << 4 << QStringLiteral("证书无效：");
    QTest::newRow("get, CA file missing") << QStringLiteral("get") << QStringLiteral("missing file")
                                          << 4 << QStringLiteral("CA file");
    QTest::newRow("open, --ca-file")
        << QStringLiteral("open") << QStringLiteral("option") << 0 << QString();
    QTest::newRow("open, unknown authority")
        << QStringLiteral("open") << QStringLiteral("none") << 4 << QStringLiteral("证书无效：");
}

void TestCli::httpsCertificateIsVerified() {
    QFETCH(QString, command);
    QFETCH(QString, trust);
    QFETCH(int, status);
    QFETCH(QString, reason);
    serveBook(QStringLiteral("b1"), 3, 3);
    TestCertificateAuthority ca;
    const TestCertificateAuthority::Issued issued = ca.issue("127.0.0.1");
    TestHttpServer tls;
    QVERIFY(tls.listenTls(issued.certificatePem, issued.keyPem));
    tls.serveFolder(path(QStringLiteral("server")), "/books/");
    tls.setResponse("/servlet/getroots", TestResponse::ok(categoryAnswer({{"r1", "古籍", "0"}})));
    // qvthost.dat points open at the TLS server's servlet, which answers with one root.
    QVERIFY(writeFile(path(QStringLiteral("work/qvthost.dat")),
                      tls.baseUrl().toUtf8() + "/servlet/\r\n"));
    const QString caFile = path(QStringLiteral("ca.pem"));
    QVERIFY(ca.writeCertificate(caFile));
    // setting puts the CA into [tls] CaFile. option and missing file add --ca-file further down,
    // and none gives the program no CA at all.
    if (trust == u"setting")
        QVERIFY(writeFile(path(QStringLiteral("config/qvtdownload.ini")),
                          "[tls]\nCaFile=" + caFile.toUtf8() + "\n"));

    QStringList arguments =
        command == u"get" ? QStringList{QStringLiteral("get"),
                                        QStringLiteral("--title"),
                                        QStringLiteral("b"),
                                        QStringLiteral("--first-page"),
                                        tls.baseUrl() + QStringLiteral("/books/b1/T00001_00.QVT"),
                                        QStringLiteral("--dest"),
                                        path(QStringLiteral("dest"))}
                          : QStringList{QStringLiteral("open")};
    if (trust == u"option")
        arguments << QStringLiteral("--ca-file") << caFile;
    if (trust == u"missing file")
        arguments << QStringLiteral("--ca-file") << path(QStringLiteral("no-such-ca.pem"));
    const Run run = qvtdl(arguments);
    QVERIFY2(run.status == status, qPrintable(run.err));
    if (status == 0) {
        if (command == u"get")
            sameAsServed(QStringLiteral("b"), QStringLiteral("b1"));
        else
            QVERIFY2(run.out.contains(QStringLiteral("古籍")), qPrintable(run.out));
        return;
    }
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    // Nothing of the book and nothing of the catalogue was stored.
    const QStringList stored =
        QDir(path(QStringLiteral("dest/b"))).entryList(QDir::Files | QDir::NoDotAndDotDot);
    QVERIFY2(stored.isEmpty(), qPrintable(stored.join(QLatin1Char(' '))));
    // The TLS server received no request: the program stops before sending one over an untrusted
    // connection.
    QCOMPARE(tls.requestCount(), 0);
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
    // 5 of 10 pages in 2 s is 2.5 pages/s, and 5 pages left at that speed take 2 s, shown as 0:02.
    // The 24-character bar holds 24 × 5 / 10 = 12 marks.
    QTest::newRow("halfway") << 10u << 0u << 5u << qint64(2000) << qint64(-1)
                             << QStringLiteral("5/10 pages, 2.5 pages/s, 0:02 left") << 12;
    // Pages found in the folder at the start do not count towards the speed.
    QTest::newRow("resumed") << 10u << 8u << 9u << qint64(1000) << qint64(-1)
                             << QStringLiteral("9/10 pages, 1.0 pages/s, 0:01 left") << 21;
    // 19999 pages at 1.0 pages/s take 19999 s, which is 5 h 33 min 19 s. 24 × 1 / 20000 gives no
    // mark at all.
    QTest::newRow("hours left") << 20000u << 0u << 1u << qint64(1000) << qint64(-1)
                                << QStringLiteral("1/20000 pages, 1.0 pages/s, 5:33:19 left") << 0;
    QTest::newRow("complete") << 5u << 0u << 5u << qint64(1000) << qint64(-1)
                              << QStringLiteral("5/5 pages, 5.0 pages/s, 0:00 left") << 24;
    // A book of no pages counts as complete: a full bar and 0:00 left.
    QTest::newRow("empty book") << 0u << 0u << 0u << qint64(1000) << qint64(-1)
                                << QStringLiteral("0/0 pages, 0.0 pages/s, 0:00 left") << 24;
    // A failing server: the wait counts down instead of leaving a frozen count.
    QTest::newRow("waiting") << 10u << 0u << 5u << qint64(2000) << qint64(9500)
                             << QStringLiteral("5/10 pages, 2.5 pages/s, 0:02 left, server busy, "
                                               "retry in 8 s")
                             << 12;
    // The wait ended at 1000 ms, before the 2000 ms elapsed, so the note says retrying instead of
    // counting down.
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
    // The pages already there at the start are passed to start, and update gives the count done so
    // far, as the resumed row relies on.
    meter.start(total, doneAtStart);
    meter.update(done);
    if (waitUntilMs >= 0)
        meter.startWait(waitUntilMs);
    QCOMPARE(meter.summary(elapsedMs), summary);
    // A bar 24 characters wide. Its part before ']' holds exactly barFill '#' marks and '-' for
    // the rest.
    const QString bar = meter.bar(elapsedMs, 24);
    const QString filled = bar.section(QLatin1Char(']'), 0, 0);
    QCOMPARE(filled.count(QLatin1Char('#')), barFill);
    QCOMPARE(filled.count(QLatin1Char('-')), 24 - barFill);
    // The wait note is everything after the third ", " of the summary, for example "server busy,
    // retry in 8 s". The bar must end with two spaces and that note, and it carries no note when
    // there is no wait.
    const QString waitNote = summary.section(QStringLiteral(", "), 3);
    QVERIFY(waitNote.isEmpty() ? !bar.contains(QStringLiteral("server busy"))
                               : bar.endsWith(QStringLiteral("  ") + waitNote));
    // After endWait the summary drops the note.
    meter.endWait();
    QVERIFY(!meter.summary(elapsedMs).contains(QStringLiteral("server busy")));
}

void TestCli::serveCatalogue() {
    QVERIFY(writeFile(path(QStringLiteral("work/qvthost.dat")),
                      server_->baseUrl().toUtf8() + "/servlet/\r\n"));
    // Two roots, r1 and r2. Only r1's children, c1 and c2, are answered here.
    server_->setResponse("/servlet/getroots", TestResponse::ok(categoryAnswer(
                                                  {{"r1", "古籍", "0"}, {"r2", "abc类", "0"}})));
    server_->setResponse(
        "/servlet/getcat?cat_id=r1",
        TestResponse::ok(categoryAnswer({{"c1", "经部", "2"}, {"c2", "史部", "1"}})));
    // All four books share one first-page address, that of b1.
    const QByteArray address = server_->baseUrl().toUtf8() + "/books/b1/T00001_00.QVT";
    server_->setResponse(BookQuery,
                         TestResponse::ok(bookAnswer({{"abcd", "张三", "120", address},
                                                      {"ABC x", "李四", "80", address},
                                                      {"xabc", "张三丰", "10", address},
                                                      {"论语集注", "朱熹", "300", address}})));
}

void TestCli::buildCatalogue() {
    serveCatalogue();
    // An empty id means open with no argument. Then categories 1 and 3 are opened, 3 being c1,
    // whose books are fetched.
    for (const char* id : {"", "1", "3"}) {
        QStringList arguments = {QStringLiteral("open")};
        if (*id)
            arguments << QLatin1String(id);
        const Run run = qvtdl(arguments);
        QVERIFY2(run.status == 0, qPrintable(run.err));
    }
}

void TestCli::filesLieWhereTheWindowKeepsThem() {
    // A folder with neither file, as the home folder of a terminal: the window's folder serves.
    serveCatalogue();
    // data is the child's XDG_DATA_HOME, so this is the program's own folder inside it.
    const QString windowFolder = path(QStringLiteral("data/qvtdownload"));
    QVERIFY(QDir().mkpath(windowFolder));
    // Moving qvthost.dat away leaves work with neither qvthost.dat nor qvtinfo.cds.
    QVERIFY(QFile::rename(path(QStringLiteral("work/qvthost.dat")),
                          windowFolder + QStringLiteral("/qvthost.dat")));
    Run run = qvtdl({QStringLiteral("open")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QCOMPARE(run.out, QStringLiteral("1\t古籍\n2\tabc类\n"));
    // The catalogue appears beside qvthost.dat in that folder, and work stays empty, hidden files
    // included.
    QVERIFY(QFileInfo::exists(windowFolder + QStringLiteral("/qvtinfo.cds")));
    QCOMPARE(QDir(path(QStringLiteral("work")))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    // search finds the same catalogue without being told where it is.
    run = qvtdl({QStringLiteral("search"), QStringLiteral("--title"), QStringLiteral("古")});
    QVERIFY2(!run.err.contains(u"no catalogue"), qPrintable(run.err));

    // A folder of its own keeps its files there, as before.
    QVERIFY(writeFile(path(QStringLiteral("work/qvthost.dat")), "http://127.0.0.1:9/\r\n"));
    // Once work holds a qvthost.dat of its own, work is the folder again, and its missing
    // catalogue is reported.
    run = qvtdl({QStringLiteral("list")});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains(u"no catalogue qvtinfo.cds in this folder"), qPrintable(run.err));
}

void TestCli::openFetchesEachCategoryOnce() {
    serveCatalogue();
    const QString address = server_->baseUrl() + QStringLiteral("/books/b1/T00001_00.QVT");

    // Roots get IDs 1 and 2 in answer order, and later records take the next numbers.
    Run run = qvtdl({QStringLiteral("open")});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringLiteral("1\t古籍\n2\tabc类\n"));

    run = qvtdl({QStringLiteral("open"), QStringLiteral("1")});
    QCOMPARE(run.status, 0);
    // r1's children become 3 and 4.
    QCOMPARE(run.out, QStringLiteral("3\t经部\n4\t史部\n"));

    // The books become 5 to 8. Each line holds ID, title, author, pages and address, separated by
    // tabs.
    const QString books = QStringLiteral("5\tabcd\t张三\t120\t%1\n"
                                         "6\tABC x\t李四\t80\t%1\n"
                                         "7\txabc\t张三丰\t10\t%1\n"
                                         "8\t论语集注\t朱熹\t300\t%1\n")
                              .arg(address);
    // Opened twice: the second time the saved catalogue is read, as the counts below show.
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

    // The refresh fetches again; the books are new records.
    run = qvtdl({QStringLiteral("open"), QStringLiteral("--refresh"), QStringLiteral("3")});
    QCOMPARE(run.status, 0);
    QCOMPARE(server_->requestCount(BookQuery), 2);
    QCOMPARE(run.out, QString(books)
                          .replace(QStringLiteral("5\t"), QStringLiteral("9\t"))
                          .replace(QStringLiteral("6\t"), QStringLiteral("10\t"))
                          .replace(QStringLiteral("7\t"), QStringLiteral("11\t"))
                          .replace(QStringLiteral("8\t"), QStringLiteral("12\t")));
}

void TestCli::openReportsUnreachableServlet() {
    buildCatalogue();
    const QByteArray saved = readAll(path(QStringLiteral("work/qvtinfo.cds")));
    // qvthost.dat now points at port 1, where this test serves nothing.
    QVERIFY(writeFile(path(QStringLiteral("work/qvthost.dat")), "http://127.0.0.1:1/servlet/\r\n"));

    // A refresh whose fetch fails keeps the children it would have replaced.
    const Run run =
        qvtdl({QStringLiteral("open"), QStringLiteral("--refresh"), QStringLiteral("3")});
    QCOMPARE(run.status, 4);
    QVERIFY2(run.err.contains(QStringLiteral("下载目录出现错误")), qPrintable(run.err));
    // The catalogue file is byte for byte what it was before the failed refresh.
    QCOMPARE(readAll(path(QStringLiteral("work/qvtinfo.cds"))), saved);
}

// The refresh of a category whose books are in the download list keeps them there.
void TestCli::openRefreshKeepsTheDownloadList() {
    buildCatalogue();
    // Book 6 (ABC x) is added and then held, so its state differs from that of a freshly added
    // entry.
    Run run = qvtdl({QStringLiteral("add"), QStringLiteral("6")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    run = qvtdl({QStringLiteral("hold"), QStringLiteral("6")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QStringList before = listed();
    QCOMPARE(before.size(), 1);

    run = qvtdl({QStringLiteral("open"), QStringLiteral("--refresh"), QStringLiteral("3")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // A second book request, so the refresh really fetched.
    QCOMPARE(server_->requestCount(BookQuery), 2);
    // The same book and state, in the new record of its first-page address (every book of
    // this category shares one: the first new record takes it).
    const QStringList after = listed();
    QCOMPARE(after.size(), 1);
    // The entry now carries ID 9, the first of the new records.
    QCOMPARE(after[0].section(u'\t', 0, 0), QStringLiteral("9"));
    // Field 1 is the state, carried over from before the refresh.
    QCOMPARE(after[0].section(u'\t', 1, 1), before[0].section(u'\t', 1, 1));
}

// A servlet address answered by a login page (a captive portal, a proxy's) stores nothing and
// fails, each time it is asked.
void TestCli::loginPageIsNoCatalogue() {
    QVERIFY(writeFile(path(QStringLiteral("work/qvthost.dat")),
                      server_->baseUrl().toUtf8() + "/servlet/\r\n"));
    // Every request, whatever its target, gets the same HTML page.
    server_->setHandler([](const RecordedRequest&) {
        return TestResponse::ok("<html>\r\n<body>\r\n<p>Please log in</p>\r\n<form>\r\n"
                                "<input>\r\n</form>\r\n</body>\r\n</html>\r\n")
            .withHeader("Content-Type", "text/html; charset=utf-8");
    });
    // Both open and sync meet the page; sync runs with --retries 1.
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("open")},
          QStringList{QStringLiteral("sync"), QStringLiteral("--pause"), QStringLiteral("0"),
                      QStringLiteral("--retries"), QStringLiteral("1")}}) {
        const Run run = qvtdl(arguments);
        QCOMPARE(run.status, 4);
        QVERIFY2(run.err.contains(QStringLiteral("网页")), qPrintable(run.err));
        QVERIFY2(run.out.isEmpty() || !run.out.contains(QStringLiteral("log in")),
                 qPrintable(run.out));
    }
    // One getroots from open and two from sync: its first try and one retry.
    QCOMPARE(server_->requestCount("/servlet/getroots"), 1 + 2);
    // A search for "<" anywhere in titles would match anything stored from the HTML, and it finds
    // nothing.
    const Run search = qvtdl({QStringLiteral("search"), QStringLiteral("--title"),
                              QStringLiteral("<"), QStringLiteral("--anywhere")});
    QCOMPARE(search.out, QString());
}

void TestCli::search_data() {
    // IDs refer to buildCatalogue's books 5 to 8. Matching ignores case and surrounding blanks: "
    // abc  " finds abcd (5) and ABC x (6) by prefix.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("ids");

    const QString title = QStringLiteral("--title");
    const QString author = QStringLiteral("--author");
    const QString anywhere = QStringLiteral("--anywhere");
    // The category "abc类" matches "abc" too but is never a result.
    QTest::newRow("prefix") << QStringList{title, QStringLiteral("  abc  ")} << 0
                            << QStringList{QStringLiteral("5"), QStringLiteral("6")};
    // anywhere adds xabc (7), where abc is not at the start.
    QTest::newRow("anywhere") << QStringList{title, QStringLiteral("abc"), anywhere} << 0
                              << QStringList{QStringLiteral("5"), QStringLiteral("6"),
                                             QStringLiteral("7")};
    QTest::newRow("chinese prefix")
        << QStringList{title, QStringLiteral("论语")} << 0 << QStringList{QStringLiteral("8")};
    // Both criteria must hold: of the two titles beginning with abc, only book 6's author begins
    // with that character.
    QTest::newRow("title and author")
        << QStringList{title, QStringLiteral("abc"), author, QStringLiteral("李")} << 0
        << QStringList{QStringLiteral("6")};
    // Two authors contain the character, those of books 5 and 7.
    QTest::newRow("author anywhere") << QStringList{author, QStringLiteral("三"), anywhere} << 0
                                     << QStringList{QStringLiteral("5"), QStringLiteral("7")};
    QTest::newRow("no match") << QStringList{title, QStringLiteral("zzz")} << 0 << QStringList{};
    // A blank title and an empty author leave nothing to search for: status 2 and no lines.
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
        // Every result line has five fields separated by tabs.
        QCOMPARE(line.count(QLatin1Char('\t')), 4);
        found << line.section(QLatin1Char('\t'), 0, 0);
    }
    QCOMPARE(found, ids);
    // The count message ends with the number of results, for example 共2本。 for two.
    if (status == 0)
        QVERIFY2(run.err.contains(QStringLiteral("共%1本。").arg(ids.size())), qPrintable(run.err));
}

void TestCli::secondWriterChangesNothing() {
    buildCatalogue();
    const QString file = path(QStringLiteral("work/qvtinfo.cds"));
    const QByteArray saved = readAll(file);
    // The test process itself holds the catalogue's lock, as the program's window would.
    CatalogueLock window(file);
    QVERIFY(window.tryLock());

    Run run = qvtdl({QStringLiteral("open"), QStringLiteral("--refresh"), QStringLiteral("3")});
    QCOMPARE(run.status, 4);
    // The refusal names the holder's application name and process ID, which here are this test's
    // own.
    QVERIFY2(run.err.contains(QStringLiteral("is in use by %1 (process %2 on ")
                                  .arg(QCoreApplication::applicationName())
                                  .arg(QCoreApplication::applicationPid())),
             qPrintable(run.err));
    // Every command that changes the catalogue is refused in the same way.
    for (const QStringList& change :
         {QStringList{QStringLiteral("add"), QStringLiteral("5")},
          QStringList{QStringLiteral("hold"), QStringLiteral("5")},
          QStringList{QStringLiteral("run")}, QStringList{QStringLiteral("sync")}}) {
        run = qvtdl(change);
        QCOMPARE(run.status, 4);
        QVERIFY2(run.err.contains(QStringLiteral("is in use by")), qPrintable(run.err));
    }
    // No book list was fetched again, and not a byte of the catalogue changed.
    QCOMPARE(server_->requestCount(BookQuery), 1);
    QCOMPARE(readAll(file), saved);
    // Readers do not ask for the lock.
    run = qvtdl({QStringLiteral("search"), QStringLiteral("--title"), QStringLiteral("abc")});
    QCOMPARE(run.status, 0);
    // Two titles begin with abc.
    QCOMPARE(run.out.count(QLatin1Char('\n')), 2);
    run = qvtdl({QStringLiteral("list")});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains(QStringLiteral("0 books in the download list")), qPrintable(run.err));
}

// The user's catalogue, with a book in the download list, put in place while qvtdl
// runs without one.
void TestCli::openKeepsACatalogueThatAppearsWhileItWaits() {
    buildCatalogue();
    Run run = qvtdl({QStringLiteral("add"), QStringLiteral("5")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QString file = path(QStringLiteral("work/qvtinfo.cds"));
    const QString users = path(QStringLiteral("users.cds"));
    // The catalogue is moved away so that open starts without one.
    QVERIFY(QFile::rename(file, users));
    const QByteArray saved = readAll(users);

    // On the first request the program sends, the user's catalogue is copied back into place while
    // open waits for the answer.
    connect(server_.get(), &TestHttpServer::requestReceived, this, [&] {
        if (!QFileInfo::exists(file))
            QVERIFY(QFile::copy(users, file));
    });
    run = qvtdl({QStringLiteral("open")});
    QCOMPARE(run.status, 4);
    QVERIFY2(run.err.contains(QStringLiteral("it appeared while this program ran")) &&
                 run.err.contains(QStringLiteral("left untouched")),
             qPrintable(run.err));
    // The catalogue that appeared is left exactly as it was.
    QCOMPARE(readAll(file), saved);
    run = qvtdl({QStringLiteral("list")});
    // It still holds book 5 in the download list.
    QVERIFY2(run.err.contains(QStringLiteral("1 books in the download list")), qPrintable(run.err));
}

void TestCli::danglingLinkIsNoEmptyCatalogue() {
#ifndef Q_OS_UNIX
    QSKIP("links are a Unix affair here");
#else
    buildCatalogue();
    Run run = qvtdl({QStringLiteral("add"), QStringLiteral("5")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // The catalogue lives on a drive that is not mounted.
    const QString file = path(QStringLiteral("work/qvtinfo.cds"));
    const QString drive = path(QStringLiteral("drive"));
    const QString onDrive = drive + QStringLiteral("/qvtinfo.cds");
    // The real catalogue is kept aside, and work/qvtinfo.cds becomes a link to a file in a folder
    // that does not exist.
    QVERIFY(QFile::rename(file, path(QStringLiteral("kept.cds"))));
    QVERIFY(QFile::link(onDrive, file));

    // Readers and writers alike fail with status 4, naming the link's target and the system's
    // reason. None of them replaces the link or creates the folder.
    for (const QStringList& command :
         {QStringList{QStringLiteral("open")}, QStringList{QStringLiteral("list")},
          QStringList{QStringLiteral("add"), QStringLiteral("8")},
          QStringList{QStringLiteral("search"), QStringLiteral("--title"), QStringLiteral("abc")},
          QStringList{QStringLiteral("sync")}}) {
        run = qvtdl(command);
        QCOMPARE(run.status, 4);
        QVERIFY2(run.err.contains(onDrive) &&
                     run.err.contains(QStringLiteral("No such file or directory")),
                 qPrintable(run.err));
        QVERIFY(QFileInfo(file).isSymLink());
        QVERIFY(!QFileInfo::exists(drive));
    }

    // Mounted again, the catalogue is all there.
    QVERIFY(QDir().mkpath(drive));
    QVERIFY(QFile::rename(path(QStringLiteral("kept.cds")), onDrive));
    run = qvtdl({QStringLiteral("list")});
    QCOMPARE(run.status, 0);
    QVERIFY2(run.err.contains(QStringLiteral("1 books in the download list")), qPrintable(run.err));
#endif
}

// DestDIR gets a trailing slash; HttpNum and ReconnectNum carry the connections and retries. All
// three keys go under [proxy].
void TestCli::writeSettings(const QString& dest, int connections, int retries) {
    QVERIFY(writeFile(path(QStringLiteral("config/qvtdownload.ini")),
                      "[proxy]\nDestDIR=" + dest.toUtf8() +
                          "/\nHttpNum=" + QByteArray::number(connections) +
                          "\nReconnectNum=" + QByteArray::number(retries) + "\n"));
}

// A failing list gives one line with its status and standard error, so a comparison with the
// expected entries fails and shows why.
QStringList TestCli::listed() {
    const Run run = qvtdl({QStringLiteral("list")});
    if (run.status != 0)
        return {QStringLiteral("status %1: %2").arg(run.status).arg(run.err)};
    return run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestCli::listWorkedOnGeneratedLibrary() {
    const QString library = path(QStringLiteral("library"));
    generateLibrary(library);
    serveLibrary(library);
    writeSettings(path(QStringLiteral("dest")), 3, 6);

    // Roots 1 to 6, the first one's categories 7 to 9, one book in each of 7 and 8.
    QStringList books;
    // The IDs walk the generated library: the roots, the first root's children, then the books of
    // categories 7 and 8.
    for (const char* id : {"", "1", "7", "8"}) {
        QStringList arguments = {QStringLiteral("open")};
        if (*id)
            arguments << QLatin1String(id);
        const Run run = qvtdl(arguments);
        QVERIFY2(run.status == 0, qPrintable(run.err));
        // Only the opens of 7 and 8 print books, one line each.
        if (id[0] == '7' || id[0] == '8')
            books << run.out.trimmed();
    }
    QCOMPARE(books.size(), 2);
    // ID, title, author, pages: as the list shows a book.
    const auto fields = [](const QString& line) { return line.split(QLatin1Char('\t')); };
    const QStringList first = fields(books[0]), second = fields(books[1]);
    // The two books take IDs 10 and 11.
    QCOMPARE(first[0], QStringLiteral("10"));
    QCOMPARE(second[0], QStringLiteral("11"));
    // entry builds a list line of ID, state, done/pages, title and author. It draws these from an
    // open line whose fields are ID, title, author and pages.
    const auto entry = [&](const QStringList& book, const char* state, const QString& done) {
        return QStringList{book[0], QString::fromUtf8(state), done + u'/' + book[3], book[1],
                           book[2]}
            .join(QLatin1Char('\t'));
    };

    // Refused IDs are named; the others are added.
    Run run = qvtdl({QStringLiteral("add"), QStringLiteral("10"), QStringLiteral("11"),
                     QStringLiteral("10"), QStringLiteral("7"), QStringLiteral("99")});
    // Any refused ID makes the status 2, yet 10 and 11 are added. The repeated 10 draws a warning,
    // and category 7 and the unknown 99 draw one error each.
    QCOMPARE(run.status, 2);
    const QStringList errors = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(errors.mid(0, 3),
             (QStringList{QStringLiteral("qvtdl add: 10: warning: 下载列表中已经包含此书了!"),
                          QStringLiteral("qvtdl add: 7: a category, not a book"),
                          QStringLiteral("qvtdl add: 99: the catalogue holds no record with this "
                                         "ID")}));
    QCOMPARE(listed(), (QStringList{entry(first, "列表未下载", QStringLiteral("0")),
                                    entry(second, "列表未下载", QStringLiteral("0"))}));

    // A held book is passed over; the run ends with the window's all-done message.
    QCOMPARE(qvtdl({QStringLiteral("hold"), QStringLiteral("11")}).status, 0);
    // Book 11 is held, so the run downloads only 10 and ends with the all-done message.
    run = qvtdl({QStringLiteral("run")});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("qvtdl run: 10: 开始下载《%1》\n"
                                             "qvtdl run: 10: 《%1》下载完成！\n"
                                             "qvtdl run: information: 祝贺您，下载任务全部完成了!")
                                  .arg(first[1])),
             qPrintable(run.err));
    // The last progress line reads pages/pages for book 10.
    QVERIFY2(run.out.trimmed().section(u'\n', -1).startsWith(first[3] + u'/' + first[3]),
             qPrintable(run.out));
    QCOMPARE(listed(), (QStringList{entry(first, "下载完成", first[3]),
                                    entry(second, "不下载", QStringLiteral("0"))}));
    const QDir book(path(QStringLiteral("dest/") + first[1]));
    // The generated library keeps book 10's pages under books/10000001.
    const QDir served(library + QStringLiteral("/books/10000001"));
    QCOMPARE(book.entryList(QDir::Files), served.entryList(QDir::Files));
    for (const QString& name : served.entryList(QDir::Files))
        QVERIFY2(readAll(book.filePath(name)) == readAll(served.filePath(name)), qPrintable(name));

    // Released, the held book follows; removed books leave the list and keep their pages.
    QCOMPARE(qvtdl({QStringLiteral("release"), QStringLiteral("11")}).status, 0);
    // Released, book 11 is downloaded by the next run.
    QCOMPARE(qvtdl({QStringLiteral("run")}).status, 0);
    QCOMPARE(listed(), (QStringList{entry(first, "下载完成", first[3]),
                                    entry(second, "下载完成", second[3])}));
    // remove takes finished books off the list and leaves their folders in place.
    QCOMPARE(qvtdl({QStringLiteral("remove"), QStringLiteral("10"), QStringLiteral("11")}).status,
             0);
    QCOMPARE(listed(), QStringList());
    QVERIFY(book.exists(QStringLiteral("T00001_00.QVT")));
}

// Generates a six-book demo library with the library server program and waits up to 60 s for it.
void TestCli::generateLibrary(const QString& library) {
    QProcess generate;
    generate.start(
        QStringLiteral(LIBRARY_SERVER_PATH),
        {QStringLiteral("--generate"), library, QStringLiteral("--books"), QStringLiteral("6")});
    QVERIFY(generate.waitForFinished(60000));
    QCOMPARE(generate.exitCode(), 0);
}

void TestCli::serveLibrary(const QString& library, const QString& port) {
    library_ = std::make_unique<QProcess>();
    library_->start(QStringLiteral(LIBRARY_SERVER_PATH),
                    {QStringLiteral("--root"), library, QStringLiteral("--port"), port});
    QVERIFY(library_->waitForStarted());
    // The server's first line announces its servlet address after "listening ".
    QVERIFY(QTest::qWaitFor([&] { return library_->canReadLine(); }, 10000));
    // Drops the 10 characters of "listening ", leaving the servlet address that is written to
    // qvthost.dat.
    const QByteArray servlet = library_->readLine().trimmed().mid(int(strlen("listening ")));
    QVERIFY(writeFile(path(QStringLiteral("work/qvthost.dat")), servlet + "\r\n"));
}

void TestCli::verifyRepairsABookOfAGeneratedLibrary() {
    const QString library = path(QStringLiteral("library"));
    generateLibrary(library);
    serveLibrary(library);
    const QString port = QString::fromLatin1(readAll(path(QStringLiteral("work/qvthost.dat"))))
                             .section(u':', 2)
                             .section(u'/', 0, 0);
    writeSettings(path(QStringLiteral("dest")), 3, 0);
    for (const char* id : {"", "1", "7"})
        QCOMPARE(qvtdl(*id ? QStringList{QStringLiteral("open"), QLatin1String(id)}
                           : QStringList{QStringLiteral("open")})
                     .status,
                 0);
    QCOMPARE(qvtdl({QStringLiteral("add"), QStringLiteral("10")}).status, 0);
    QCOMPARE(qvtdl({QStringLiteral("run")}).status, 0);
    const QString stateOf10 = QStringLiteral("10\t%1\t");
    QVERIFY(listed().value(0).startsWith(stateOf10.arg(QStringLiteral("下载完成"))));
    // Field 3 of a list line is the title, which names the folder under dest.
    const QString title = listed().value(0).section(u'\t', 3, 3);
    const QDir book(path(QStringLiteral("dest/") + title));
    const QDir served(library + QStringLiteral("/books/10000001"));

    // verify takes either a book folder or a list ID, as the calls below show.
    Run run = qvtdl({QStringLiteral("verify"), book.path()});
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains(QStringLiteral(": whole: ")), qPrintable(run.out));

    // A page lost, another changed by one byte.
    QVERIFY(QFile::remove(book.filePath(QStringLiteral("T00002_00.QVT"))));
    QByteArray page = readAll(book.filePath(QStringLiteral("T00003_00.QVT")));
    // XOR with 0x20 flips one bit of byte 7, so the page changes by a single byte.
    page[7] = char(page[7] ^ 0x20);
    QVERIFY(writeFile(book.filePath(QStringLiteral("T00003_00.QVT")), page));
    // Both damages are reported, missing before changed, with status 4.
    run = qvtdl({QStringLiteral("verify"), QStringLiteral("10")});
    QCOMPARE(run.status, 4);
    QVERIFY2(run.out.contains(QStringLiteral("\n  missing: T00002_00.QVT\n  changed: "
                                             "T00003_00.QVT")),
             qPrintable(run.out));

    // The server is away: the damaged page goes aside and the book is unfinished in the list.
    library_->kill();
    library_->waitForFinished();
    // With no server the repair cannot fetch. The status is 4, the changed page is moved aside
    // under .damaged byte for byte, and the book is marked unfinished.
    run = qvtdl({QStringLiteral("verify"), QStringLiteral("--repair"), book.path()});
    QCOMPARE(run.status, 4);
    QCOMPARE(readAll(book.filePath(QStringLiteral("T00003_00.QVT.damaged"))), page);
    QVERIFY(listed().value(0).startsWith(stateOf10.arg(QStringLiteral("下载未完成"))));

    // Back again, the repair fetches exactly what is missing and the book is whole.
    serveLibrary(library, port);
    // The server runs on the same port as before, so the addresses stored in the catalogue reach
    // it.
    run = qvtdl({QStringLiteral("verify"), QStringLiteral("--repair"), QStringLiteral("10")});
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    QVERIFY2(run.out.trimmed().section(u'\n', -1).contains(QStringLiteral(": whole: ")),
             qPrintable(run.out));
    QVERIFY(listed().value(0).startsWith(stateOf10.arg(QStringLiteral("下载完成"))));
    // The .damaged file stays beside the repaired pages. The expected list is sorted ignoring case
    // to match entryList's default order.
    QStringList expected = served.entryList(QDir::Files) << QStringLiteral("T00003_00.QVT.damaged");
    expected.sort(Qt::CaseInsensitive);
    QCOMPARE(book.entryList(QDir::Files), expected);
    for (const QString& name : served.entryList(QDir::Files))
        QVERIFY2(readAll(book.filePath(name)) == readAll(served.filePath(name)), qPrintable(name));

    // The server is asked whether its pages changed since: one did.
    const int pages = int(served.entryList({QStringLiteral("*.QVT")}, QDir::Files).size());
    run = qvtdl({QStringLiteral("verify"), QStringLiteral("--server"), QStringLiteral("10")});
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains(QStringLiteral(": server: %1 of %1 pages unchanged").arg(pages)),
             qPrintable(run.out));
    // Appending bytes changes T00004_00.QVT on the server only, not in the book folder.
    QVERIFY(writeFile(served.filePath(QStringLiteral("T00004_00.QVT")),
                      readAll(served.filePath(QStringLiteral("T00004_00.QVT"))) + "new"));
    library_->kill(); // it keeps what it served in memory
    library_->waitForFinished();
    serveLibrary(library, port);
    run = qvtdl({QStringLiteral("verify"), QStringLiteral("--server"), book.path()});
    QCOMPARE(run.status, 4);
    QVERIFY2(run.out.contains(QStringLiteral(": whole: ")), qPrintable(run.out));
    // One page now differs on the server and is named in the report, and the run ends with status
    // 4 even though the book is whole.
    QVERIFY2(run.out.contains(QStringLiteral("server: %1 of %2 pages unchanged\n  changed on "
                                             "the server: T00004_00.QVT")
                                  .arg(pages - 1)
                                  .arg(pages)),
             qPrintable(run.out));
}

void TestCli::runGoesOnAfterAFailureAndStopsOnInterrupt() {
#ifndef Q_OS_UNIX
    QSKIP("Ctrl+C is sent as SIGINT");
#else
    serveBook(QStringLiteral("short"), 2, 1); // its second text page is missing
    serveBook(QStringLiteral("good"), 3, 3);
    serveBook(QStringLiteral("also"), 2, 2);
    serveBook(QStringLiteral("slow"), 3, 3);
    QVERIFY(writeFile(path(QStringLiteral("work/qvthost.dat")),
                      server_->baseUrl().toUtf8() + "/servlet/\r\n"));
    // One root, category c1 (ID 2) and four books with IDs 3 to 6 in answer order, each pointing
    // at its own served book.
    server_->setResponse("/servlet/getroots",
                         TestResponse::ok(categoryAnswer({{"r1", "类", "0"}})));
    server_->setResponse("/servlet/getcat?cat_id=r1",
                         TestResponse::ok(categoryAnswer({{"c1", "书", "2"}})));
    server_->setResponse(BookQuery,
                         TestResponse::ok(bookAnswer(
                             {{"坏书", "乙", "4", firstPage(QStringLiteral("short")).toUtf8()},
                              {"好书", "甲", "5", firstPage(QStringLiteral("good")).toUtf8()},
                              {"又书", "丁", "4", firstPage(QStringLiteral("also")).toUtf8()},
                              {"慢书", "丙", "5", firstPage(QStringLiteral("slow")).toUtf8()}})));
    // One connection and one retry for every book.
    writeSettings(path(QStringLiteral("dest")), 1, 1);
    for (const char* id : {"", "1", "2"}) {
        QStringList arguments = {QStringLiteral("open")};
        if (*id)
            arguments << QLatin1String(id);
        QCOMPARE(qvtdl(arguments).status, 0);
    }
    // Books 3, 4 and 5 are added; 6 is added later, for the interrupt.
    QCOMPARE(qvtdl({QStringLiteral("add"), QStringLiteral("3"), QStringLiteral("4"),
                    QStringLiteral("5")})
                 .status,
             0);

    // The first book lacks a page: the other two are downloaded all the same, and the run
    // ends naming the failed book, its page and what the server said.
    Run run = qvtdl({QStringLiteral("run")});
    // One failed book makes the whole run end with status 4.
    QCOMPARE(run.status, 4);
    const QString failure = QStringLiteral("3: 《坏书》: 页面 T00002_00.QVT：服务器回答 404");
    QVERIFY2(run.err.contains(QStringLiteral("qvtdl run: 3: 《坏书》下载错误!!!!")) &&
                 run.err.contains(QStringLiteral("qvtdl run: 4: 《好书》下载完成！")) &&
                 run.err.contains(QStringLiteral("qvtdl run: 5: 《又书》下载完成！")) &&
                 run.err.contains(QStringLiteral("qvtdl run: 1 book(s) failed")) &&
                 run.err.trimmed().section(u'\n', -1).startsWith(QStringLiteral("qvtdl run: ") +
                                                                 failure),
             qPrintable(run.err));
    QVERIFY2(!run.err.contains(QStringLiteral("祝贺您")), qPrintable(run.err));
    // As text, so that a failure shows the lines.
    QCOMPARE(listed().join(u'\n'), (QStringList{QStringLiteral("3\t下载错误\t3/4\t坏书\t乙"),
                                                QStringLiteral("4\t下载完成\t5/5\t好书\t甲"),
                                                QStringLiteral("5\t下载完成\t4/4\t又书\t丁")})
                                       .join(u'\n'));
    sameAsServed(QStringLiteral("好书"), QStringLiteral("good"));
    sameAsServed(QStringLiteral("又书"), QStringLiteral("also"));

    // Ctrl+C stops the book as "停止下载" does; the list says so at once.
    QCOMPARE(qvtdl({QStringLiteral("hold"), QStringLiteral("3")}).status, 0);
    // Book 3 is held, so the next run goes straight to the newly added 6.
    QCOMPARE(qvtdl({QStringLiteral("add"), QStringLiteral("6")}).status, 0);
    const QByteArray lastPage = "/books/slow/T00003_00.QVT";
    // The slow book's third text page hangs, so the interrupt lands during it.
    server_->enqueueResponse(lastPage, TestResponse::withFault(Fault::Stall, "partial"));
    QProcess* process = start({QStringLiteral("run")});
    QTRY_VERIFY_WITH_TIMEOUT(server_->requestCount(lastPage) == 1, 30000);
    ::kill(pid_t(process->processId()), SIGINT);
    run = finishProcess(*process);
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains(QStringLiteral("qvtdl run: 6: 《慢书》下载未完成!!")),
             qPrintable(run.err));
    // Four of five pages are done: cover, contents, T00001_00.QVT and T00002_00.QVT.
    QCOMPARE(listed().last(), QStringLiteral("6\t下载未完成\t4/5\t慢书\t丙"));
    QVERIFY(QFileInfo::exists(path(QStringLiteral("dest/慢书/T00003_00.QVT.tmp"))));

    // An unfinished book leaves the list only when forced.
    run = qvtdl({QStringLiteral("remove"), QStringLiteral("6")});
    // Without --force, an unfinished book stays in the list and the status is 2.
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QStringLiteral("qvtdl remove: 6: \"慢书\" is unfinished")),
             qPrintable(run.err));
    QCOMPARE(
        qvtdl({QStringLiteral("remove"), QStringLiteral("--force"), QStringLiteral("6")}).status,
        0);
    // Three books remain: 3, 4 and 5.
    QCOMPARE(listed().size(), 3);
#endif
}

void TestCli::syncWaitsForTheServerAndKeepsWhatItHas() {
    serveCatalogue();
    // 史部 answers after one refusal; the root abc类 not at all, for now.
    const QByteArray history = "/servlet/getcat?cat_id=c2";
    // The enqueued 503 is spent on the first request for c2, and later requests get the category
    // answer.
    server_->enqueueResponse(history, TestResponse::withStatus(503));
    server_->setResponse(history, TestResponse::ok(categoryAnswer({{"c3", "正史", "5"}})));
    const QByteArray abc = "/servlet/getcat?cat_id=r2";
    // r2 fails on every request.
    server_->setResponse(abc, TestResponse::withStatus(500));

    // One retry means two tries per request, as "try 1 of 2" in the message shows.
    const QStringList sync{QStringLiteral("sync"), QStringLiteral("--pause"), QStringLiteral("0"),
                           QStringLiteral("--retries"), QStringLiteral("1")};
    Run run = qvtdl(sync);
    QCOMPARE(run.status, 4);
    // Category 4 is c2, by the numbering of roots 1 and 2 and r1's children 3 and 4.
    QVERIFY2(run.err.contains(QStringLiteral("qvtdl sync: the request for category 4 failed "
                                             "(HTTP 503), try 1 of 2; waiting 1 s for the "
                                             "server\n")),
             qPrintable(run.err));
    const QStringList errors = run.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(errors.last().startsWith(QStringLiteral("qvtdl sync: error: ")), qPrintable(run.err));
    // r2 was asked twice: the first try and the retry.
    QCOMPARE(server_->requestCount(abc), 2);
    // What came before the failure is in the file: the local search finds the books.
    run = qvtdl({QStringLiteral("search"), QStringLiteral("--title"), QStringLiteral("abc")});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out.count(QLatin1Char('\n')), 2);

    // The next sync asks only for what the catalogue lacks.
    server_->setResponse(abc, TestResponse::ok(categoryAnswer({})));
    server_->clearRequests();
    run = qvtdl(sync);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // Only r2 is asked again; everything else is already in the catalogue.
    QCOMPARE(server_->requestCount(), 1);
    QCOMPARE(server_->requestCount(abc), 1);
    // Five categories: r1, r2, c1, c2 and c3.
    QVERIFY2(run.err.contains(QStringLiteral("qvtdl sync: done: 5 categories, 4 books")),
             qPrintable(run.err));
    // Not a terminal: plain progress lines, the last one complete.
    QVERIFY2(run.out.trimmed().section(u'\n', -1).startsWith(
                 QStringLiteral("5/5 categories, 4 books, ")),
             qPrintable(run.out));
}

// A whole generated library through the demo server's own answers: stopped by Ctrl+C while an
// answer is awaited, resumed without asking again for what it has, and then every book is found
// by the local search.
void TestCli::syncMirrorsAGeneratedLibraryAndResumes() {
#ifndef Q_OS_UNIX
    QSKIP("Ctrl+C is sent as SIGINT");
#else
    // Generates 2000 books into library.
    GeneratedLibrary library(path(QStringLiteral("library")), 2000);
    QVERIFY2(library.error().isEmpty(), qPrintable(library.error()));

    // The scriptable server counts the requests and passes them on; a category without children
    // is asked for again by every sync, as by every double-click.
    const QByteArray authority = server_->hostPort();
    QSet<QByteArray> childless;
    int answered = 0;
    qint64 interruptAt = 0; // the process to interrupt at the 25th request
    server_->setHandler([&](const RecordedRequest& request) {
        // At the 25th request, once the child's ID is known, the handler itself sends SIGINT and
        // leaves that request unanswered, so the interrupt comes while an answer is awaited.
        if (++answered == 25 && interruptAt > 0) {
            ::kill(pid_t(interruptAt), SIGINT);
            return TestResponse::withFault(Fault::NoAnswer, {});
        }
        // Every other request is answered by the generated library's own server.
        const library::HttpResponse answer = library.server().respond(
            {request.method, request.target, request.headers.value("host"), authority});
        // A body whose second line is 0 marks its path as one that a later sync may ask for again.
        if (answer.body.split('\n').value(1).trimmed() == "0")
            childless.insert(request.path);
        TestResponse response = TestResponse::withStatus(answer.status);
        response.body = answer.body;
        return response.withHeader("Content-Type", answer.contentType);
    });
    QVERIFY(writeFile(path(QStringLiteral("work/qvthost.dat")),
                      server_->baseUrl().toUtf8() + "/qvtlogin/servlet/\r\n"));
    const QStringList sync{QStringLiteral("sync"), QStringLiteral("--pause"), QStringLiteral("0")};

    QProcess* process = start(sync);
    interruptAt = process->processId();
    Run run = finishProcess(*process);
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains(QStringLiteral("interrupted after ")), qPrintable(run.err));
    QList<QByteArray> first;
    for (const RecordedRequest& request : server_->requests())
        first.append(request.path);
    // Exactly 25 requests, the last of them the one left unanswered.
    QCOMPARE(first.size(), 25);

    server_->clearRequests();
    run = qvtdl(sync);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(QStringLiteral("categories, 2000 books, ")), qPrintable(run.err));
    // The resumed sync repeats no path of the first run, except childless ones and the request
    // left unanswered.
    for (const RecordedRequest& request : server_->requests())
        QVERIFY2(!first.contains(request.path) || childless.contains(request.path) ||
                     request.path == first.last(),
                 request.path.constData());

    // Every book of books.tsv is found, by the first character of its title.
    QSet<QString> books;
    QSet<QString> firstCharacters;
    // fields[0] is the book's ID and fields[2] its title, as they are used here.
    for (const QByteArrayList& fields : library.books()) {
        books.insert(QString::fromUtf8(fields[0]));
        firstCharacters.insert(QString::fromUtf8(fields[2]).left(1));
    }
    QCOMPARE(books.size(), 2000);
    QSet<QString> found;
    for (const QString& character : std::as_const(firstCharacters)) {
        // One title search per distinct first character covers every title.
        run = qvtdl({QStringLiteral("search"), QStringLiteral("--title"), character});
        QCOMPARE(run.status, 0);
        for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            found.insert(line.section(QLatin1Char('\t'), 4).section(QLatin1Char('/'), -2, -2));
    }
    QCOMPARE(found, books);
#endif
}

void TestCli::syncEndsOnHostileServlets_data() {
    QTest::addColumn<QString>("tree");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("requests");

    // getroots, r1's getcat (listing r1 again and c1) and c1's one page of books: three requests,
    // one book, success.
    QTest::newRow("a category lists itself and its parent")
        << QStringLiteral("cycle") << 0 << QStringLiteral("1 books, 3 requests") << 3;
    // Every getcat invents a child catId + 'x'. With MaxDepth 8 that makes getroots plus eight
    // getcat requests, then status 4.
    QTest::newRow("a tree made up as it is walked")
        << QStringLiteral("bottomless") << 4 << QStringLiteral("超过 8 层") << 1 + 8;
    // Each book request returns 9000 new books. 22 pages give 198000, and the 23rd brings 207000,
    // past 200000. So: getroots, one getcat and 23 book requests.
    QTest::newRow("paging without end")
        << QStringLiteral("endless paging") << 4 << QStringLiteral("超过 200000 本书") << 2 + 23;
}

// Against servlets that would keep a walk going for ever, sync ends, keeps what arrived and
// says why.
void TestCli::syncEndsOnHostileServlets() {
    QFETCH(QString, tree);
    QFETCH(int, status);
    QFETCH(QString, message);
    QFETCH(int, requests);
    QVERIFY(writeFile(path(QStringLiteral("work/qvthost.dat")),
                      server_->baseUrl().toUtf8() + "/servlet/\r\n"));
    QVERIFY(writeFile(path(QStringLiteral("config/qvtdownload.ini")), "[mirror]\nMaxDepth=8\n"));
    server_->setHandler([tree](const RecordedRequest& request) {
        // query is the last path segment, for example getcat?cat_id=r1. catId is what follows the
        // first '=' up to any '&'.
        const QByteArray query = request.path.mid(request.path.lastIndexOf('/') + 1);
        const QByteArray catId = query.mid(query.indexOf('=') + 1).split('&').first();
        if (query == "getroots")
            return TestResponse::ok(categoryAnswer({{"r1", "古籍", "0"}}));
        if (query.startsWith("getcat")) {
            if (tree == u"endless paging")
                return TestResponse::ok(categoryAnswer({{"c1", "经部", "2"}}));
            if (tree == u"cycle")
                return TestResponse::ok(categoryAnswer({{"r1", "古籍", "1"}, {"c1", "经部", "2"}}));
            const QByteArray child = catId + 'x';
            return TestResponse::ok(categoryAnswer({{child.constData(), "子类", "1"}}));
        }
        // Full pages of new books, whatever rows are asked for.
        QByteArray answer = "head\r\nhead\r\n";
        const int count = tree == u"endless paging" ? 9000 : 1;
        // The static counter lives on across requests, rows and runs, so every book ID ever
        // answered is new.
        static int served = 0;
        for (int n = 0; n < count; ++n) {
            const QByteArray id = QByteArray::number(++served);
            answer += "b" + id + "\r\n-\r\nt" + id + "\r\na\r\n1\r\nhttp://x/" + id +
                      "/T00001_00.QVT\r\n-\r\n";
        }
        return TestResponse::ok(answer + "end\r\n");
    });
    const QStringList sync{QStringLiteral("sync"), QStringLiteral("--pause"), QStringLiteral("0")};

    Run run = qvtdl(sync);
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(server_->requestCount(), requests);
    // What arrived was kept: the next sync asks no more of it.
    if (tree == u"bottomless") {
        server_->clearRequests();
        run = qvtdl(sync);
        QCOMPARE(run.status, 4);
        QCOMPARE(server_->requestCount(), 0);
    }
}

// Runs the tests without a GUI application object; the .moc include supplies the meta-object code
// for this file's QObject class.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
