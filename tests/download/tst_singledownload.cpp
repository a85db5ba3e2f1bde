/*
 * Drives TSingleDownload against a local TestHttpServer serving a temporary folder: the engine
 * reads a book's bookinfo.txt, lists its pages, fetches them over several connections into a book
 * folder under the destination, and reports through events sent to an EventLog. init() builds
 * fresh folders, server, settings, log, retry clock, folder-name prompt and message recorder for
 * every slot, and makeEngine() wires them into each engine with short stall and page-retry times.
 * Most slots start the engine, wait for the completed or error state, then compare the folder with
 * the server's files and the requests the server counted. Table slots also check refusalOf and
 * causeOf, which judge one answer.
 */
#include "download/FolderNamePrompt.h"
#include "download/PageAnswer.h"
#include "download/TSingleDownload.h"
#include "net/THttpCli.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "settings/Settings.h"
#include "tests/support/FakeRetryClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "texts/Rc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <system_error>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using Fault = TestResponse::Fault;
using namespace std::chrono_literals;

// The wait before a page that the server answered without is asked for again, in these tests.
constexpr std::chrono::milliseconds PageRetryDelay{60};

namespace {

// Records the engine's notifications as (type, wParam).
class EventLog final : public QObject {
public:
    // Every progress, state and wait event in arrival order, as (event type, wParam).
    QList<QPair<int, quintptr>> events;
    QStringList pageRetries; // the texts of WM_DLPAGERETRY announcing a wait

    // Page-retry events are consumed here and only those with a positive wParam keep their text;
    // any type outside the four engine events goes on to QObject::event.
    bool event(QEvent* event) override {
        if (event->type() == WM_DLPAGERETRY) {
            const auto* retry = static_cast<TDownloadEvent*>(event);
            if (retry->wParam() > 0)
                pageRetries << retry->text();
            return true;
        }
        if (event->type() != WM_DLPROGRESS && event->type() != WM_DLSTATE &&
            event->type() != WM_DLWAIT)
            return QObject::event(event);
        // wParam is the state for WM_DLSTATE, the stored page count for WM_DLPROGRESS, and for
        // WM_DLWAIT the wait in whole seconds, 0 when it ends.
        events.append({int(event->type()), static_cast<TDownloadEvent*>(event)->wParam()});
        return true;
    }

    QList<quintptr> of(QEvent::Type type) const {
        QList<quintptr> values;
        for (const auto& [eventType, wParam] : events) {
            if (eventType == type)
                values << wParam;
        }
        return values;
    }
    qsizetype count(quintptr state) const { return of(WM_DLSTATE).count(state); }
    // Interruption is no end here, so slots that stop a job wait on their own conditions instead
    // of waitForEnd.
    bool ended() const { return count(dlCompleted) + count(dlError) > 0; }
};

class ScriptedPrompt final : public FolderNamePrompt {
public:
    QStringList asked;
    QStringList answers; // given in order; when none is left the user gives up

    // Records each proposal, then hands out the next scripted answer; with none left it returns no
    // value, which the engine takes as the user giving up.
    std::optional<QString> askFolderName(const QString& proposed) override {
        asked << proposed;
        if (answers.isEmpty())
            return std::nullopt;
        return answers.takeFirst();
    }
};

// Page counts per section, in the order the aggregate initializers below use: fore cover, preface,
// back cover, content, text.
struct Counts {
    int foreCover = 0, preface = 0, backCover = 0, content = 0, text = 0;
};

// A bookinfo.txt long enough (over 10 lines) to be trusted when found in the book folder.
QByteArray bookInfo(const Counts& counts) {
    // The name line, five count lines and six remarks make twelve lines, each ended by CR LF.
    QByteArray info = "book_name=\xb2\xe2\xca\xd4\r\n";
    info += "fore_cover_number=" + QByteArray::number(counts.foreCover) + "\r\n";
    info += "preface_number=" + QByteArray::number(counts.preface) + "\r\n";
    info += "back_cover_number=" + QByteArray::number(counts.backCover) + "\r\n";
    info += "content_number=" + QByteArray::number(counts.content) + "\r\n";
    info += "text_number=" + QByteArray::number(counts.text) + "\r\n";
    for (int i = 0; i < 6; ++i)
        info += "remark_" + QByteArray::number(i) + "=x\r\n";
    return info;
}

// Each body is the 13-character name repeated 200 to 499 times, so 2600 to 6487 bytes.
QByteArray pageBody(const QString& name) {
    // Distinct contents and sizes, so a page stored under the wrong name or cut short shows.
    return name.toLatin1().repeated(200 + qHash(name) % 300);
}

// Names run section by section in the order A, B, Z, C, T, each as its letter, a five-digit page
// number and _00.QVT: Counts{1, 0, 0, 0, 2} gives A00001_00.QVT, T00001_00.QVT, T00002_00.QVT.
QStringList pageNames(const Counts& counts) {
    QStringList names;
    const std::pair<char, int> sections[] = {{'A', counts.foreCover},
                                             {'B', counts.preface},
                                             {'Z', counts.backCover},
                                             {'C', counts.content},
                                             {'T', counts.text}};
    for (const auto& [letter, count] : sections) {
        for (int page = 1; page <= count; ++page)
            names << QStringLiteral("%1%2_00.QVT")
                         .arg(QLatin1Char(letter))
                         .arg(page, 5, 10, QLatin1Char('0'));
    }
    return names;
}

// Turns UTF-8 literals into a list, so expected names can be written inline.
QStringList L(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

using Failures = QMap<QString, int>; // failed requests per page

// The message of the failure StartDownload throws; empty when the start succeeds.
QString startFailure(TSingleDownload& engine, const QString& address, const QString& title) {
    try {
        engine.StartDownload(address, title);
    } catch (const qvt::Error& error) {
        return error.message();
    }
    return {};
}

// Every entry of a folder, hidden ones included.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

#ifdef Q_OS_UNIX
// While it lives, no file of this process can grow beyond `bytes`, as on a full disk: writes
// past it fail instead of raising SIGXFSZ.
class FileSizeLimit final {
public:
    // The current limits are saved first so the destructor can put both back.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        // Only the soft limit is lowered; the hard limit stays, so the soft one can be raised
        // again.
        limited.rlim_cur = bytes;
        // SIGXFSZ is ignored before the limit takes effect, so no write in between can end the
        // process.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Restores the limit before the old handler, the reverse of the constructor's order.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_)(int) = SIG_DFL;
};
#endif

} // namespace

// Before the first use as test data, which would otherwise instantiate the type's id first.
Q_DECLARE_METATYPE(Counts)
Q_DECLARE_METATYPE(TestResponse)
Q_DECLARE_METATYPE(PageAnswer)

class TestSingleDownload : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pageAnswerJudgement_data();
    void pageAnswerJudgement();
    void failureCause_data();
    void failureCause();
    void pageListFromBookInfo_data();
    void pageListFromBookInfo();
    void wholeBook_data();
    void wholeBook();
    void storedPagesAreSkipped_data();
    void storedPagesAreSkipped();
    void failedRequestIsRetriedAndNeverStored_data();
    void failedRequestIsRetriedAndNeverStored();
    void errorBudgetIsTheJobs_data();
    void errorBudgetIsTheJobs();
    void pageTheServerLacksFailsAloneAndSoon_data();
    void pageTheServerLacksFailsAloneAndSoon();
    void answerWithoutThePageEndsTheServersSpell();
    void stopPostsNoInterruption();
    void progressIsPostedAFewTimesASecond();
    void nothingOfAStoppedTransferFollowsTheStop();
    void failingServerIsProbedOnSchedule_data();
    void failingServerIsProbedOnSchedule();
    void probesTakeTurns();
    void retryAfterHoldsTheHostWhileOtherPagesArrive();
    void bookOutlastsSpellAndRestart_data();
    void bookOutlastsSpellAndRestart();
    void stopDuringBookInfoFetchInterrupts();
    void bookFolderStaysInsideDestination_data();
    void bookFolderStaysInsideDestination();
    void failedStartTakesBackTheFolderItMade_data();
    void failedStartTakesBackTheFolderItMade();
    void startFailuresAreReportedAtEachLevel_data();
    void startFailuresAreReportedAtEachLevel();
    void fullDiskLeavesNoCutFile_data();
    void fullDiskLeavesNoCutFile();
    void secondJobOnTheFolderIsRefused();
    void noLinkIsFollowedInTheBookFolder_data();
    void noLinkIsFollowedInTheBookFolder();
    void sameTitleDifferentBookGetsItsOwnFolder();
    void folderFailureIsReportedOnceWithItsReason_data();
    void folderFailureIsReportedOnceWithItsReason();
    void bookOverHttps_data();
    void bookOverHttps();

private:
    // infoInBookFolder: bookinfo.txt is in the book folder too, so no fetch precedes the pages.
    void makeServerBook(const Counts& counts, bool infoInBookFolder = false);
    // Another book under /books/<folder>/; salt makes its pages differ from every other book's.
    void makeServerBook(const QString& folder, const Counts& counts, const QByteArray& salt);
    // The engine is always started from the address of a book's first text page.
    QString firstAddress(const QString& folder = QStringLiteral("book")) const {
        return server_->baseUrl() + QStringLiteral("/books/%1/T00001_00.QVT").arg(folder);
    }
    // The path under which the server counts requests for a page of the default book.
    QByteArray pagePath(const QString& name) const { return "/books/book/" + name.toLatin1(); }
    // The default name is the title the slots pass to StartDownload; the trailing slash lets file
    // names be appended.
    QString bookFolder(const QString& name = QStringLiteral("书")) const {
        return dest_ + name + QLatin1Char('/');
    }
    std::unique_ptr<TSingleDownload> makeEngine();
    void waitForEnd();

    // Rebuilt by each init() and removed in cleanup(), so no slot sees another's files.
    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<TestHttpServer> server_;
    QString dest_;
    QString serverBook_;
    // Reset by init(); slots change it before makeEngine, and some between two starts of the same
    // engine.
    Settings settings_;
    std::unique_ptr<EventLog> log_; // fresh per test: late events of an earlier test die with it
    // Slots that end each wait by hand replace it before makeEngine, since the engine gets its
    // timer there.
    std::unique_ptr<FakeRetryClock> clock_;
    ScriptedPrompt prompt_;
    std::unique_ptr<MessageRecorder> boxes_;
};

void TestSingleDownload::init() {
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    const QDir root(root_->path());
    // dest is the destination; server/book holds the default book the server gives.
    QVERIFY(root.mkpath(QStringLiteral("dest")) && root.mkpath(QStringLiteral("server/book")));
    dest_ = root.filePath(QStringLiteral("dest")) + QLatin1Char('/');
    serverBook_ = root.filePath(QStringLiteral("server/book")) + QLatin1Char('/');

    server_ = std::make_unique<TestHttpServer>();
    QVERIFY(server_->listen());
    // A file at server/book/X is served under /books/book/X.
    server_->serveFolder(root.filePath(QStringLiteral("server")), "/books/");

    settings_ = Settings{};
    settings_.DestDIR = dest_;
    // Four connections and a job-wide budget of 8 failed requests, which several slots count on.
    settings_.HttpNum = 4;
    settings_.ReconnectNum = 8;
    log_ = std::make_unique<EventLog>();
    // Waits pass a thousand times as fast: a minute of backoff takes 60 ms.
    clock_ = std::make_unique<FakeRetryClock>(0.001);
    // Clears the scripted answers and the record of names asked.
    prompt_ = ScriptedPrompt{};
    boxes_ = std::make_unique<MessageRecorder>();
}

// The server goes before the temporary folder it serves.
void TestSingleDownload::cleanup() {
    boxes_.reset();
    log_.reset();
    clock_.reset();
    server_.reset();
    root_.reset();
}

// The copy in the book folder is written directly, as an earlier run would have left it, and has
// the twelve lines that make it trusted.
void TestSingleDownload::makeServerBook(const Counts& counts, bool infoInBookFolder) {
    QVERIFY(writeFile(serverBook_ + QStringLiteral("bookinfo.txt"), bookInfo(counts)));
    for (const QString& name : pageNames(counts))
        QVERIFY(writeFile(serverBook_ + name, pageBody(name)));
    if (infoInBookFolder) {
        QVERIFY(QDir().mkdir(bookFolder()));
        QVERIFY(writeFile(bookFolder() + QStringLiteral("bookinfo.txt"), bookInfo(counts)));
    }
}

void TestSingleDownload::makeServerBook(const QString& folder, const Counts& counts,
                                        const QByteArray& salt) {
    const QString root = QDir(root_->path()).filePath(QStringLiteral("server/") + folder);
    QVERIFY(QDir().mkpath(root));
    QVERIFY(writeFile(root + QStringLiteral("/bookinfo.txt"), bookInfo(counts)));
    for (const QString& name : pageNames(counts))
        QVERIFY(writeFile(root + QLatin1Char('/') + name, salt + pageBody(name)));
}

// A 500 ms stall limit makes stalled transfers fail quickly; retry waits go through the fake
// clock, and a page the server lacks waits PageRetryDelay.
std::unique_ptr<TSingleDownload> TestSingleDownload::makeEngine() {
    auto engine = std::make_unique<TSingleDownload>(settings_, log_.get(), &prompt_);
    engine->setStallTimeout(std::chrono::milliseconds(500));
    engine->setRetryTimer(clock_->makeTimer());
    engine->setPageRetryDelay(PageRetryDelay);
    return engine;
}

void TestSingleDownload::waitForEnd() {
    // Runs the event loop for up to 20 s until the completed or error state arrives.
    QTRY_VERIFY_WITH_TIMEOUT(log_->ended(), 20000);
}

void TestSingleDownload::pageAnswerJudgement_data() {
    QTest::addColumn<PageAnswer>("answer");
    QTest::addColumn<bool>("accepted");

    // The arguments come in another order than PageAnswer's fields, the content type third here
    // and last in the aggregate, and every answer is marked as received in full.
    const auto answer = [](int status, qint64 bytes, QByteArrayList type = {},
                           QByteArrayList length = {}, QByteArrayList coding = {},
                           QByteArrayList transfer = {}) {
        return PageAnswer{status, true, bytes, length, coding, transfer, type};
    };
    // The only answer whose body did not arrive in full.
    PageAnswer cut = answer(200, 100);
    cut.bodyComplete = false;

    // The accepted rows are complete 200 answers with a body; type and length headers may be
    // absent, and identity or chunked codings pass.
    QTest::newRow("the page") << answer(200, 100, {"application/octet-stream"}, {"100"}) << true;
    QTest::newRow("no type, no length") << answer(200, 100) << true;
    QTest::newRow("any other type") << answer(200, 100, {"text/plain; charset=gbk"}) << true;
    QTest::newRow("identity and chunked codings")
        << answer(200, 100, {}, {}, {"identity"}, {"chunked"}) << true;
    // Refused: any status but 200, a body cut short, empty or shorter than its length header, gzip
    // anywhere in a coding list in any case, a transfer coding besides chunked, and an HTML type
    // however written.
    QTest::newRow("204") << answer(204, 0) << false;
    QTest::newRow("304") << answer(304, 0) << false;
    QTest::newRow("302 without Location") << answer(302, 9) << false;
    QTest::newRow("206") << answer(206, 100) << false;
    QTest::newRow("cut short") << cut << false;
    QTest::newRow("empty 200") << answer(200, 0) << false;
    QTest::newRow("shorter than announced") << answer(200, 100, {}, {"120"}) << false;
    QTest::newRow("gzip") << answer(200, 100, {}, {}, {"gzip"}) << false;
    QTest::newRow("a coding in a list, any case")
        << answer(200, 100, {}, {}, {"identity, GZIP"}) << false;
    QTest::newRow("transfer coding") << answer(200, 100, {}, {}, {}, {"gzip, chunked"}) << false;
    QTest::newRow("HTML page") << answer(200, 100, {"text/html"}) << false;
    QTest::newRow("HTML, any case, parameters")
        << answer(200, 100, {"Text/HTML ; charset=GB2312"}) << false;
}

void TestSingleDownload::pageAnswerJudgement() {
    QFETCH(PageAnswer, answer);
    QFETCH(bool, accepted);
    // refusalOf gives the reason for refusing; empty text means the answer is taken.
    QCOMPARE(refusalOf(answer).isEmpty(), accepted);
}

void TestSingleDownload::failureCause_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("bodyComplete");
    QTest::addColumn<bool>("pageFault"); // else the server is in trouble

    // Each row sets the client error, the status and whether the body arrived whole; pageFault
    // rows blame the page, the others the server.
    QTest::newRow("no connection") << int(THttpCli::ErrorRefused) << 0 << false << false;
    QTest::newRow("stalled transfer") << int(THttpCli::ErrorTimedOut) << 200 << false << false;
    QTest::newRow("reset mid-body") << int(THttpCli::ErrorNone) << 200 << false << false;
    QTest::newRow("429") << int(THttpCli::ErrorNone) << 429 << true << false;
    QTest::newRow("500") << int(THttpCli::ErrorNone) << 500 << true << false;
    QTest::newRow("proxy refuses the credentials")
        << int(THttpCli::ErrorNone) << 407 << true << false;
    QTest::newRow("401") << int(THttpCli::ErrorNone) << 401 << true << false;
    // Over the bound with 503 blames the server, while the same error with 200 or 404 blames the
    // page: the status decides.
    QTest::newRow("503 over the bound") << int(THttpCli::ErrorTooLarge) << 503 << false << false;
    QTest::newRow("404") << int(THttpCli::ErrorNone) << 404 << true << true;
    QTest::newRow("403") << int(THttpCli::ErrorNone) << 403 << true << true;
    QTest::newRow("410") << int(THttpCli::ErrorNone) << 410 << true << true;
    // A complete 200 that refusalOf would refuse.
    QTest::newRow("a 200 that is not the page") << int(THttpCli::ErrorNone) << 200 << true << true;
    QTest::newRow("a page over the bound") << int(THttpCli::ErrorTooLarge) << 200 << false << true;
    QTest::newRow("404 over the bound") << int(THttpCli::ErrorTooLarge) << 404 << false << true;
}

void TestSingleDownload::failureCause() {
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(bool, bodyComplete);
    QFETCH(bool, pageFault);
    PageAnswer answer;
    answer.status = status;
    answer.bodyComplete = bodyComplete;
    // causeOf takes the client error as quint16, hence the cast from the int column.
    QCOMPARE(causeOf(quint16(error), answer) == FailureCause::Page, pageFault);
}

void TestSingleDownload::pageListFromBookInfo_data() {
    QTest::addColumn<QByteArray>("local");  // bookinfo.txt already in the book folder
    QTest::addColumn<QByteArray>("served"); // the server's bookinfo.txt
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<int>("fetches");

    // Nine lines; a local file needs more than ten to be trusted without a fetch.
    const QByteArray filler = "a=1\nb=2\nc=3\nd=4\ne=5\nf=6\ng=7\nh=8\ni=9\n";
    QTest::newRow("sections A B Z C T")
        << bookInfo({2, 1, 1, 1, 2}) << QByteArray()
        << L({"A00001_00.QVT", "A00002_00.QVT", "B00001_00.QVT", "Z00001_00.QVT", "C00001_00.QVT",
              "T00001_00.QVT", "T00002_00.QVT"})
        << 0;
    // Nine filler lines and two text_number lines make eleven, so the file is trusted and the
    // first value, 2, counts.
    QTest::newRow("missing keys count 0, first key wins")
        << filler + "text_number=2\ntext_number=5\n"
        << QByteArray() << L({"T00001_00.QVT", "T00002_00.QVT"}) << 0;
    // Negative counts list no page, leaving only content_number=1.
    QTest::newRow("negative counts list nothing")
        << filler + "fore_cover_number=-1\ntext_number=-3\ncontent_number=1\n"
        << QByteArray() << L({"C00001_00.QVT"}) << 0;
    // Exactly ten lines are refetched, and the served file, with preface_number=1, gives the list.
    QTest::newRow("ten lines are refetched")
        << QByteArray("text_number=3\n").repeated(10) << filler + "preface_number=1\n"
        << L({"B00001_00.QVT"}) << 1;
    // A served file is used whatever its line count; one line is enough.
    QTest::newRow("no local file")
        << QByteArray() << QByteArray("text_number=1") << L({"T00001_00.QVT"}) << 1;
    // A lone CR ends a line as well.
    QTest::newRow("CR line ends") << QByteArray()
                                  << QByteArray("fore_cover_number=1\rtext_number=1\r")
                                  << L({"A00001_00.QVT", "T00001_00.QVT"}) << 1;
    const QByteArray lfCr = QByteArray(filler).replace("\n", "\n\r");
    // Nine filler lines, j=10 and the count make eleven LF CR lines: trusted.
    QTest::newRow("LF CR line ends, trusted") << lfCr + "j=10\n\rtext_number=2\n\r" << QByteArray()
                                              << L({"T00001_00.QVT", "T00002_00.QVT"}) << 0;
    // The part before f=6 is five lines, six with the count: refetched.
    QTest::newRow("six lines ending in LF CR are refetched")
        << lfCr.left(lfCr.indexOf("f=6")) + "text_number=2\n\r" << QByteArray("text_number=1\n\r")
        << L({"T00001_00.QVT"}) << 1;
    // Twenty-one lines of HTML are still refetched, so line count alone does not make a file
    // trusted.
    QTest::newRow("an error page of many lines is refetched")
        << "<html>\n" + QByteArray("<p>busy</p>\n").repeated(20) << QByteArray("text_number=1")
        << L({"T00001_00.QVT"}) << 1;
    // 80000 lines of 14 bytes are 1,120,000 bytes, over 1 MB (1,048,576), so the local file is
    // refetched.
    QTest::newRow("over 1 MB is refetched")
        << QByteArray("text_number=1\n").repeated(80000) << QByteArray("content_number=1")
        << L({"C00001_00.QVT"}) << 1;
}

void TestSingleDownload::pageListFromBookInfo() {
    QFETCH(QByteArray, local);
    QFETCH(QByteArray, served);
    QFETCH(QStringList, pages);
    QFETCH(int, fetches);

    QVERIFY(QDir().mkdir(bookFolder()));
    if (!local.isEmpty())
        QVERIFY(writeFile(bookFolder() + QStringLiteral("bookinfo.txt"), local));
    if (!served.isEmpty())
        QVERIFY(writeFile(serverBook_ + QStringLiteral("bookinfo.txt"), served));

    auto engine = makeEngine();
    // Sets the book folder directly instead of through StartDownload.
    engine->setDestBOOKDIR(QStringLiteral("书"));
    engine->CreatePageList(firstAddress());

    QStringList expected;
    for (const QString& page : pages)
        expected << server_->baseUrl() + QStringLiteral("/books/book/") + page;
    // WaitingList holds the full address of every page, in list order.
    QCOMPARE(engine->WaitingList(), expected);
    QCOMPARE(server_->requestCount("/books/book/bookinfo.txt"), fetches);
    if (fetches > 0)
        QCOMPARE(readAll(bookFolder() + QStringLiteral("bookinfo.txt")), served);
    QVERIFY(boxes_->messages.isEmpty());
}

void TestSingleDownload::wholeBook_data() {
    QTest::addColumn<quint32>("connections");
    QTest::addColumn<Counts>("counts");
    QTest::addColumn<int>("threads");

    // threads goes to setTransferThreads; connections becomes HttpNum.
    QTest::newRow("every section, 3 connections") << 3u << Counts{1, 1, 1, 2, 5} << 2;
    QTest::newRow("every section, one thread") << 3u << Counts{1, 1, 1, 2, 5} << 1;
    QTest::newRow("more connections than pages") << 8u << Counts{0, 0, 0, 0, 3} << 2;
    // HttpNum 0 still downloads the book, as with one connection.
    QTest::newRow("HttpNum 0 works as 1") << 0u << Counts{1, 0, 0, 0, 2} << 2;
}

void TestSingleDownload::wholeBook() {
    QFETCH(quint32, connections);
    QFETCH(Counts, counts);
    QFETCH(int, threads);
    makeServerBook(counts);
    settings_.HttpNum = connections;

    auto engine = makeEngine();
    engine->setTransferThreads(threads);
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    QCOMPARE(engine->DownloadStatus(), QStringLiteral("正在下载"));
    waitForEnd();

    const QStringList names = pageNames(counts);
    const auto total = quintptr(names.size());
    // Exactly two state events: no error or interruption along the way.
    QCOMPARE(log_->of(WM_DLSTATE), (QList<quintptr>{dlStarted, dlCompleted}));
    // Progress, if any came, rises; the last page is announced by dlCompleted alone.
    const QList<quintptr> progress = log_->of(WM_DLPROGRESS);
    // adjacent_find with greater_equal finds the first pair that does not rise, so finding none
    // means each value exceeds the one before.
    QVERIFY(std::adjacent_find(progress.begin(), progress.end(), std::greater_equal<>()) ==
            progress.end());
    // With Counts{1, 1, 1, 2, 5}, ten pages, every progress value lies between 1 and 9.
    QVERIFY(progress.isEmpty() || (progress.first() >= 1 && progress.last() < total));
    QCOMPARE(log_->events.last(), (QPair<int, quintptr>{WM_DLSTATE, dlCompleted}));
    QCOMPARE(engine->DownloadedPages(), total);
    QCOMPARE(engine->PageCount(), quint32(total));
    quint64 bytes = 0;
    for (const QString& name : names)
        bytes += quint64(pageBody(name).size());
    // StoredBytes counts page bodies only, not bookinfo.txt.
    QCOMPARE(engine->StoredBytes(), bytes);
    QVERIFY(engine->isCompleted());

    QCOMPARE(readAll(bookFolder() + QStringLiteral("bookinfo.txt")), bookInfo(counts));
    for (const QString& name : names)
        QCOMPARE(readAll(bookFolder() + name), pageBody(name));
    QCOMPARE(QDir(bookFolder()).entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList());
    QVERIFY(boxes_->messages.isEmpty());
}

void TestSingleDownload::storedPagesAreSkipped_data() {
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("leftovers"); // ".tmp" files of a cut-off earlier run

    QTest::addColumn<QStringList>("empty"); // empty files under pages' names: no pages

    // T00002 has a 100000-byte leftover and T00004 nothing; both must come whole from the server.
    QTest::newRow("restart of a partly fetched book")
        << L({"T00001_00.QVT", "T00003_00.QVT"}) << L({"T00002_00.QVT.tmp"}) << QStringList();
    QTest::newRow("every page stored")
        << pageNames({0, 0, 0, 0, 4}) << QStringList() << QStringList();
    // Empty files under T00002 and T00004 count as missing.
    QTest::newRow("empty pages are fetched again")
        << L({"T00001_00.QVT"}) << QStringList() << L({"T00002_00.QVT", "T00004_00.QVT"});
}

void TestSingleDownload::storedPagesAreSkipped() {
    QFETCH(QStringList, stored);
    QFETCH(QStringList, leftovers);
    QFETCH(QStringList, empty);
    const Counts counts{0, 0, 0, 0, 4};
    // bookinfo.txt is already in the book folder, so the engine asks only for pages.
    makeServerBook(counts, true);
    for (const QString& name : stored)
        QVERIFY(writeFile(bookFolder() + name, "kept"));
    for (const QString& name : empty)
        QVERIFY(writeFile(bookFolder() + name, {}));
    for (const QString& name : leftovers)
        QVERIFY(writeFile(bookFolder() + name, QByteArray(100000, 'x')));

    auto engine = makeEngine();
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    waitForEnd();

    const bool allStored = stored.size() == pageNames(counts).size();
    // A book with every page already stored completes without a started state.
    QCOMPARE(log_->of(WM_DLSTATE),
             (allStored ? QList<quintptr>{dlCompleted} : QList<quintptr>{dlStarted, dlCompleted}));
    // Pages found stored count as downloaded.
    QCOMPARE(engine->DownloadedPages(), quint32(pageNames(counts).size()));
    for (const QString& name : pageNames(counts)) {
        if (stored.contains(name)) {
            QCOMPARE(readAll(bookFolder() + name), QByteArray("kept"));
            QCOMPARE(server_->requestCount(pagePath(name)), 0);
        } else {
            QCOMPARE(readAll(bookFolder() + name), pageBody(name));
        }
    }
    QCOMPARE(QDir(bookFolder()).entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList());
    QCOMPARE(server_->requestCount("/books/book/bookinfo.txt"), 0);
}

void TestSingleDownload::failedRequestIsRetriedAndNeverStored_data() {
    QTest::addColumn<TestResponse>("failure");

    const QByteArray body = pageBody(QStringLiteral("T00002_00.QVT"));
    // 100 bytes of the body go out before the fault.
    auto partly = [&](Fault fault, bool chunked = false) {
        TestResponse response = TestResponse::withFault(fault, body);
        response.partialBytes = 100;
        response.chunked = chunked;
        return response;
    };
    // A 404 whose body is not empty.
    TestResponse notFound = TestResponse::withStatus(404);
    notFound.body = "<html>not found</html>";
    QTest::newRow("status 500") << TestResponse::withStatus(500);
    QTest::newRow("status 404 with a body") << notFound;
    QTest::newRow("body cut short") << partly(Fault::CutBody);
    QTest::newRow("chunked body cut short") << partly(Fault::CutBody, true);
    QTest::newRow("connection reset") << partly(Fault::Reset);
    QTest::newRow("transfer stalls") << partly(Fault::Stall);
    // Answers that end well but are not the page.
    QTest::newRow("HTML error page")
        << TestResponse::ok("<html>busy</html>").withHeader("Content-Type", "text/html");
    // HTML counts even as the second of two Content-Type headers and in upper case.
    QTest::newRow("HTML named second")
        << TestResponse::ok(body)
               .withHeader("Content-Type", "application/octet-stream")
               .withHeader("Content-Type", "TEXT/html; charset=gbk");
    // These rows end cleanly yet carry no page.
    QTest::newRow("empty 200") << TestResponse::ok({});
    QTest::newRow("204") << TestResponse::withStatus(204);
    QTest::newRow("304") << TestResponse::withStatus(304);
    TestResponse moved = TestResponse::withStatus(302);
    moved.body = "moved";
    QTest::newRow("302 without Location") << moved;
    // Content-Encoding gzip alone makes the answer refused, whatever the body.
    QTest::newRow("gzip never asked for")
        << TestResponse::ok(qCompress(body)).withHeader("Content-Encoding", "gzip");
    // Two Content-Length headers, one 10 bytes short of the body.
    QTest::newRow("conflicting lengths")
        << TestResponse::ok(body)
               .withHeader("Content-Length", QByteArray::number(body.size()))
               .withHeader("Content-Length", QByteArray::number(body.size() - 10));
    // The bound of the pages is 64 KB here.
    QTest::newRow("300 MB announced")
        << TestResponse::ok(body).withHeader("Content-Length", "314572800");
    // 100000 bytes against the 65536 bound set in the slot.
    QTest::newRow("larger than the bound") << TestResponse::ok(QByteArray(100000, 'x'));
    // A chunked body whose last chunk never comes.
    QTest::newRow("chunked body without end") << TestResponse::withFault(Fault::Endless, body);
}

void TestSingleDownload::failedRequestIsRetriedAndNeverStored() {
    QFETCH(TestResponse, failure);
    const Counts counts{0, 0, 0, 0, 3};
    makeServerBook(counts);
    const QString page = QStringLiteral("T00002_00.QVT");

    // Without a budget the failure ends the job and leaves nothing of the page.
    settings_.ReconnectNum = 0;
    // The bound that the 300 MB and 100000-byte rows cross.
    settings_.MaxPageBytes = 64 * 1024;
    // A queued response is served once; after it the page comes from the folder.
    server_->enqueueResponse(pagePath(page), failure);
    auto engine = makeEngine();
    // The failure is reported by an error state, not by an exception from StartDownload.
    QVERIFY_THROWS_NO_EXCEPTION(engine->StartDownload(firstAddress(), QStringLiteral("书")));
    waitForEnd();
    QCOMPARE(log_->count(dlError), 1);
    QCOMPARE(log_->count(dlCompleted), 0);
    QVERIFY(!QFile::exists(bookFolder() + page));
    QVERIFY(!QFile::exists(bookFolder() + page + QStringLiteral(".tmp")));
    // Stopped before the same engine starts again.
    engine->StopDownload();

    // With one retry the page is fetched again into an emptied file and stored whole.
    settings_.ReconnectNum = 1;
    // The log and the server's counts start over for the second run.
    log_->events.clear();
    server_->clearRequests();
    server_->enqueueResponse(pagePath(page), failure);
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    waitForEnd();
    QCOMPARE(log_->of(WM_DLSTATE).last(), quintptr(dlCompleted));
    // One failed request and one that succeeds.
    QCOMPARE(server_->requestCount(pagePath(page)), 2);
    QCOMPARE(readAll(bookFolder() + page), pageBody(page));
    QVERIFY(!QFile::exists(bookFolder() + page + QStringLiteral(".tmp")));
}

void TestSingleDownload::errorBudgetIsTheJobs_data() {
    QTest::addColumn<Failures>("failures");
    QTest::addColumn<bool>("completes");

    // 4 connections × retry count 2: ReconnectNum 8.
    QTest::newRow("eight on one page") << Failures{{QStringLiteral("T00001_00.QVT"), 8}} << true;
    QTest::newRow("nine on one page") << Failures{{QStringLiteral("T00001_00.QVT"), 9}} << false;
    // Three pages failing three times each also pass 8: the budget is the job's, not a page's.
    QTest::newRow("nine over three pages") << Failures{{QStringLiteral("T00001_00.QVT"), 3},
                                                       {QStringLiteral("T00004_00.QVT"), 3},
                                                       {QStringLiteral("T00006_00.QVT"), 3}}
                                           << false;
}

void TestSingleDownload::errorBudgetIsTheJobs() {
    QFETCH(Failures, failures);
    QFETCH(bool, completes);
    makeServerBook({0, 0, 0, 0, 6});
    for (auto it = failures.cbegin(); it != failures.cend(); ++it) {
        // Each failure is one queued 503, so a page fails that many times and then comes whole.
        for (int i = 0; i < it.value(); ++i)
            server_->enqueueResponse(pagePath(it.key()), TestResponse::withStatus(503));
    }

    auto engine = makeEngine();
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    waitForEnd();
    if (completes) {
        QCOMPARE(log_->of(WM_DLSTATE), (QList<quintptr>{dlStarted, dlCompleted}));
        // Eight 503 answers and the ninth request that stores the page.
        QCOMPARE(server_->requestCount(pagePath(QStringLiteral("T00001_00.QVT"))), 9);
        return;
    }
    QCOMPARE(log_->count(dlError), 1);
    // Requests under way go on until stopped, and so does the list; a page waiting to be asked
    // for again is not, once the budget is spent. The failed page keeps the job from ending.
    for (const QString& name : pageNames({0, 0, 0, 0, 6})) {
        // Every page without failures is still stored after the error.
        if (!failures.contains(name))
            QTRY_VERIFY(QFile::exists(bookFolder() + name));
    }
    QTest::qWait(100); // room for a request that should not come
    int unstored = 0;
    for (const QString& name : pageNames({0, 0, 0, 0, 6})) {
        const int failed = failures.value(name, 0);
        const int asked = server_->requestCount(pagePath(name));
        const bool stored = QFile::exists(bookFolder() + name);
        // Each page was asked exactly as often as it failed, plus once if stored: no request
        // followed the spent budget.
        QVERIFY2(asked == failed + (stored ? 1 : 0), qPrintable(name));
        unstored += stored ? 0 : 1;
    }
    // At least one failing page is still missing.
    QVERIFY(unstored >= 1);
    // No retry wait is left running.
    QVERIFY(!clock_->pending());
    QCOMPARE(log_->count(dlCompleted), 0);
    QCOMPARE(log_->count(dlError), 1);
    // Which page, and what the server said of it the last time.
    const QString reason = engine->FailureReason();
    // The reason names a T page and holds the count 8 and 503, the status the server last gave.
    QVERIFY2(reason.startsWith(QStringLiteral("页面 T0000")) &&
                 reason.contains(QStringLiteral("8 次")) && reason.contains(QStringLiteral("503")),
             qPrintable(reason));
    engine->StopDownload();
}

void TestSingleDownload::pageTheServerLacksFailsAloneAndSoon_data() {
    QTest::addColumn<TestResponse>("answer");
    QTest::addColumn<QString>("why");

    // The expected reason is the resource text for a server status, filled in with the code.
    const auto answered = [](int status) { return Rc::ui(Rc::FailServerStatus()).arg(status); };
    QTest::newRow("404") << TestResponse::withStatus(404) << answered(404);
    QTest::newRow("403 with a body")
        << TestResponse::withStatus(403).withHeader("Content-Type", "text/html") << answered(403);
    QTest::newRow("410") << TestResponse::withStatus(410) << answered(410);
    QTest::newRow("an HTML page")
        << TestResponse::ok("<html>no such page</html>").withHeader("Content-Type", "text/html")
        << Rc::ui(Rc::FailAnswerHtml());
    // The bound of the pages is 64 KB here.
    QTest::newRow("over the bound")
        << TestResponse::ok(QByteArray(100000, 'x')) << QStringLiteral("65536");
}

// A page the server answers without, while it gives the others: no host-wide wait, a short fixed
// one for that page alone, and the book fails naming the page and the answer.
void TestSingleDownload::pageTheServerLacksFailsAloneAndSoon() {
    QFETCH(TestResponse, answer);
    QFETCH(QString, why);
    // Twelve pages so others keep arriving while the lacking one waits; bookinfo.txt is already in
    // the folder.
    const Counts counts{0, 0, 0, 0, 12};
    makeServerBook(counts, true);
    const QString missing = QStringLiteral("T00003_00.QVT");
    // setResponse answers every request for that page the same way.
    server_->setResponse(pagePath(missing), answer);
    settings_.MaxPageBytes = 64 * 1024;
    clock_ = std::make_unique<FakeRetryClock>(-1); // a host-wide wait would never end
    // Times of the requests for the lacking page, from the start of the job.
    QList<qint64> askedAt;
    QElapsedTimer sinceStart;
    connect(server_.get(), &TestHttpServer::requestReceived, this, [&](const QByteArray& path) {
        if (path == pagePath(missing))
            askedAt << sinceStart.elapsed();
    });

    auto engine = makeEngine();
    sinceStart.start();
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    waitForEnd();

    QCOMPARE(log_->of(WM_DLSTATE), (QList<quintptr>{dlStarted, dlError}));
    // No host-wide wait was asked of the clock.
    QVERIFY(clock_->waits().isEmpty());
    // ReconnectNum 8: the ninth failed request ends the book; each came a fixed wait after the
    // one before, while the other pages went on.
    QCOMPARE(askedAt.size(), 9);
    // Each gap between requests for the lacking page is at least the 60 ms page delay, less 5 ms
    // for timer slack.
    for (qsizetype i = 1; i < askedAt.size(); ++i)
        QVERIFY2(askedAt[i] - askedAt[i - 1] >= PageRetryDelay.count() - 5,
                 qPrintable(QString::number(askedAt[i] - askedAt[i - 1])));
    for (const QString& name : pageNames(counts)) {
        if (name != missing)
            QCOMPARE(readAll(bookFolder() + name), pageBody(name));
    }
    QVERIFY(!QFile::exists(bookFolder() + missing));
    QVERIFY(!QFile::exists(bookFolder() + missing + QStringLiteral(".tmp")));
    const QString reason = engine->FailureReason();
    // The reason holds the page name followed by a full-width colon, and the row's answer text.
    QVERIFY2(reason.contains(missing + QStringLiteral("：")) && reason.contains(why),
             qPrintable(reason));
    // Each wait is announced with the page and the answer, never as a busy server.
    QVERIFY(log_->of(WM_DLWAIT).isEmpty());
    // At least one page wait was announced with text.
    QVERIFY(!log_->pageRetries.isEmpty());
    for (const QString& text : std::as_const(log_->pageRetries))
        QVERIFY2(text.startsWith(missing + QStringLiteral("：")) && text.contains(why),
                 qPrintable(text));
    QVERIFY(boxes_->messages.isEmpty());
}

// A probe of a failing server that is answered, even without its page, shows the server back:
// the other pages go on at once, and the page waits its short time.
void TestSingleDownload::answerWithoutThePageEndsTheServersSpell() {
    const Counts counts{0, 0, 0, 0, 6};
    makeServerBook(counts, true);
    // Two connections, so the spell's first round is two requests.
    settings_.HttpNum = 2;
    // A budget large enough that no failure ends the job.
    settings_.ReconnectNum = 100;
    clock_ = std::make_unique<FakeRetryClock>(-1);
    const QString missing = QStringLiteral("T00001_00.QVT");
    server_->setResponse(pagePath(missing), TestResponse::withStatus(404));
    // While the spell lasts every request gets 503.
    server_->setSpell(TestResponse::withStatus(503));

    auto engine = makeEngine();
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    // Both connections fail once and the engine starts a host wait.
    QTRY_COMPARE(server_->requestCount(), 2);
    QTRY_VERIFY(clock_->pending());
    // The spell ends before the probe goes out.
    server_->setSpell(std::nullopt);
    // Whichever slot probes, the server answers; the spell is over without another host wait.
    clock_->fire();
    for (const QString& name : pageNames(counts).mid(1))
        QTRY_COMPARE(readAll(bookFolder() + name), pageBody(name));
    // Only one host wait: the other pages went on without another.
    QCOMPARE(clock_->waits().size(), 1);
    // The lacking page is asked again on its own page delay, still without a host wait.
    QTRY_VERIFY(server_->requestCount(pagePath(missing)) >= 3);
    QCOMPARE(clock_->waits().size(), 1);
    // The job cannot end on its own here, so it is stopped.
    engine->StopDownload();
}

void TestSingleDownload::stopPostsNoInterruption() {
    const Counts counts{0, 0, 0, 0, 8};
    makeServerBook(counts);
    // Pages 3 to 8 get no answer; pages 1 and 2 come from the folder.
    for (const QString& name : pageNames(counts).mid(2))
        server_->setResponse(pagePath(name), TestResponse::withFault(Fault::NoAnswer, {}));
    // Two connections: once pages 1 and 2 are stored, pages 3 and 4 hang.
    settings_.HttpNum = 2;

    auto engine = makeEngine();
    // A minute's stall limit keeps the hung transfers from timing out before the stop.
    engine->setStallTimeout(std::chrono::minutes(1));
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    QTRY_VERIFY(server_->requestCount(pagePath(QStringLiteral("T00003_00.QVT"))) == 1 &&
                server_->requestCount(pagePath(QStringLiteral("T00004_00.QVT"))) == 1);

    engine->StopDownload();
    // The status text turns to the interrupted one at once.
    QCOMPARE(engine->DownloadStatus(), QStringLiteral("下载中断"));
    QTest::qWait(300); // room for any late event of the aborted transfers
    // StopDownload posts no interrupted state; only the started one stands.
    QCOMPARE(log_->count(dlInterrupted), 0);
    QCOMPARE(log_->of(WM_DLSTATE), QList<quintptr>{dlStarted});
    QCOMPARE(engine->DownloadedPages(), 2u);
    QVERIFY(!engine->isCompleted());
    // The hung page keeps its temporary file and never appears under its own name.
    QVERIFY(QFile::exists(bookFolder() + QStringLiteral("T00003_00.QVT.tmp")));
    QVERIFY(!QFile::exists(bookFolder() + QStringLiteral("T00003_00.QVT")));

    engine->StopDownload(); // idempotent
    // A fresh engine shows the waiting status, not the interrupted one.
    QCOMPARE(makeEngine()->DownloadStatus(), QStringLiteral("等待"));
}

void TestSingleDownload::progressIsPostedAFewTimesASecond() {
    const Counts counts{0, 0, 0, 0, 16};
    makeServerBook(counts, true);
    for (const QString& name : pageNames(counts)) {
        TestResponse slow = TestResponse::ok(pageBody(name));
        // 60 ms per page over one connection: the 16 pages take about a second.
        slow.delayMs = 60;
        server_->setResponse(pagePath(name), slow);
    }
    settings_.HttpNum = 1;
    // Each notification is checked against the folder as it arrives: never ahead of it.
    QList<quintptr> onDisk;
    const auto engine = makeEngine();
    // Counts the pages stored under their own names at the moment it runs.
    const auto countStored = [this] {
        return quintptr(
            QDir(bookFolder()).entryList({QStringLiteral("*.QVT")}, QDir::Files).size());
    };
    QTimer watch;
    // Every millisecond, each new progress event gets the number of pages then in the folder.
    connect(&watch, &QTimer::timeout, this, [&] {
        const QList<quintptr> progress = log_->of(WM_DLPROGRESS);
        if (progress.size() > onDisk.size())
            onDisk << countStored();
    });
    watch.start(1);
    QElapsedTimer clock;
    clock.start();
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    waitForEnd();

    // One per interval at most over a run of about a second, each count exact when posted, so
    // never ahead of the folder.
    const QList<quintptr> progress = log_->of(WM_DLPROGRESS);
    // How many whole progress intervals the run lasted.
    const qint64 intervals = clock.elapsed() / TSingleDownload::ProgressInterval.count();
    QVERIFY2(!progress.isEmpty() && progress.size() <= intervals + 1,
             qPrintable(QString::number(progress.size())));
    QVERIFY(std::adjacent_find(progress.begin(), progress.end(), std::greater_equal<>()) ==
            progress.end());
    // The last page is announced by completion only, so progress stays below 16.
    QVERIFY(progress.last() < 16);
    // No progress count is ahead of the folder as it stood when the count was seen.
    for (qsizetype i = 0; i < std::min(progress.size(), onDisk.size()); ++i)
        QVERIFY(progress.at(i) <= onDisk.at(i));
    QCOMPARE(log_->of(WM_DLSTATE), (QList<quintptr>{dlStarted, dlCompleted}));
}

void TestSingleDownload::nothingOfAStoppedTransferFollowsTheStop() {
    // 400 pages so the stop falls well inside the book.
    const Counts counts{0, 0, 0, 0, 400};
    makeServerBook(counts, true);
    // Eight connections keep several transfers under way at the stop.
    settings_.HttpNum = 8;
    auto engine = makeEngine();
    // Stopped from the middle of the book, while other pages are on their way.
    qsizetype eventsAtStop = -1;
    QMap<QString, qint64> filesAtStop;
    // The stop runs inside the server's request signal at the 150th request, then records the
    // event count and every file with its size.
    connect(server_.get(), &TestHttpServer::requestReceived, this, [&] {
        // Runs once: eventsAtStop stays -1 until the stop.
        if (eventsAtStop >= 0 || server_->requestCount() < 150)
            return;
        engine->StopDownload();
        eventsAtStop = log_->events.size();
        for (const QFileInfo& file : QDir(bookFolder()).entryInfoList(QDir::Files | QDir::Hidden))
            filesAtStop.insert(file.fileName(), file.size());
    });
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    QTRY_VERIFY(eventsAtStop >= 0);
    QTest::qWait(300); // room for anything late
    // No event came after the stop.
    QCOMPARE(log_->events.size(), eventsAtStop);
    QMap<QString, qint64> filesNow;
    for (const QFileInfo& file : QDir(bookFolder()).entryInfoList(QDir::Files | QDir::Hidden))
        filesNow.insert(file.fileName(), file.size());
    // No file appeared, vanished or changed size after the stop.
    QCOMPARE(filesNow, filesAtStop);
    QCOMPARE(log_->count(dlCompleted), 0);
    // Every page under its own name is whole; the next start fetches only the others.
    const quint32 stored = engine->DownloadedPages();
    // Temporary names contain _00.QVT too, so they are subtracted; what remains is the pages
    // stored whole.
    QCOMPARE(filesNow.keys().filter(QStringLiteral("_00.QVT")).size() -
                 filesNow.keys().filter(QStringLiteral(".tmp")).size(),
             qsizetype(stored));
    server_->clearRequests();
    log_->events.clear();
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    waitForEnd();
    QCOMPARE(log_->of(WM_DLSTATE).last(), quintptr(dlCompleted));
    // The second run asks only for the pages not stored, and not for bookinfo.txt, which is in the
    // folder.
    QCOMPARE(server_->requestCount(), 400 - int(stored));
    for (const QString& name : pageNames(counts))
        QCOMPARE(readAll(bookFolder() + name), pageBody(name));
}

void TestSingleDownload::failingServerIsProbedOnSchedule_data() {
    QTest::addColumn<bool>("userStops"); // else the server answers again

    QTest::newRow("server answers again") << false;
    QTest::newRow("user stops during a wait") << true;
}

void TestSingleDownload::failingServerIsProbedOnSchedule() {
    QFETCH(bool, userStops);
    const Counts counts{0, 0, 0, 0, 8};
    makeServerBook(counts, true);
    settings_.ReconnectNum = 100;
    clock_ = std::make_unique<FakeRetryClock>(-1); // waits end only when fired
    // Every request gets 503 until the spell is lifted.
    server_->setSpell(TestResponse::withStatus(503));

    auto engine = makeEngine();
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    // Every slot fails once; from then on each wait ends in one request, whose failure starts
    // the next, longer wait.
    QTRY_COMPARE(server_->requestCount(), 4);
    for (int probe = 1; probe <= 7; ++probe) {
        QTRY_COMPARE(clock_->waits().size(), probe);
        // When the p-th wait is asked the server has seen 3 + p requests: the four first failures,
        // then one probe per fired wait.
        QCOMPARE(server_->requestCount(), 3 + probe);
        // The full backoff doubles from 1 s and is held at 60 s: the seventh would be 64 s and is
        // 60 s.
        const qint64 full = std::min<qint64>(1000LL << (probe - 1), 60000);
        const qint64 wait = clock_->waits().last().count();
        // Each wait falls between half and the whole of its full backoff.
        QVERIFY2(wait >= full / 2 && wait <= full, qPrintable(QString::number(wait)));
        clock_->fire();
    }
    // A 429 that asks for longer than the backoff is granted it.
    server_->setSpell(TestResponse::withStatus(429).withHeader("Retry-After", "120"));
    QTRY_COMPARE(clock_->waits().size(), 8);
    clock_->fire();
    QTRY_COMPARE(clock_->waits().size(), 9);
    // A 429 asking for 120 s gets 120 s, past the 60 s cap.
    QCOMPARE(clock_->waits().last(), 120s);
    // The four first requests and eight probes.
    QCOMPARE(server_->requestCount(), 12);

    // Each wait is announced in whole seconds and ended with 0.
    QList<quintptr> announced;
    // Each wait is announced in seconds, rounded up, then ended with 0: 1500 ms is announced as 2.
    for (const auto wait : clock_->waits())
        announced << quintptr((wait.count() + 999) / 1000) << 0;
    // The last wait is still running, so its closing 0 has not come.
    announced.removeLast();
    QCOMPARE(log_->of(WM_DLWAIT), announced);
    QCOMPARE(log_->of(WM_DLSTATE), QList<quintptr>{dlStarted});
    log_->events.clear();

    server_->setSpell(std::nullopt);
    if (userStops) {
        engine->StopDownload();
        // Stopping cancels the running wait.
        QVERIFY(!clock_->pending());
        // The stop ends the announced wait with 0.
        QTRY_COMPARE(log_->of(WM_DLWAIT), QList<quintptr>{0});
        // Nothing of the stopped job fires into the next one, which starts without a wait.
        log_->events.clear();
        engine->StartDownload(firstAddress(), QStringLiteral("书"));
    } else {
        // The probe succeeds, and the slots still holding their pages go back to work at once.
        clock_->fire();
    }
    waitForEnd();
    QCOMPARE(log_->of(WM_DLSTATE).last(), quintptr(dlCompleted));
    // No wait after the spell: the count stays at nine.
    QCOMPARE(clock_->waits().size(), 9);
    QVERIFY(!clock_->pending());
    // After a stop the new start announces no wait; a fired probe ends the last wait with 0.
    QCOMPARE(log_->of(WM_DLWAIT), userStops ? QList<quintptr>{} : QList<quintptr>{0});
    for (const QString& name : pageNames(counts))
        QCOMPARE(readAll(bookFolder() + name), pageBody(name));
    QVERIFY(boxes_->messages.isEmpty());
}

void TestSingleDownload::probesTakeTurns() {
    const Counts counts{0, 0, 0, 0, 4};
    makeServerBook(counts, true);
    settings_.HttpNum = 2;
    settings_.ReconnectNum = 100;
    clock_ = std::make_unique<FakeRetryClock>(-1);
    // The first page is gone for good; the others are back once the spell is over.
    server_->setResponse(pagePath(QStringLiteral("T00001_00.QVT")), TestResponse::withStatus(404));
    // During the spell every request gets 503, the lacking page included.
    server_->setSpell(TestResponse::withStatus(503));

    auto engine = makeEngine();
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    QTRY_COMPARE(server_->requestCount(), 2);
    // The first probe fails under the spell and starts a second wait.
    clock_->fire();
    QTRY_COMPARE(clock_->waits().size(), 2);
    server_->setSpell(std::nullopt);
    // The next probe is the other page, which the server gives: every slot goes back to work.
    clock_->fire();
    for (const QString& name : pageNames(counts).mid(1))
        QTRY_COMPARE(readAll(bookFolder() + name), pageBody(name));
    // The page the server lacks never comes.
    QVERIFY(!QFile::exists(bookFolder() + QStringLiteral("T00001_00.QVT")));
    engine->StopDownload();
}

// A pause the server asks for holds for the whole host: a page that arrives meanwhile (sent
// before the pause) starts nothing, neither its slot's next page nor the pages that failed.
void TestSingleDownload::retryAfterHoldsTheHostWhileOtherPagesArrive() {
    const Counts counts{0, 0, 0, 0, 8};
    makeServerBook(counts, true);
    settings_.ReconnectNum = 100;
    clock_ = std::make_unique<FakeRetryClock>(-1);
    // Each of the first three pages meets one 429 asking for 3 s, then is served.
    const TestResponse busy = TestResponse::withStatus(429).withHeader("Retry-After", "3");
    for (const char* page : {"T00001_00.QVT", "T00002_00.QVT", "T00003_00.QVT"})
        server_->enqueueResponse(pagePath(QLatin1String(page)), busy);
    // This page's answer comes 300 ms late, after the busy answers have started the pause.
    const QString late = QStringLiteral("T00004_00.QVT");
    TestResponse slow = TestResponse::ok(pageBody(late));
    slow.delayMs = 300;
    server_->enqueueResponse(pagePath(late), slow);

    auto engine = makeEngine();
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    QTRY_COMPARE(readAll(bookFolder() + late), pageBody(late));
    QTest::qWait(300); // room for a request that should not leave
    // Only the four first requests: neither the late page's slot nor the busy pages asked again.
    QCOMPARE(server_->requestCount(), 4);
    // Each busy answer asks for 3 s from when it arrived: one arriving a moment after the
    // first renews the pause, never shortens it.
    const qsizetype waits = clock_->waits().size();
    QVERIFY(waits >= 1);
    // Every wait is exactly 3 s.
    QCOMPARE(clock_->waits(), QList<std::chrono::milliseconds>(waits, 3s));
    QCOMPARE(log_->of(WM_DLWAIT), QList<quintptr>(waits, 3));

    // One fire ends the pause for the whole host.
    clock_->fire();
    waitForEnd();
    QCOMPARE(log_->of(WM_DLSTATE), (QList<quintptr>{dlStarted, dlCompleted}));
    for (const QString& name : pageNames(counts))
        QCOMPARE(readAll(bookFolder() + name), pageBody(name));
    // Eight pages plus the three asked again.
    QCOMPARE(server_->requestCount(), 8 + 3);
    // No new wait after the pause.
    QCOMPARE(clock_->waits().size(), waits);
}

void TestSingleDownload::bookOutlastsSpellAndRestart_data() {
    QTest::addColumn<bool>("restart"); // else a spell of 503 with Retry-After: 2

    QTest::newRow("503 with Retry-After") << false;
    QTest::newRow("server restart") << true;
}

void TestSingleDownload::bookOutlastsSpellAndRestart() {
    QFETCH(bool, restart);
    // 63 pages in three sections.
    const Counts counts{1, 0, 0, 2, 60};
    makeServerBook(counts);
    // The defaults of the settings: 10 connections, 3 retries each.
    settings_.HttpNum = 10;
    settings_.ReconnectNum = 30;
    // Waits pass a hundred times as fast, so 20 s of waits take about 200 ms.
    clock_ = std::make_unique<FakeRetryClock>(0.01);

    // Mid-book the server fails until the engine has waited 20 s.
    int requestsBefore = -1;
    qsizetype waitsBefore = 0;
    quint32 pagesGiven = 0; // the pages the server answered before the spell
    // At the 30th request the handler records the counts and starts the spell or stops the server.
    connect(server_.get(), &TestHttpServer::requestReceived, this, [&] {
        if (requestsBefore >= 0 || server_->requestCount() < 30)
            return;
        requestsBefore = server_->requestCount();
        waitsBefore = clock_->waits().size();
        const QList<RecordedRequest> requests = server_->requests();
        // Page requests made so far, which the server answered before the spell.
        pagesGiven = quint32(std::count_if(requests.begin(), requests.end(),
                                           [](const auto& r) { return r.path.endsWith(".QVT"); }));
        if (restart) {
            server_->goAway();
        } else {
            server_->setSpell(TestResponse::withStatus(503).withHeader("Retry-After", "2"));
        }
    });
    auto engine = makeEngine();
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    // A page the server gave before the spell but stored during it rightly tells the engine
    // that the server is back, and the pages waiting go at once. Requests are counted from the
    // first wait that ends once every such page is stored and its news taken in: from then on
    // each request but those under way follows a wait.
    int requestsFrom = 0;
    qsizetype waitsFrom = 0;
    if (!restart) {
        // Until the spell has begun and every page given before it is stored.
        QTRY_VERIFY_WITH_TIMEOUT(requestsBefore >= 0 && engine->DownloadedPages() >= pagesGiven,
                                 20000);
        // Delivers events still queued, so the engine has taken in those pages.
        QCoreApplication::sendPostedEvents();
        const auto waitedThen = clock_->waited();
        // The first wait that ends after that point marks where counting starts.
        QTRY_VERIFY_WITH_TIMEOUT(clock_->waited() > waitedThen, 20000);
        requestsFrom = server_->requestCount();
        waitsFrom = clock_->waits().size();
    }
    const auto waitedFrom = clock_->waited();
    // Until the engine has waited 20 s in all and, for the spell, at least once beyond the mark.
    QTRY_VERIFY_WITH_TIMEOUT(clock_->waited() >= 20s && (restart || clock_->waited() > waitedFrom),
                             20000);
    const int spellRequests = server_->requestCount() - requestsFrom;
    const qsizetype spellWaits = clock_->waits().size() - waitsFrom;
    // Every wait asked from the spell on.
    const QList<std::chrono::milliseconds> waitsAsked = clock_->waits().mid(waitsBefore);
    // comeBack gives true once the server listens again.
    if (restart)
        QVERIFY(server_->comeBack());
    else
        server_->setSpell(std::nullopt);
    waitForEnd();

    QCOMPARE(log_->of(WM_DLSTATE), (QList<quintptr>{dlStarted, dlCompleted}));
    for (const QString& name : pageNames(counts))
        QCOMPARE(readAll(bookFolder() + name), pageBody(name));
    QCOMPARE(QDir(bookFolder()).entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList());
    QVERIFY(boxes_->messages.isEmpty());
    if (!restart) {
        // Beyond the requests under way, one request per wait, and no wait of the spell shorter
        // than the server asked for.
        QVERIFY2(spellRequests <= int(settings_.HttpNum) + spellWaits,
                 qPrintable(QString::number(spellRequests)));
        // No wait of the spell is shorter than the 2 s the server asked.
        for (const auto wait : waitsAsked)
            QVERIFY(wait >= 2s);
    }
}

void TestSingleDownload::stopDuringBookInfoFetchInterrupts() {
    makeServerBook({0, 0, 0, 0, 2});
    // The bookinfo.txt request is never answered.
    server_->setResponse("/books/book/bookinfo.txt", TestResponse::withFault(Fault::NoAnswer, {}));
    auto engine = makeEngine();
    engine->setStallTimeout(1min);
    // The stop comes as soon as the server sees the request.
    connect(server_.get(), &TestHttpServer::requestReceived, engine.get(),
            [&engine] { engine->StopDownload(); });

    QElapsedTimer clock;
    clock.start();
    // StartDownload returns without throwing, as the user stopped it.
    QVERIFY_THROWS_NO_EXCEPTION(engine->StartDownload(firstAddress(), QStringLiteral("书")));
    // Well within the minute's stall limit: the stop cut the fetch short.
    QVERIFY(clock.elapsed() < 5000);
    // An interruption by the user, not a failure: no box, and no transfer afterwards.
    QVERIFY(boxes_->messages.isEmpty());
    QCOMPARE(engine->DownloadStatus(), QStringLiteral("下载中断"));
    QTRY_COMPARE(log_->of(WM_DLSTATE), QList<quintptr>{dlInterrupted});
    QVERIFY(!QFile::exists(bookFolder() + QStringLiteral("bookinfo.txt")));
    // Only the bookinfo.txt request was made.
    QCOMPARE(server_->requestCount(), 1);
}

void TestSingleDownload::bookFolderStaysInsideDestination_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QString>("folder"); // empty: the user gives up

    // Titles that would leave the destination, with no answer scripted.
    QTest::newRow("parent folder, given up")
        << QStringLiteral("../outside") << QStringList() << QString();
    QTest::newRow("dot dot, given up") << QStringLiteral("..") << QStringList() << QString();
    QTest::newRow("control character, given up")
        << QStringLiteral("a\nb") << QStringList() << QString();
    // The backslash title is refused, the first answer too, and the second is used.
    QTest::newRow("backslash, renamed twice")
        << QStringLiteral("a\\b") << QStringList{QStringLiteral("../up"), QStringLiteral("好")}
        << QStringLiteral("好");
}

void TestSingleDownload::bookFolderStaysInsideDestination() {
    QFETCH(QString, title);
    QFETCH(QStringList, answers);
    QFETCH(QString, folder);
    // A real folder beside dest, which a title climbing out would reach.
    QVERIFY(QDir(root_->path()).mkdir(QStringLiteral("outside")));
    makeServerBook({0, 0, 0, 0, 1});
    prompt_.answers = answers;

    auto engine = makeEngine();
    if (folder.isEmpty()) {
        // Giving up throws, after the title was offered once.
        QVERIFY_THROWS_EXCEPTION(qvt::Error, engine->StartDownload(firstAddress(), title));
        QCOMPARE(prompt_.asked, QStringList{title});
        QVERIFY(boxes_->messages.isEmpty()); // the caller reports it, once
        QTRY_COMPARE(log_->of(WM_DLSTATE), QList<quintptr>{dlError});
    } else {
        engine->StartDownload(firstAddress(), title);
        // The title and the refused first answer were both proposed.
        QCOMPARE(prompt_.asked, (QStringList{title, answers.first()}));
        QCOMPARE(engine->DestBOOKDIR(), folder);
        waitForEnd();
        QCOMPARE(readAll(bookFolder(folder) + QStringLiteral("T00001_00.QVT")),
                 pageBody(QStringLiteral("T00001_00.QVT")));
    }
    // Nothing was made beside the three folders the slot and init() made.
    QCOMPARE(QDir(root_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (L({"dest", "outside", "server"})));
    QVERIFY(QDir(root_->path() + QStringLiteral("/outside")).isEmpty());
}

void TestSingleDownload::failedStartTakesBackTheFolderItMade_data() {
    QTest::addColumn<TestResponse>("served"); // the server's bookinfo.txt
    QTest::addColumn<bool>("folderBefore");
    QTest::addColumn<bool>("userStops");
    QTest::addColumn<QStringList>("left"); // empty: no folder

    // A count that is not an integer.
    const QByteArray badCount = bookInfo({}).replace("text_number=0", "text_number=1x");
    // Nothing found and no folder there before: the folder must be gone afterwards.
    QTest::newRow("bookinfo.txt not found")
        << TestResponse::withStatus(404) << false << false << QStringList();
    QTest::newRow("stopped while bookinfo.txt is fetched")
        << TestResponse::withFault(Fault::NoAnswer, {}) << false << true << QStringList();
    // The server's file with the bad count stays beside the book record.
    QTest::newRow("the server's bookinfo.txt is kept")
        << TestResponse::ok(badCount) << false << false << L({".qvtbook", "bookinfo.txt"});
    // A folder that existed keeps only the book record.
    QTest::newRow("a folder that was there stays")
        << TestResponse::withStatus(404) << true << false << L({".qvtbook"});
}

void TestSingleDownload::failedStartTakesBackTheFolderItMade() {
    QFETCH(TestResponse, served);
    QFETCH(bool, folderBefore);
    QFETCH(bool, userStops);
    QFETCH(QStringList, left);
    if (folderBefore)
        QVERIFY(QDir().mkdir(bookFolder()));
    server_->setResponse("/books/book/bookinfo.txt", served);
    auto engine = makeEngine();
    engine->setStallTimeout(1min);
    // The stop is called when the server sees the bookinfo.txt request.
    if (userStops)
        connect(server_.get(), &TestHttpServer::requestReceived, engine.get(),
                [&engine] { engine->StopDownload(); });

    const QString failure = startFailure(*engine, firstAddress(), QStringLiteral("书"));
    // A stopped start throws nothing; every other row does.
    QCOMPARE(failure.isEmpty(), userStops);
    if (left.isEmpty())
        QVERIFY(!QFileInfo::exists(bookFolder()));
    else
        QCOMPARE(entries(bookFolder()), left);
    // The destination holds the book folder only when something was left in it.
    QCOMPARE(entries(dest_), left.isEmpty() ? QStringList() : QStringList{QStringLiteral("书")});
}

void TestSingleDownload::startFailuresAreReportedAtEachLevel_data() {
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<TestResponse>("served");
    QTest::addColumn<bool>("badCount"); // the innermost box is the bare book-information text

    const QByteArray filler = "a=1\nb=2\nc=3\nd=4\ne=5\nf=6\ng=7\nh=8\ni=9\nj=10\n";
    // With a valid count beside it, the bad one gets its own book-information box.
    QTest::newRow("count not an integer")
        << QByteArray() << TestResponse::ok(filler + "text_number=12a\ncontent_number=1\n") << true;
    // 100000 is past the largest count allowed, 99999.
    QTest::newRow("count over 99999")
        << QByteArray() << TestResponse::ok(filler + "text_number=100000\n") << true;
    QTest::newRow("bookinfo.txt not found")
        << QByteArray() << TestResponse::withStatus(404) << false;
    QTest::newRow("bookinfo.txt cut short")
        << QByteArray() << TestResponse::withFault(Fault::CutBody, filler + "text_number=3\n")
        << false;
    QTest::newRow("no count at all") << QByteArray() << TestResponse::ok(filler) << false;
    // A bad count and no other behaves like no count, without the extra box.
    QTest::newRow("count not an integer, and no other")
        << QByteArray() << TestResponse::ok(filler + "text_number=12a\n") << false;
    // Good counts under an HTML type are still refused.
    QTest::newRow("an HTML error page") << QByteArray()
                                        << TestResponse::ok(filler + "text_number=3\n")
                                               .withHeader("Content-Type", "text/html; charset=gbk")
                                        << false;
    QTest::newRow("empty 200") << QByteArray() << TestResponse::ok({}) << false;
    QTest::newRow("over 1 MB") << QByteArray()
                               << TestResponse::ok(QByteArray("text_number=1\n").repeated(80000))
                               << false;
    // A local file too large to trust, and no file on the server.
    QTest::newRow("local bookinfo.txt over 1 MB")
        << QByteArray("text_number=1\n").repeated(80000) << TestResponse::withStatus(404) << false;
}

void TestSingleDownload::startFailuresAreReportedAtEachLevel() {
    QFETCH(QByteArray, local);
    QFETCH(TestResponse, served);
    QFETCH(bool, badCount);
    QVERIFY(QDir().mkdir(bookFolder()));
    if (!local.isEmpty())
        QVERIFY(writeFile(bookFolder() + QStringLiteral("bookinfo.txt"), local));
    server_->setResponse("/books/book/bookinfo.txt", served);

    auto engine = makeEngine();
    const QString message = startFailure(*engine, firstAddress(), QStringLiteral("书"));
    QVERIFY(!message.isEmpty());
    // The user sees which request failed: the book's list, not one of its pages. A bad count
    // has the book-information box that says so.
    if (!badCount)
        QVERIFY2(message.contains(u"bookinfo.txt"), qPrintable(message));

    // Boxes in order: the book-information box for a bad count, then the list box and the general
    // box, each followed by the message.
    QStringList expected;
    if (badCount)
        expected << Rc::ui(Rc::SDLErrorBookInfo());
    expected << Rc::ui(Rc::SDLErrorCreateList()) + QLatin1Char('\n') + message
             << Rc::ui(Rc::SDLError()) + QLatin1Char('\n') + message;
    QCOMPARE(boxes_->texts(), expected);
    QTRY_COMPARE(log_->of(WM_DLSTATE), QList<quintptr>{dlError});
    // FailureReason is the thrown message itself.
    QCOMPARE(engine->FailureReason(), message);
    // The engine falls back to the waiting status.
    QCOMPARE(engine->DownloadStatus(), QStringLiteral("等待"));
    QVERIFY(engine->WaitingList().isEmpty());
    // Only bookinfo.txt was asked for, never a page.
    QCOMPARE(server_->requestCount() - server_->requestCount("/books/book/bookinfo.txt"), 0);
    // Only the server's own book description is kept, a bad count included; a refused answer
    // leaves nothing behind, and never keeps the next start from fetching it again.
    QCOMPARE(entries(bookFolder()), badCount ? L({".qvtbook", "bookinfo.txt"}) : L({".qvtbook"}));
    // The rerun below is for refused answers; a bad count keeps the server's file.
    if (badCount)
        return;
    // The next start, with a good bookinfo.txt served, completes.
    log_->events.clear();
    const Counts counts{0, 0, 0, 0, 2};
    makeServerBook(counts);
    server_->setResponse("/books/book/bookinfo.txt", TestResponse::ok(bookInfo(counts)));
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    waitForEnd();
    QCOMPARE(log_->of(WM_DLSTATE).last(), quintptr(dlCompleted));
    QCOMPARE(readAll(bookFolder() + QStringLiteral("bookinfo.txt")), bookInfo(counts));
}

void TestSingleDownload::fullDiskLeavesNoCutFile_data() {
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<int>("pageSize");

    // Twelve lines plus 400 remarks of 39 bytes, about 16 KB, so the limit is met while
    // bookinfo.txt is written.
    QByteArray longInfo = bookInfo({0, 0, 0, 0, 3});
    for (int i = 0; i < 400; ++i)
        longInfo += "remark=" + QByteArray(30, 'r') + "\r\n";
    // The disk takes 8 KB more of any file.
    QTest::newRow("while bookinfo.txt is written") << longInfo << 100;
    // Each page is the 13-byte name repeated 20000 / 13 + 1 = 1539 times, 20007 bytes; with 100
    // they are 104 bytes and fit.
    QTest::newRow("while a page is written") << bookInfo({0, 0, 0, 0, 3}) << 20000;
}

void TestSingleDownload::fullDiskLeavesNoCutFile() {
#ifndef Q_OS_UNIX
    QSKIP("the full disk is a file size limit");
#else
    QFETCH(QByteArray, info);
    QFETCH(int, pageSize);
    const QStringList names = pageNames({0, 0, 0, 0, 3});
    QVERIFY(writeFile(serverBook_ + QStringLiteral("bookinfo.txt"), info));
    for (const QString& name : names)
        QVERIFY(writeFile(serverBook_ + name, name.toLatin1().repeated(pageSize / 13 + 1)));
    // Two retries, so the job ends soon once writes keep failing.
    settings_.ReconnectNum = 2;

    auto engine = makeEngine();
    {
        const FileSizeLimit fullDisk(8 * 1024);
        // Either the start throws, and the error state follows, or the job ends by itself.
        try {
            engine->StartDownload(firstAddress(), QStringLiteral("书"));
            waitForEnd();
        } catch (const qvt::Error&) {
            QTRY_COMPARE(log_->of(WM_DLSTATE), QList<quintptr>{dlError});
        }
        // Under the limit the book never completes.
        QCOMPARE(log_->count(dlCompleted), 0);
        engine->StopDownload();
    }
    // The book record, page record and bookinfo.txt may stay.
    QStringList left = entries(bookFolder());
    left.removeOne(QStringLiteral(".qvtbook"));
    left.removeOne(QStringLiteral(".qvtpages"));
    left.removeOne(QStringLiteral("bookinfo.txt"));
    // Transfers still running when the budget ran out may leave their ".tmp" files, which the
    // next start empties; nothing may stand under a page's own name.
    left.removeIf([](const QString& name) { return name.endsWith(QLatin1String(".tmp")); });
    QCOMPARE(left, QStringList());
    // If bookinfo.txt is there, it is whole.
    if (QFile::exists(bookFolder() + QStringLiteral("bookinfo.txt")))
        QCOMPARE(readAll(bookFolder() + QStringLiteral("bookinfo.txt")), info);

    // Once there is room again, the book completes with the server's files.
    log_->events.clear();
    // The limit is gone now.
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    waitForEnd();
    QCOMPARE(log_->of(WM_DLSTATE).last(), quintptr(dlCompleted));
    QCOMPARE(readAll(bookFolder() + QStringLiteral("bookinfo.txt")), info);
    for (const QString& name : names)
        QCOMPARE(readAll(bookFolder() + name), readAll(serverBook_ + name));
#endif
}

void TestSingleDownload::secondJobOnTheFolderIsRefused() {
    const Counts counts{0, 0, 0, 0, 4};
    makeServerBook(counts);
    // The first job keeps every page in transfer.
    for (const QString& name : pageNames(counts))
        server_->enqueueResponse(pagePath(name), TestResponse::withFault(Fault::NoAnswer, {}));
    auto first = makeEngine();
    // A long stall limit keeps the hung transfers alive while the second job tries.
    first->setStallTimeout(std::chrono::minutes(1));
    first->StartDownload(firstAddress(), QStringLiteral("书"));
    // bookinfo.txt and the four pages.
    QTRY_COMPARE(server_->requestCount(), 1 + 4);
    const QStringList before = entries(bookFolder());

    auto second = makeEngine();
    const QString message = startFailure(*second, firstAddress(), QStringLiteral("书"));
    // The message names the process holding the folder, which here is this one.
    QVERIFY2(message.startsWith(QStringLiteral("此书正由另一个程序下载")), qPrintable(message));
    QVERIFY2(message.contains(QString::number(QCoreApplication::applicationPid())),
             qPrintable(message));
    QVERIFY(boxes_->messages.isEmpty()); // the caller's report is the only one
    // The refused start still posts one error state.
    QTRY_COMPARE(log_->count(dlError), 1);
    // The second job made no request.
    QCOMPARE(server_->requestCount(), 1 + 4);
    QCOMPARE(entries(bookFolder()), before);

    // Once the first job has stopped, the folder is free for the next one.
    first->StopDownload();
    log_->events.clear();
    // The queued no-answers were spent by the first job, so the pages now come from the folder.
    second->StartDownload(firstAddress(), QStringLiteral("书"));
    waitForEnd();
    QCOMPARE(log_->of(WM_DLSTATE).last(), quintptr(dlCompleted));
    for (const QString& name : pageNames(counts))
        QCOMPARE(readAll(bookFolder() + name), pageBody(name));
}

void TestSingleDownload::noLinkIsFollowedInTheBookFolder_data() {
    QTest::addColumn<QString>("name");   // planted in the book folder before the start
    QTest::addColumn<QString>("target"); // what it points at, in a folder outside
    QTest::addColumn<bool>("completes");

    // A link in place of a leftover temporary file, pointing at victim.
    QTest::newRow("stale .tmp linked to a file outside")
        << QStringLiteral("T00002_00.QVT.tmp") << QStringLiteral("victim") << true;
    QTest::newRow("page name linked to a file outside")
        << QStringLiteral("T00002_00.QVT") << QStringLiteral("victim") << true;
    // A link to a file that does not exist; following it would create "new" outside.
    QTest::newRow("page name is a dangling link")
        << QStringLiteral("T00002_00.QVT") << QStringLiteral("new") << true;
    // A link whose target would be trusted as the book's information.
    QTest::newRow("bookinfo.txt linked to a book's information outside")
        << QStringLiteral("bookinfo.txt") << QStringLiteral("victim") << true;
    QTest::newRow("bookinfo.txt is a dangling link")
        << QStringLiteral("bookinfo.txt") << QStringLiteral("new") << true;
    // Not a link, but no page either: the book must not be reported complete.
    QTest::newRow("page name is a folder") << QStringLiteral("T00002_00.QVT") << QString() << false;
}

void TestSingleDownload::noLinkIsFollowedInTheBookFolder() {
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes shortcuts, not links, on Windows");
#endif
    QFETCH(QString, name);
    QFETCH(QString, target);
    QFETCH(bool, completes);
    const Counts counts{0, 0, 0, 0, 3};
    makeServerBook(counts);
    // A folder outside the destination, reached only through a link.
    const QString outside = root_->filePath(QStringLiteral("outside/"));
    QVERIFY(QDir().mkpath(outside));
    // Trusted as the book's information, were it followed.
    QVERIFY(writeFile(outside + QStringLiteral("victim"), bookInfo(counts)));
    QVERIFY(QDir().mkpath(bookFolder()));
    // No target: a folder stands under the planted name.
    if (target.isEmpty())
        QVERIFY(QDir().mkdir(bookFolder() + name));
    else
        QVERIFY(QFile::link(outside + target, bookFolder() + name));

    auto engine = makeEngine();
    engine->StartDownload(firstAddress(), QStringLiteral("书"));
    waitForEnd();

    // Nothing was created outside and victim is unchanged.
    QCOMPARE(entries(outside), QStringList{QStringLiteral("victim")});
    QCOMPARE(readAll(outside + QStringLiteral("victim")), bookInfo(counts));
    // bookinfo.txt was fetched once, even where a link under its name led to a trusted file.
    QCOMPARE(server_->requestCount("/books/book/bookinfo.txt"), 1);
    // A folder under a page's name ends the job in an error.
    QCOMPARE(log_->count(dlCompleted), completes ? 1 : 0);
    QCOMPARE(log_->count(dlError), completes ? 0 : 1);
    engine->StopDownload();
    // After the stop, no link remains in the book folder.
    for (const QString& entry : entries(bookFolder()))
        QVERIFY2(!QFileInfo(bookFolder() + entry).isSymLink(), qPrintable(entry));
    for (const QString& page : pageNames(counts)) {
        // Every page is whole except one blocked by a folder.
        if (completes || page != name)
            QCOMPARE(readAll(bookFolder() + page), pageBody(page));
    }
}

void TestSingleDownload::sameTitleDifferentBookGetsItsOwnFolder() {
    const QString title = QStringLiteral("诗学简史");
    // Three books whose bodies carry different salts.
    makeServerBook(QStringLiteral("a"), {0, 0, 0, 0, 2}, "edition a ");
    makeServerBook(QStringLiteral("b"), {0, 0, 0, 0, 3}, "edition b ");
    makeServerBook(QStringLiteral("c"), {0, 0, 0, 0, 1}, "edition c ");
    // Downloads one book with a fresh engine and returns the folder name it chose.
    const auto download = [&](const QString& book, const QString& author) {
        log_->events.clear();
        server_->clearRequests();
        auto engine = makeEngine();
        engine->StartDownload(firstAddress(book), title, author);
        waitForEnd();
        // QCOMPARE returns from the function it is in, so it sits in a lambda returning void.
        [&] { QCOMPARE(log_->of(WM_DLSTATE).last(), quintptr(dlCompleted)); }();
        return engine->DestBOOKDIR();
    };
    // Checks a folder holds the book's pages byte for byte, and exactly that many page files.
    const auto holds = [&](const QString& folder, const QString& book, int pages) {
        const QString served = root_->filePath(QStringLiteral("server/") + book + u'/');
        for (const QString& page : pageNames({0, 0, 0, 0, pages}))
            QCOMPARE(readAll(dest_ + folder + u'/' + page), readAll(served + page));
        QCOMPARE(QDir(dest_ + folder).entryList({QStringLiteral("*.qvt")}).size(), pages);
    };

    // A folder of an older version, without a record, is used as it is.
    QVERIFY(QDir().mkpath(dest_ + title));
    QVERIFY(writeFile(dest_ + title + QStringLiteral("/T00001_00.QVT"),
                      readAll(root_->filePath(QStringLiteral("server/a/T00001_00.QVT")))));
    QCOMPARE(download(QStringLiteral("a"), QStringLiteral("甲")), title);
    // That page is not fetched again.
    QCOMPARE(server_->requestCount("/books/a/T00001_00.QVT"), 0);
    holds(title, QStringLiteral("a"), 2);

    // Another edition of the same title never takes the first one's pages.
    QCOMPARE(download(QStringLiteral("b"), QStringLiteral("乙")), title + QStringLiteral(" 乙"));
    // bookinfo.txt and the three pages of b.
    QCOMPARE(server_->requestCount(), 1 + 3);
    holds(title, QStringLiteral("a"), 2);
    holds(title + QStringLiteral(" 乙"), QStringLiteral("b"), 3);

    // Without an author (a direct download), a number follows the title.
    QCOMPARE(download(QStringLiteral("c"), QString()), title + QStringLiteral(" (2)"));
    // Salted bodies show c's pages did not land in another edition's folder.
    holds(title + QStringLiteral(" (2)"), QStringLiteral("c"), 1);

    // Each book finds its own folder again.
    QCOMPARE(download(QStringLiteral("b"), QStringLiteral("乙")), title + QStringLiteral(" 乙"));
    // b's folder is found again and complete, so nothing is asked.
    QCOMPARE(server_->requestCount(), 0);
    // Book a is found again even without the author it was first fetched with.
    QCOMPARE(download(QStringLiteral("a"), QString()), title);
    QCOMPARE(server_->requestCount(), 0);
}

void TestSingleDownload::folderFailureIsReportedOnceWithItsReason_data() {
    QTest::addColumn<QString>("dest");    // relative to the test's folder
    QTest::addColumn<QString>("blocker"); // a regular file planted there first
    QTest::addColumn<int>("reason");      // errno the message names; 0: a naming problem

    QTest::newRow("destination missing")
        << QStringLiteral("missing/") << QString() << int(std::errc::no_such_file_or_directory);
    QTest::newRow("destination is a file")
        << QStringLiteral("file/") << QStringLiteral("file") << int(std::errc::not_a_directory);
    // The destination exists but a file holds the book folder's name, so a new name is asked for,
    // and none is scripted.
    QTest::newRow("a file holds the book folder's name")
        << QStringLiteral("dest/") << QStringLiteral("dest/书") << 0;
}

void TestSingleDownload::folderFailureIsReportedOnceWithItsReason() {
    QFETCH(QString, dest);
    QFETCH(QString, blocker);
    QFETCH(int, reason);
    makeServerBook({0, 0, 0, 0, 1});
    if (!blocker.isEmpty())
        QVERIFY(writeFile(root_->filePath(blocker), "in the way"));
    settings_.DestDIR = root_->filePath(dest);
    // The entries before the start, to show the failure made nothing.
    const QStringList before = entries(root_->path());

    auto engine = makeEngine();
    const QString message = startFailure(*engine, firstAddress(), QStringLiteral("书"));
    QVERIFY(!message.isEmpty());
    if (reason != 0) {
        // The system's reason at once: no name would help, so none is asked for.
        const QString expected =
            QString::fromLocal8Bit(std::make_error_code(std::errc(reason)).message());
        QVERIFY2(message.contains(expected), qPrintable(message));
        QVERIFY(prompt_.asked.isEmpty());
    } else {
        // The user was asked once, with the title.
        QCOMPARE(prompt_.asked, QStringList{QStringLiteral("书")});
    }
    QVERIFY(boxes_->messages.isEmpty()); // the caller's report is the only one
    QTRY_COMPARE(log_->of(WM_DLSTATE), QList<quintptr>{dlError});
    QCOMPARE(entries(root_->path()), before);
    // The server was never reached.
    QCOMPARE(server_->requestCount(), 0);
}

void TestSingleDownload::bookOverHttps_data() {
    QTest::addColumn<QString>("route"); // how the first-page address reaches the book
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<bool>("infoInBookFolder");
    QTest::addColumn<QByteArray>("failure"); // empty: the book completes
    // Rows differ in route, in whether the authority is trusted, and in whether bookinfo.txt is
    // already in the folder.
    QTest::newRow("https") << QStringLiteral("https") << true << false << QByteArray();
    QTest::newRow("http redirected to https")
        << QStringLiteral("http to https") << true << false << QByteArray();
    QTest::newRow("unknown authority")
        << QStringLiteral("https") << false << false << Rc::FailCertificateInvalid();
    // bookinfo.txt trusted from the folder: the pages meet the certificate, and give up at once.
    QTest::newRow("unknown authority, pages")
        << QStringLiteral("https") << false << true << Rc::FailCertificateInvalid();
    QTest::newRow("https redirected to http")
        << QStringLiteral("https to http") << true << false << Rc::FailRedirectRefused();
}

void TestSingleDownload::bookOverHttps() {
    QFETCH(QString, route);
    QFETCH(bool, trustCa);
    QFETCH(bool, infoInBookFolder);
    QFETCH(QByteArray, failure);
    const Counts counts{1, 0, 0, 2, 20};
    makeServerBook(counts, infoInBookFolder);
    // A test authority issues the TLS server's certificate.
    TestCertificateAuthority ca;
    const TestCertificateAuthority::Issued issued = ca.issue("127.0.0.1");
    TestHttpServer tls;
    QVERIFY(tls.listenTls(issued.certificatePem, issued.keyPem));
    const QString caFile = QDir(root_->path()).filePath(QStringLiteral("ca.pem"));
    QVERIFY(ca.writeCertificate(caFile));
    // Only then does the engine trust the authority's certificate.
    if (trustCa)
        settings_.CaFile = caFile;
    // Every request of one server is sent on to the same path of the other.
    TestHttpServer redirector;
    QVERIFY(redirector.listen());
    // Makes a handler that answers 301 with the same path on the target server.
    const auto movedTo = [](const TestHttpServer& target) {
        return [&target](const RecordedRequest& request) {
            return TestResponse::withStatus(301).withHeader(
                "Location", target.baseUrl().toLatin1() + request.path);
        };
    };
    // The first page on the TLS server, unless a route changes it.
    QString first = tls.baseUrl() + QStringLiteral("/books/book/T00001_00.QVT");
    if (route == u"http to https") {
        redirector.setHandler(movedTo(tls));
        first = redirector.baseUrl() + QStringLiteral("/books/book/T00001_00.QVT");
    } else if (route == u"https to http") {
        tls.setHandler(movedTo(*server_));
    }
    // The TLS server serves the books except when it redirects every request.
    if (route != u"https to http")
        tls.serveFolder(QDir(root_->path()).filePath(QStringLiteral("server")), "/books/");

    const auto engine = makeEngine();
    // A TLS handshake under the sanitizers on a busy machine can outlast the short stall limit.
    engine->setStallTimeout(std::chrono::seconds(10));
    // A start failure is thrown; later ones come as events.
    const QString thrown = startFailure(*engine, first, QStringLiteral("书"));
    waitForEnd();
    if (failure.isEmpty()) {
        QCOMPARE(thrown, QString());
        QCOMPARE(log_->count(dlCompleted), 1);
        for (const QString& name : pageNames(counts))
            QCOMPARE(readAll(bookFolder() + name), pageBody(name));
        // 23 pages, and at least one more request over TLS: the bookinfo.txt fetch.
        QVERIFY(tls.requestCount() > pageNames(counts).size());
        return;
    }
    // The first four characters of the expected resource text are enough to recognize it.
    const QString prefix = Rc::ui(failure).left(4);
    // Each slot that meets the certificate says so; the receiver stops at the first.
    QVERIFY(log_->count(dlError) >= 1);
    QCOMPARE(log_->count(dlCompleted), 0);
    QVERIFY2(engine->FailureReason().contains(prefix), qPrintable(engine->FailureReason()));
    // The window's box says it too, and nothing but the book's record and lock is stored.
    const QString boxes = boxes_->texts().join(QLatin1Char('\n'));
    // With bookinfo.txt in the folder the failure comes from the pages, and no box is required.
    QVERIFY2(boxes.contains(prefix) || infoInBookFolder, qPrintable(boxes));
    // Each page that met the certificate takes its ".tmp" file with it.
    QTRY_VERIFY(entries(bookFolder()).filter(QStringLiteral(".tmp")).isEmpty());
    // Only dot-files and bookinfo.txt remain.
    const QStringList stored = entries(bookFolder());
    for (const QString& name : stored)
        QVERIFY2(name.startsWith(QLatin1Char('.')) || name == u"bookinfo.txt",
                 qPrintable(stored.join(QLatin1Char(' '))));
    QCOMPARE(stored.contains(QStringLiteral("bookinfo.txt")), infoInBookFolder);
    // Not asked again and again: a certificate does not mend itself.
    QVERIFY(engine->FailedRequests() <= settings_.HttpNum);
    // The plain server is never reached.
    QCOMPARE(server_->requestCount(), 0);
}

QTEST_MAIN(TestSingleDownload)
#include "tst_singledownload.moc"
