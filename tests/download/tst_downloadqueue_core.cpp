/*
 * Tests DownloadQueue, the list of books to fetch, against a real TSingleDownload engine, a
 * CatalogueTable file and a local TestHttpServer. Each test gets a fresh QueueFixture in its own
 * temporary folder. The engine posts its notifications to EngineEvents, which hands them to the
 * queue. postState and postProgress inject such notifications directly, so states can change
 * without a transfer. FakeUi answers the queue's questions about open dialogs and removal. Tests
 * seed the table, refill the queue, then start, stop, remove, add and check books, comparing
 * states, signals, server requests and flags written back.
 */
#include "catalogue/CatalogueTable.h"
#include "download/BookChecks.h"
#include "download/BookFolderLock.h"
#include "download/DownloadEvents.h"
#include "download/DownloadQueue.h"
#include "download/PageFiles.h"
#include "download/QueueProgress.h"
#include "download/QueueUi.h"
#include "download/TSingleDownload.h"
#include "platform/CodePage.h"
#include "settings/Settings.h"
#include "tests/support/CatalogueSeed.h"
#include "tests/support/FakeRetryClock.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/ServedBooks.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "texts/Rc.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageKind;

namespace {

// Converts a byte text kept by the queue or Rc into a QString through the platform code page, so
// states and captions can be compared with literals written in the source.
QString u(const QByteArray& bytes) {
    return platform::toUnicode(bytes);
}

// Builds a QStringList from UTF-8 literals, so expected lists of states can be written as they
// read.
QStringList S(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// Stands in for the window's side of the queue: modalDialogOpen answers dialogOpen and counts how
// often it is asked, and confirmRemoval records each question and answers confirm.
class FakeUi final : public QueueUi {
public:
    bool modalDialogOpen() const override {
        // Counted so a test can see that a waiting chain asks again each time its wait ends; the
        // counter is mutable because the method is const.
        ++dialogChecks;
        return dialogOpen;
    }
    bool confirmRemoval(const QByteArray& question) override {
        questions << u(question);
        return confirm;
    }

    bool dialogOpen = false;
    mutable int dialogChecks = 0;
    bool confirm = true;
    QStringList questions;
};

// Hands the engine's notifications to the queue, as the window does.
class EngineEvents final : public QObject {
public:
    // Null until the fixture sets it; events arriving before that go straight to QObject::event.
    DownloadQueue* queue = nullptr;

protected:
    bool event(QEvent* event) override {
        // The queue gets each event first; anything it does not take is passed on to QObject, so
        // timers and other Qt events still work.
        return (queue && queue->takeEngineEvent(event)) || QObject::event(event);
    }
};

// The queue over a catalogue file, the real engine and a local server, in a folder of its own.
struct QueueFixture {
    // Points the download folder into the temporary folder, sets two transfer threads and two
    // reconnects, has the server serve the files under server at /books/, and opens the catalogue
    // file.
    QueueFixture() {
        // Ends in a separator because tests append book folder names straight onto DestDIR.
        settings.DestDIR =
            QDir::toNativeSeparators(dir.filePath(QStringLiteral("books"))) + QDir::separator();
        // This is the thread count the tests expect every entry to show.
        settings.HttpNum = 2;
        settings.ReconnectNum = 2;
        QDir().mkpath(settings.DestDIR);
        server.listen();
        server.serveFolder(dir.filePath(QStringLiteral("server")), "/books/");
        table.Open();
        // Linked in the constructor body, once the queue exists; until then events reach only
        // QObject::event.
        events.queue = &queue;
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    // Members are built in this order: dir before the table whose path uses it, events before the
    // engine that posts to it, and the table, engine and ui before the queue that is given them.
    QTemporaryDir dir;
    TestHttpServer server;
    Settings settings;
    CatalogueTable table{dir.filePath(QStringLiteral("qvtinfo.cds"))};
    EngineEvents events;
    TSingleDownload engine{settings, &events, nullptr};
    FakeUi ui;
    // The byte-text conversion handed to the queue here returns its input unchanged.
    DownloadQueue queue{table, engine, settings, [](const QByteArray& text) { return text; }, &ui};
    // Declared last, so it is built after the queue and destroyed first.
    MessageRecorder boxes;
};

} // namespace

class TestDownloadQueueCore : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void refillRestoresTheList();
    void pageFilesAreCounted_data();
    void pageFilesAreCounted();
    void refillLooksForFoldersInTheBackground();
    void startPicksFirstWaiting_data();
    void startPicksFirstWaiting();
    void engineEvents_data();
    void engineEvents();
    void interruptedSingleBookStillHoldsTheChain();
    void completedBookStartsTheNext_data();
    void completedBookStartsTheNext();
    void nextBookWaitsForOpenDialog();
    void stopLeavesEntryUnfinished();
    void removeRules_data();
    void removeRules();
    void removeAllDone();
    void addingBooks();
    void directDownloadChecksTheAddress();
    void stopWhileBookInfoIsFetched_data();
    void stopWhileBookInfoIsFetched();
    void failedStartMarksOnlyThatEntry();
    void goingOnAfterFailuresTriesEachBookOnce_data();
    void goingOnAfterFailuresTriesEachBookOnce();
    void runningBookHasSpeedAndEndsWithItsReason();
    void autosaveWritesStatesToFile();
    void backgroundSaveReportsAFailure();
    void checkFindsDamageAndStartRepairsIt();
    void downloadOfABookBeingCheckedStopsTheCheck();

private:
    // Books with the given states under one book category, in ID order 11, 12, ...; each
    // download runs until told otherwise. The list is refilled from them.
    void startWith(const QList<QByteArray>& states);
    QString stateOf(int row) const { return u(fx_->queue.entry(row).state); }
    QStringList states() const;
    void postState(quintptr state);
    void postProgress(quintptr pages);

    // Recreated by init and torn down by cleanup, so no server, folder or table carries over from
    // one test to the next.
    std::unique_ptr<QueueFixture> fx_;
};

void TestDownloadQueueCore::init() {
    fx_ = std::make_unique<QueueFixture>();
}

void TestDownloadQueueCore::cleanup() {
    fx_.reset();
}

// Each book is served at /stall/slowN/ by serveStallingBook, with N its row; later tests override
// that path to change one book's answers. The refill must list every seeded book.
void TestDownloadQueueCore::startWith(const QList<QByteArray>& states) {
    QStringList addresses;
    for (int i = 0; i < states.size(); ++i)
        addresses << serveStallingBook(fx_->server, QStringLiteral("slow%1").arg(i));
    seedTable(fx_->table, listedBooks(states, addresses));
    fx_->queue.refill();
    QCOMPARE(fx_->queue.count(), states.size());
}

QStringList TestDownloadQueueCore::states() const {
    QStringList list;
    for (int row = 0; row < fx_->queue.count(); ++row)
        list << stateOf(row);
    return list;
}

// Posting and then sending only this receiver's pending events of this type delivers the
// notification at once, by the same path as one from the engine, without running the rest of the
// event loop.
void TestDownloadQueueCore::postState(quintptr state) {
    QCoreApplication::postEvent(&fx_->events, new TDownloadEvent(WM_DLSTATE, state));
    QCoreApplication::sendPostedEvents(&fx_->events, WM_DLSTATE);
}

void TestDownloadQueueCore::postProgress(quintptr pages) {
    QCoreApplication::postEvent(&fx_->events, new TDownloadEvent(WM_DLPROGRESS, pages));
    QCoreApplication::sendPostedEvents(&fx_->events, WM_DLPROGRESS);
}

// Seeds four listed books in falling ID order plus one marked as not listed, and a folder for the
// fourth book holding a mix of page and other files.
void TestDownloadQueueCore::refillRestoresTheList() {
    // Added in another order once; the list comes back in ID order with the stored states.
    const QByteArray stored[] = {Rc::StateCompleted(), Rc::StateNotDL(), Rc::StateDownloading(),
                                 Rc::StateUncompleted()};
    QList<SeedRecord> records = {SeedRecord::category(1, "书类", 0, "2", "r1")};
    // Inserted from ID 14 down to 11, so the list's ID order cannot come from insertion order.
    for (int i = 3; i >= 0; --i)
        records << SeedRecord::book(11 + i, ListedTitles[i], 1,
                                    QStringLiteral("http://x/T00001_00.QVT"), stored[i]);
    records << SeedRecord::book(20, "不在表", 1, QStringLiteral("http://x/T00001_00.QVT"),
                                qvt::notListedMarker());
    seedTable(fx_->table, records);
    const QString folder = fx_->settings.DestDIR + QStringLiteral("丁书/");
    QDir().mkpath(folder);
    // Only the two names ending in .QVT, in either case, count as pages, so the fourth book shows
    // 2.
    for (const char* name : {"A00001_00.QVT", "T00002_00.qvt", "T00003_00.QVT.tmp", "x.txt"})
        QVERIFY(writeFile(folder + QLatin1String(name), "x"));

    fx_->queue.refill();
    QCOMPARE(fx_->queue.count(), 4);
    QCOMPARE(states(), S({"下载完成", "不下载", "正在下载", "下载未完成"}));
    // Folders are looked for and counted in the background; this waits for that before the counts
    // are read.
    fx_->queue.waitForPageCounts();
    // Nothing runs after a start: a book stored as downloading shows as waiting.
    const EntryImage images[] = {EntryImage::Completed, EntryImage::Held, EntryImage::Waiting,
                                 EntryImage::Waiting};
    for (int row = 0; row < 4; ++row) {
        const QueueEntry& entry = fx_->queue.entry(row);
        QCOMPARE(entry.id, 11 + row);
        QCOMPARE(entry.image, images[row]);
        QCOMPARE(entry.threads, 2u);
        // Only the fourth book has a folder; the others find no pages.
        QCOMPARE(entry.downloadedPages, row == 3 ? 2u : 0u);
    }
    // A refill starts nothing: no entry is current and no download runs.
    QCOMPARE(fx_->queue.currentRow(), -1);
    QVERIFY(!fx_->queue.downloadRunning());
}

void TestDownloadQueueCore::startPicksFirstWaiting_data() {
    QTest::addColumn<QList<QByteArray>>("states");
    QTest::addColumn<int>("picked"); // -1: none, the all-done box

    const QByteArray waiting = Rc::StateList(), held = Rc::StateNotDL(),
                     done = Rc::StateCompleted(), unfinished = Rc::StateUncompleted(),
                     failed = Rc::StateError(), running = Rc::StateDownloading();
    // With nothing waiting, a failed entry is taken: done, held and failed picks row 2.
    QTest::newRow("done, held, failed") << QList<QByteArray>{done, held, failed} << 2;
    QTest::newRow("done, held") << QList<QByteArray>{done, held} << -1;
    QTest::newRow("empty list") << QList<QByteArray>{} << -1;
    // An entry stored as downloading is not taken, so the unfinished one after it is picked ahead
    // of the waiting one.
    QTest::newRow("stored running is passed over")
        << QList<QByteArray>{running, unfinished, waiting} << 1;
    QTest::newRow("unknown state is passed over")
        << QList<QByteArray>{QByteArray("odd"), waiting} << 1;
    QTest::newRow("first waiting") << QList<QByteArray>{waiting, failed} << 0;
}

void TestDownloadQueueCore::startPicksFirstWaiting() {
    QFETCH(QList<QByteArray>, states);
    QFETCH(int, picked);
    startWith(states);
    DownloadQueue& queue = fx_->queue;
    QSignalSpy allDone(&queue, &DownloadQueue::allCompleted);
    QSignalSpy started(&queue, &DownloadQueue::bookStarted);

    queue.start();
    if (picked < 0) {
        // Nothing to take: one information box, allCompleted once, and nothing runs.
        QCOMPARE(fx_->boxes.messages.size(), 1);
        QCOMPARE(fx_->boxes.messages[0].kind, MessageKind::Information);
        QCOMPARE(fx_->boxes.messages[0].text, QStringLiteral("祝贺您，下载任务全部完成了!"));
        QVERIFY(!queue.downloadRunning());
        QCOMPARE(allDone.count(), 1);
        return;
    }
    QVERIFY(fx_->boxes.messages.isEmpty());
    QCOMPARE(queue.currentRow(), picked);
    QCOMPARE(started.count(), 1);
    QCOMPARE(started[0][0].toInt(), picked);
    QCOMPARE(stateOf(picked), QStringLiteral("正在下载"));
    QCOMPARE(queue.entry(picked).image, EntryImage::Downloading);
    // DestDIR already ends in a separator, so the title is appended directly.
    QCOMPARE(queue.entry(picked).folder,
             fx_->settings.DestDIR + QString::fromUtf8(ListedTitles[picked]));
    QCOMPARE(u(queue.infoText()),
             QStringLiteral("开始下载《%1》").arg(QString::fromUtf8(ListedTitles[picked])));
    // When start returns, the book's information file has already been requested, once.
    QCOMPARE(fx_->server.requestCount("/stall/slow" + QByteArray::number(picked) + "/bookinfo.txt"),
             1);
    for (int i = 0; i < states.size(); ++i)
        if (i != picked)
            QCOMPARE(stateOf(i), u(states[i]));

    // Running: a second start does nothing.
    fx_->server.clearRequests();
    // The requests were cleared first, so a count of zero shows this start sent nothing.
    queue.start();
    QCOMPARE(queue.currentRow(), picked);
    QCOMPARE(fx_->server.requestCount(), 0);
}

void TestDownloadQueueCore::engineEvents_data() {
    QTest::addColumn<bool>("single"); // started by "下载所选书籍" rather than "开始下载"
    QTest::addColumn<int>("event");   // WM_DLSTATE wParam; 0: WM_DLPROGRESS 7
    QTest::addColumn<QString>("state"); // of the first entry afterwards
    QTest::addColumn<EntryImage>("image");
    QTest::addColumn<bool>("stillCurrent");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("chain"); // the next book follows after the wait

    const EntryImage running = EntryImage::Downloading, waiting = EntryImage::Waiting,
                     done = EntryImage::Completed;
    // Event codes follow the row names: 1 started, 2 completed, 3 interrupted, 4 error, and 9 is
    // the unknown state.
    QTest::newRow("started") << false << 1 << QStringLiteral("正在下载") << running << true
                             << QStringLiteral("《甲书》正在下载...") << false;
    QTest::newRow("progress") << false << 0 << QStringLiteral("正在下载") << running << true
                              << QStringLiteral("《甲书》已经完成7页") << false;
    // Only the completion of a book started with start() sets the chain going; interruption and
    // error leave the list halted.
    QTest::newRow("completed") << false << 2 << QStringLiteral("下载完成") << done << false
                               << QStringLiteral("《甲书》下载完成！") << true;
    QTest::newRow("interrupted") << false << 3 << QStringLiteral("下载未完成") << waiting << false
                                 << QStringLiteral("《甲书》下载中断!!") << false;
    QTest::newRow("error") << false << 4 << QStringLiteral("下载错误") << waiting << false
                           << QStringLiteral("《甲书》下载错误!!!!") << false;
    // The engine's own dlStarted has come in by then.
    QTest::newRow("unknown state") << false << 9 << QStringLiteral("正在下载") << running << true
                                   << QStringLiteral("《甲书》正在下载...") << false;
    // A book started with startSingle ends without starting the next, even when it completes.
    QTest::newRow("single, started") << true << 1 << QStringLiteral("正在下载") << running << true
                                     << QStringLiteral("《甲书》正在下载...") << false;
    QTest::newRow("single, completed") << true << 2 << QStringLiteral("下载完成") << done << false
                                       << QStringLiteral("《甲书》下载完成！") << false;
    QTest::newRow("single, error") << true << 4 << QStringLiteral("下载错误") << waiting << false
                                   << QStringLiteral("《甲书》下载错误!!!!") << false;
}

void TestDownloadQueueCore::engineEvents() {
    QFETCH(bool, single);
    QFETCH(int, event);
    QFETCH(QString, state);
    QFETCH(EntryImage, image);
    QFETCH(bool, stillCurrent);
    QFETCH(QString, info);
    QFETCH(bool, chain);

    // Both books are waiting and served as stalling books, so no transfer ends by itself.
    startWith({Rc::StateList(), Rc::StateList()});
    DownloadQueue& queue = fx_->queue;
    // Before anything runs, notifications are ignored.
    postState(dlCompleted);
    postProgress(3);
    QCOMPARE(states(), S({"列表未下载", "列表未下载"}));
    QVERIFY(queue.infoText().isEmpty());

    if (single) {
        // startSingle changes nothing shown until dlStarted arrives, so for the other events the
        // test sends dlStarted first to have the entry running.
        queue.startSingle(0);
        // The entry shows nothing new until the engine says it started.
        QCOMPARE(stateOf(0), QStringLiteral("列表未下载"));
        QVERIFY(queue.infoText().isEmpty());
        if (event != 1)
            postState(dlStarted);
    } else {
        queue.start();
    }
    QCOMPARE(queue.currentRow(), 0);

    // Attached after the start, so only the end caused by this event is counted.
    QSignalSpy ended(&queue, &DownloadQueue::bookEnded);
    if (event == 0)
        postProgress(7);
    else
        postState(quintptr(event));
    QCOMPARE(stateOf(0), state);
    QCOMPARE(queue.entry(0).image, image);
    QCOMPARE(queue.currentRow() == 0, stillCurrent);
    QCOMPARE(ended.count(), stillCurrent ? 0 : 1);
    QCOMPARE(u(queue.infoText()), info);
    // Only a progress notification sets downloadedPages, to the count it carries; the page total
    // stays the catalogue's 3 either way.
    QCOMPARE(queue.entry(0).downloadedPages, event == 0 ? 7u : 0u);
    QCOMPARE(u(queue.entry(0).pages), QStringLiteral("3"));
    // After a completion, the next book starts only when the chain's wait ends, so the test polls
    // for it.
    QCOMPARE(queue.chainPending(), chain);
    if (chain) {
        QTRY_COMPARE(stateOf(1), QStringLiteral("正在下载"));
        QCOMPARE(queue.currentRow(), 1);
    } else {
        QCOMPARE(stateOf(1), QStringLiteral("列表未下载"));
    }
    QVERIFY(fx_->boxes.messages.isEmpty());
}

// When a single-book download is interrupted, the next completion does not chain. That completion
// clears the mark, and the one after it chains again.
void TestDownloadQueueCore::interruptedSingleBookStillHoldsTheChain() {
    startWith({Rc::StateList(), Rc::StateList()});
    DownloadQueue& queue = fx_->queue;
    queue.startSingle(0);
    postState(dlInterrupted);
    QCOMPARE(stateOf(0), QStringLiteral("下载未完成"));

    // The next completion, though started by "开始下载", does not go on; it clears the flag.
    queue.start();
    // The interrupted entry counts as waiting again, so start takes row 0 once more.
    QCOMPARE(queue.currentRow(), 0);
    postState(dlCompleted);
    QVERIFY(!queue.chainPending());
    queue.start();
    QCOMPARE(queue.currentRow(), 1);
    postState(dlCompleted);
    QVERIFY(queue.chainPending());
}

// Counting rules: a name ending in .qvt in any case counts, hidden names included, and so does a
// folder with that ending. Names that merely contain qvt do not.
void TestDownloadQueueCore::pageFilesAreCounted_data() {
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<quint32>("pages");
    QTest::newRow("none") << QStringList() << QStringList() << 0u;
    QTest::newRow("any letter case, hidden too")
        << S({"T00001_00.QVT", "t00002_00.qvt", "A.Qvt", ".qvt"}) << QStringList() << 4u;
    QTest::newRow("other names") << S({"T00001_00.QVT.tmp", "qvt", "T00001_00.QV", "bookinfo.txt",
                                       "x.qvtx"})
                                 << QStringList() << 0u;
    QTest::newRow("whatever its kind") << S({"a.qvt"}) << S({"sub.QVT"}) << 2u;
}

// One scan of the folder, no list of names: the same count as the names matched one by one.
void TestDownloadQueueCore::pageFilesAreCounted() {
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(quint32, pages);
    const QString folder = fx_->path(QStringLiteral("书"));
    QVERIFY(QDir().mkpath(folder));
    for (const QString& name : files)
        QVERIFY(writeFile(folder + QLatin1Char('/') + name, "x"));
    for (const QString& name : folders)
        QVERIFY(QDir(folder).mkdir(name));
    QCOMPARE(countPageFiles(folder), pages);
    // A folder that does not exist counts zero pages instead of failing.
    QCOMPARE(countPageFiles(fx_->path(QStringLiteral("missing"))), 0u);
}

// The list shows at once; each book's folder is looked for and its pages counted off the
// caller's thread, and a book started before its look has answered is looked for as it starts.
void TestDownloadQueueCore::refillLooksForFoldersInTheBackground() {
    const QString running = serveStallingBook(fx_->server, QStringLiteral("a"));
    QList<SeedRecord> records = {SeedRecord::category(1, "书类", 0, "2", "r1")};
    records << SeedRecord::book(11, "甲书", 1, running, Rc::StateUncompleted());
    records << SeedRecord::book(12, "乙书", 1, QStringLiteral("http://x/b/T00001_00.QVT"),
                                Rc::StateUncompleted(), "某乙");
    seedTable(fx_->table, records);
    // 乙书's title folder holds another book: its pages are in the folder named with its author.
    const QString dest = fx_->settings.DestDIR;
    QVERIFY(QDir().mkpath(dest + QStringLiteral("乙书")));
    // The marker file here holds an address other than the book's, so the title folder is not
    // taken as this book's folder.
    QVERIFY(writeFile(dest + QStringLiteral("乙书/.qvtbook"), "http://x/other/T00001_00.QVT"));
    QVERIFY(QDir().mkpath(dest + QStringLiteral("乙书 某乙")));
    // Zero-padded to five digits: page 1 gives T00001_00.QVT, the same form as the catalogue
    // addresses.
    for (int page = 1; page <= 3; ++page)
        QVERIFY(writeFile(
            dest + QStringLiteral("乙书 某乙/T%1_00.QVT").arg(page, 5, 10, QLatin1Char('0')), "x"));

    fx_->queue.refill();
    QCOMPARE(states(), S({"下载未完成", "下载未完成"}));
    for (int row = 0; row < 2; ++row) {
        // Right after the refill no look has answered: both entries are pending and show no
        // percentage, and the totals report counting.
        QVERIFY(fx_->queue.entry(row).folderPending);
        QVERIFY(!queueprogress::percentDone(fx_->queue.entry(row)));
    }
    QVERIFY(queueprogress::totalsOf(fx_->queue).counting);

    // Started before its look answers, as "开始下载" right after the start would.
    fx_->queue.start();
    QCOMPARE(fx_->queue.currentRow(), 0);
    // Starting the book looked for its folder on the spot, so the entry no longer waits for the
    // background answer.
    QVERIFY(!fx_->queue.entry(0).folderPending);
    QCOMPARE(QDir::cleanPath(fx_->queue.entry(0).folder),
             QDir(dest).absoluteFilePath(QStringLiteral("甲书")));

    // The background looks finish on their own; the running book stays current throughout.
    QTRY_VERIFY(!queueprogress::totalsOf(fx_->queue).counting);
    QCOMPARE(QDir::cleanPath(fx_->queue.entry(1).folder),
             QDir(dest).absoluteFilePath(QStringLiteral("乙书 某乙")));
    QCOMPARE(fx_->queue.entry(1).downloadedPages, 3u);
    QCOMPARE(fx_->queue.currentRow(), 0);
    fx_->queue.stop();

    // Waiting shows the counts at once; a look of the refill before is dropped.
    fx_->queue.refill();
    // The first refill's looks are replaced by the second's; waitForPageCounts then returns with
    // the second set answered.
    fx_->queue.refill();
    fx_->queue.waitForPageCounts();
    // The first book's count must agree with a direct count of whatever folder it was given.
    QCOMPARE(fx_->queue.entry(0).downloadedPages, countPageFiles(fx_->queue.entry(0).folder));
    QCOMPARE(fx_->queue.entry(1).downloadedPages, 3u);
    QVERIFY(!queueprogress::totalsOf(fx_->queue).counting);
}

void TestDownloadQueueCore::completedBookStartsTheNext_data() {
    QTest::addColumn<QByteArray>("secondState");
    QTest::newRow("failed entry is taken again") << Rc::StateError();
    QTest::newRow("completed entry set back to waiting") << Rc::StateCompleted();
}

void TestDownloadQueueCore::completedBookStartsTheNext() {
    QFETCH(QByteArray, secondState);
    // A real book whose pages all arrive, then the entries the chain chooses from.
    seedTable(
        fx_->table,
        {SeedRecord::category(1, "书类", 0, "2", "r1"),
         SeedRecord::book(11, "甲书", 1,
                          serveCompletingBook(fx_->server, fx_->path(QStringLiteral("server")),
                                              QStringLiteral("a"), 3),
                          Rc::StateList()),
         SeedRecord::book(12, "乙书", 1, serveStallingBook(fx_->server, QStringLiteral("b")),
                          secondState),
         SeedRecord::book(13, "丙书", 1, serveStallingBook(fx_->server, QStringLiteral("c")),
                          Rc::StateList())});
    DownloadQueue& queue = fx_->queue;
    queue.refill();
    if (secondState == Rc::StateCompleted()) {
        // release sets a completed entry back to waiting; it returns false for a running one.
        QVERIFY(queue.release(1));
        QCOMPARE(stateOf(1), QStringLiteral("列表未下载"));
    }

    queue.start();
    // The first book really downloads its three pages, so it turns completed only once the files
    // are written.
    QTRY_COMPARE(stateOf(0), QStringLiteral("下载完成"));
    QCOMPARE(queue.entry(0).downloadedPages, 3u);
    QVERIFY(QFile::exists(fx_->settings.DestDIR + QStringLiteral("甲书/T00003_00.QVT")));
    // The chain then starts row 1, whether failed or released, while row 2 keeps waiting.
    QTRY_COMPARE(stateOf(1), QStringLiteral("正在下载"));
    QCOMPARE(queue.currentRow(), 1);
    QCOMPARE(stateOf(2), QStringLiteral("列表未下载"));
    QVERIFY(fx_->boxes.messages.isEmpty());
}

// While FakeUi reports an open modal dialog, the chain neither starts the next book nor gives up;
// it waits again, and the next book starts once the dialog is reported closed.
void TestDownloadQueueCore::nextBookWaitsForOpenDialog() {
    startWith({Rc::StateList(), Rc::StateList()});
    DownloadQueue& queue = fx_->queue;
    fx_->ui.dialogOpen = true;
    queue.start();
    postState(dlCompleted);
    QVERIFY(queue.chainPending());

    // The wait ends twice while the dialog is open, and each time it waits again.
    QTRY_VERIFY(fx_->ui.dialogChecks >= 2);
    // Still waiting: the completed book has ended and the next has not started.
    QVERIFY(!queue.downloadRunning());
    QVERIFY(queue.chainPending());
    fx_->ui.dialogOpen = false;
    QTRY_COMPARE(stateOf(1), QStringLiteral("正在下载"));
    QCOMPARE(queue.currentRow(), 1);
}

void TestDownloadQueueCore::stopLeavesEntryUnfinished() {
    startWith({Rc::StateList(), Rc::StateList()});
    DownloadQueue& queue = fx_->queue;
    queue.stop(); // nothing runs: nothing happens
    QCOMPARE(states(), S({"列表未下载", "列表未下载"}));

    queue.start();
    // The running entry cannot be held back or re-queued.
    QVERIFY(!queue.hold(0));
    QVERIFY(!queue.release(0));
    QCOMPARE(stateOf(0), QStringLiteral("正在下载"));
    QSignalSpy ended(&queue, &DownloadQueue::bookEnded);
    queue.stop();
    // Stopping marks the running book unfinished, shows it as waiting, emits bookEnded once and
    // leaves no chain pending.
    QCOMPARE(stateOf(0), QStringLiteral("下载未完成"));
    QCOMPARE(queue.entry(0).image, EntryImage::Waiting);
    QCOMPARE(u(queue.infoText()), QStringLiteral("《甲书》下载未完成!!"));
    QCOMPARE(ended.count(), 1);
    QVERIFY(!queue.downloadRunning());
    QVERIFY(!queue.chainPending());
    QCOMPARE(stateOf(1), QStringLiteral("列表未下载"));
    // A late notification of the stopped book changes nothing.
    postState(dlError);
    QCOMPARE(stateOf(0), QStringLiteral("下载未完成"));

    // The stopped book is the first one taken again.
    queue.start();
    QCOMPARE(queue.currentRow(), 0);
}

// Gives the expected result of remove(0) for each stored state, with or without a download running
// and with a yes or no answer. Only unfinished books are asked about.
void TestDownloadQueueCore::removeRules_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("confirm"); // the answer to the question
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<DownloadQueue::RemoveResult>("result");

    using R = DownloadQueue::RemoveResult;
    // With a download running, the removal is refused with a warning box before any question,
    // whatever the answer would be.
    QTest::newRow("running entry warns")
        << Rc::StateList() << true << true
        << QStringLiteral("请您先停止下载任务，然后再进行删除操作!") << false << R::Running;
    QTest::newRow("unfinished, cancelled")
        << Rc::StateUncompleted() << false << false << QString() << true << R::NotConfirmed;
    QTest::newRow("unfinished, confirmed")
        << Rc::StateUncompleted() << false << true << QString() << true << R::Removed;
    QTest::newRow("completed goes at once")
        << Rc::StateCompleted() << false << false << QString() << false << R::Removed;
    QTest::newRow("held back goes at once")
        << Rc::StateNotDL() << false << false << QString() << false << R::Removed;
    // An entry stored as downloading while nothing runs is kept, with no box and no question.
    QTest::newRow("shown as downloading stays")
        << Rc::StateDownloading() << false << true << QString() << false << R::Downloading;
}

void TestDownloadQueueCore::removeRules() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, running);
    QFETCH(bool, confirm);
    QFETCH(QString, warning);
    QFETCH(bool, asked);
    QFETCH(DownloadQueue::RemoveResult, result);

    // A second book lets the test see which one remains after a removal.
    startWith({stored, Rc::StateList()});
    DownloadQueue& queue = fx_->queue;
    // A page file in the first book's folder, checked afterwards to show that removing a book
    // leaves what it downloaded.
    const QString page = fx_->settings.DestDIR + QStringLiteral("甲书/T00001_00.QVT");
    QDir().mkpath(QFileInfo(page).path());
    QVERIFY(writeFile(page, "x"));
    if (running)
        queue.start();
    fx_->ui.confirm = confirm;

    QCOMPARE(queue.remove(0), result);
    const bool removed = result == DownloadQueue::RemoveResult::Removed;
    QCOMPARE(fx_->boxes.texts(), warning.isEmpty() ? QStringList() : QStringList{warning});
    if (!warning.isEmpty())
        QCOMPARE(fx_->boxes.messages[0].kind, MessageKind::Warning);
    QCOMPARE(fx_->ui.questions,
             asked ? QStringList{QStringLiteral("《甲书》未完成下载,请您确认是否删除?")}
                   : QStringList());
    QCOMPARE(queue.count(), removed ? 1 : 2);
    QCOMPARE(u(queue.entry(removed ? 0 : 1).caption), QStringLiteral("乙书"));
    // A removed book is marked as not listed in the table at once; a kept one keeps its stored
    // state.
    QCOMPARE(bookFlag(fx_->table, 11), removed ? qvt::notListedMarker() : stored);
    QVERIFY(QFile::exists(page));
    QCOMPARE(queue.downloadRunning(), running);
}

// Three completed books and one waiting, with the record of the second deleted from the table
// before the removal.
void TestDownloadQueueCore::removeAllDone() {
    startWith({Rc::StateCompleted(), Rc::StateCompleted(), Rc::StateList(), Rc::StateCompleted()});
    DownloadQueue& queue = fx_->queue;
    // A record that is gone (its category was refreshed) stays in the list with one error box.
    fx_->table.setFilter("ID=12");
    fx_->table.setFiltered(true);
    fx_->table.Delete();

    // Completed entries with a record go and are marked not listed; the one without a record
    // stays, with one error box for the whole call.
    queue.removeAllDone();
    QCOMPARE(queue.count(), 2);
    QCOMPARE(u(queue.entry(0).caption), QStringLiteral("乙书"));
    QCOMPARE(u(queue.entry(1).caption), QStringLiteral("丙书"));
    QCOMPARE(fx_->boxes.messages.size(), 1);
    QCOMPARE(fx_->boxes.messages[0].kind, MessageKind::Error);
    QCOMPARE(fx_->boxes.messages[0].text, QStringLiteral("数据库发生错误，退出"));
    QCOMPARE(bookFlag(fx_->table, 11), qvt::notListedMarker());
    QCOMPARE(bookFlag(fx_->table, 14), qvt::notListedMarker());
    QCOMPARE(bookFlag(fx_->table, 13), Rc::StateList());
}

// Three books: two share a title but have different addresses and authors, and a third has another
// title but the first one's address.
void TestDownloadQueueCore::addingBooks() {
    const QString address = QStringLiteral("http://x/a/T00001_00.QVT");
    const QString otherEdition = QStringLiteral("http://x/b/T00001_00.QVT");
    seedTable(fx_->table,
              {SeedRecord::category(1, "书类", 0, "2", "r1"),
               SeedRecord::book(11, "同名", 1, address, qvt::notListedMarker(), "某甲"),
               SeedRecord::book(12, "同名", 1, otherEdition, qvt::notListedMarker(), "某乙"),
               SeedRecord::book(13, "别名", 1, address, qvt::notListedMarker())});
    DownloadQueue& queue = fx_->queue;
    using R = DownloadQueue::AddResult;

    // The entry takes its caption, author, page count and address from the record, shows the
    // fixture's two threads and starts waiting.
    QCOMPARE(queue.addBook(11), R::Added);
    const QueueEntry& entry = queue.entry(0);
    QCOMPARE(u(entry.caption), QStringLiteral("同名"));
    QCOMPARE(u(entry.author), QStringLiteral("某甲"));
    QCOMPARE(u(entry.pages), QStringLiteral("3"));
    QCOMPARE(entry.downloadedPages, 0u);
    QCOMPARE(entry.threads, 2u);
    QCOMPARE(u(entry.state), QStringLiteral("列表未下载"));
    QCOMPARE(entry.image, EntryImage::Waiting);
    // The address is kept as Latin-1 bytes.
    QCOMPARE(QString::fromLatin1(entry.address), address);
    // Nothing is written to the table before the list is saved.
    QCOMPARE(bookFlag(fx_->table, 11), qvt::notListedMarker());

    // The same book again, also under another title, is refused; another edition of the same
    // title is not.
    QCOMPARE(queue.addBook(11), R::AlreadyListed);
    // The address decides what counts as the same book: ID 13's title differs, but its address
    // matches ID 11's.
    QCOMPARE(queue.addBook(13), R::AlreadyListed);
    QCOMPARE(fx_->boxes.messages.size(), 2);
    for (const MessageRecorder::Message& m : fx_->boxes.messages) {
        QCOMPARE(m.kind, MessageKind::Warning);
        QCOMPARE(m.text, QStringLiteral("下载列表中已经包含此书了!"));
    }
    // ID 12 has the same title as ID 11 but another address, so it is added.
    QCOMPARE(queue.addBook(12), R::Added);
    // A missing ID and a category record are refused by result alone, with no box.
    QCOMPARE(queue.addBook(99), R::NoRecord);
    QCOMPARE(queue.addBook(1), R::NotABook);
    QCOMPARE(queue.count(), 2);
    QCOMPARE(u(queue.entry(1).author), QStringLiteral("某乙"));
    QCOMPARE(fx_->boxes.messages.size(), 2);

    // A page count that is empty or no number does not keep a book out; it shows as it stands.
    for (const QByteArray& pages : {QByteArray(), QByteArray("abc")}) {
        // IDs 20 and 23, from the page text's length, with addresses that differ from each other
        // and from the rest.
        SeedRecord book = SeedRecord::book(
            20 + int(pages.size()), "无页数", 1,
            QStringLiteral("http://x/p%1/T00001_00.QVT").arg(pages.size()), qvt::notListedMarker());
        seedTable(fx_->table, {book});
        fx_->table.setFilter("ID=" + QByteArray::number(book.id));
        fx_->table.setFiltered(true);
        // The page count field Data3 is overwritten with the empty or non-numeric text.
        fx_->table.Edit();
        fx_->table.SetField(CatalogueField::Data3, pages);
        fx_->table.Post();
        QCOMPARE(queue.addBook(book.id), R::Added);
        QCOMPARE(queue.entry(queue.count() - 1).pages, pages);
        QCOMPARE(queue.entry(queue.count() - 1).state, Rc::StateList());
    }
    // Neither addition raised a box: still only the two duplicate warnings.
    QCOMPARE(fx_->boxes.messages.size(), 2);
}

// startDirect refuses an address already in the list, whatever title goes with it, without any
// request to the server.
void TestDownloadQueueCore::directDownloadChecksTheAddress() {
    startWith({Rc::StateList()});
    DownloadQueue& queue = fx_->queue;
    // A listed book under another title is refused.
    queue.startDirect(QString::fromLatin1(queue.entry(0).address), QStringLiteral("别名"));
    QCOMPARE(fx_->boxes.texts(), QStringList{QStringLiteral("下载列表中已经包含此书了!")});
    QVERIFY(!queue.downloadRunning());
    QCOMPARE(fx_->server.requestCount(), 0);

    // Another book under a listed title is not.
    queue.startDirect(serveStallingBook(fx_->server, QStringLiteral("direct")),
                      QStringLiteral("甲书"));
    QVERIFY(queue.directDownloadRunning());
    QCOMPARE(fx_->server.requestCount("/stall/direct/bookinfo.txt"), 1);
    // No new box: the only one is the refusal above.
    QCOMPARE(fx_->boxes.messages.size(), 1);
}

void TestDownloadQueueCore::stopWhileBookInfoIsFetched_data() {
    QTest::addColumn<bool>("shutdown"); // the program ends rather than the book being stopped
    QTest::newRow("stop") << false;
    QTest::newRow("shutdown") << true;
}

// The server answers the information request 200 ms late. The handler stops or shuts down the
// queue as soon as that request arrives, which is while start() is still waiting for the answer.
void TestDownloadQueueCore::stopWhileBookInfoIsFetched() {
    QFETCH(bool, shutdown);
    startWith({Rc::StateList(), Rc::StateList()});
    DownloadQueue& queue = fx_->queue;
    // The information arrives late, after the book has been stopped.
    TestResponse slowInfo = TestResponse::ok(bookInfoOf(3));
    slowInfo.delayMs = 200;
    fx_->server.setResponse("/stall/slow0/bookinfo.txt", slowInfo);
    // Pages are served so that any transfer the engine began would show up in the request counts.
    for (const char* page : {"T00001_00.QVT", "T00002_00.QVT", "T00003_00.QVT"})
        fx_->server.setResponse("/stall/slow0/" + QByteArray(page), TestResponse::ok("page"));
    // The queue is the context object, so the connection is dropped when the queue is destroyed.
    QObject::connect(&fx_->server, &TestHttpServer::requestReceived, &queue,
                     [&](const QByteArray& path) {
                         if (!path.endsWith("bookinfo.txt"))
                             return;
                         if (shutdown)
                             queue.shutdown();
                         else
                             queue.stop();
                     });
    QSignalSpy started(&queue, &DownloadQueue::bookStarted);
    // When start() returns, the stop has already taken effect: the checks below do not wait.
    queue.start();

    QCOMPARE(stateOf(0), QStringLiteral("下载未完成"));
    QVERIFY(!queue.downloadRunning());
    QCOMPARE(started.count(), 0);
    // The engine was stopped again once the information had come in: it runs no transfer, and
    // no notification of the stopped book moves another entry.
    QCOMPARE(fx_->engine.DownloadStatus(), QStringLiteral("下载中断"));
    // Delivers any notification still queued, so a stray one from the stopped book would show by
    // now.
    QCoreApplication::processEvents();
    QCOMPARE(fx_->server.requestCount("/stall/slow0/T00001_00.QVT"), 0);
    QCOMPARE(states(), S({"下载未完成", "列表未下载"}));
    QVERIFY(!queue.chainPending());
}

// The first book's information request gets a 404, so its start fails.
void TestDownloadQueueCore::failedStartMarksOnlyThatEntry() {
    startWith({Rc::StateList(), Rc::StateList()});
    DownloadQueue& queue = fx_->queue;
    fx_->server.setResponse("/stall/slow0/bookinfo.txt", TestResponse::withStatus(404));
    // The failure leaves the command, after the engine's own boxes.
    QVERIFY_THROWS_EXCEPTION(std::exception, queue.start());
    QVERIFY(!fx_->boxes.messages.isEmpty());
    for (const MessageRecorder::Message& m : fx_->boxes.messages)
        QCOMPARE(m.kind, MessageKind::Error);
    // The entry is marked failed and the list halts instead of moving on.
    QTRY_COMPARE(stateOf(0), QStringLiteral("下载错误"));
    QVERIFY(!queue.downloadRunning());
    QCOMPARE(u(queue.infoText()), QStringLiteral("《甲书》下载错误!!!!"));

    // The list halts there; the next start takes the next waiting book before the failed one.
    QVERIFY(!queue.chainPending());
    queue.start();
    QCOMPARE(queue.currentRow(), 1);
    queue.stop();
    // Holding row 1 leaves only the failed row to take.
    QVERIFY(queue.hold(1));
    // With nothing else waiting, the failed book is taken again; its failure stays its own.
    QVERIFY_THROWS_EXCEPTION(std::exception, queue.start());
    QTRY_VERIFY(!queue.downloadRunning());
    QCOMPARE(states(), S({"下载错误", "不下载"}));
    QVERIFY(!queue.chainPending());
}

void TestDownloadQueueCore::goingOnAfterFailuresTriesEachBookOnce_data() {
    QTest::addColumn<bool>("goOn");
    QTest::newRow("the command line goes on") << true;
    QTest::newRow("the window halts") << false;
}

// Four books. The first cannot start, and the second is stored as failed but complete on the
// server. The third loses its last page partway through its transfer, and the fourth is unfinished
// but complete on the server.
void TestDownloadQueueCore::goingOnAfterFailuresTriesEachBookOnce() {
    QFETCH(bool, goOn);
    const QString root = fx_->path(QStringLiteral("server"));
    const QString broken = serveStallingBook(fx_->server, QStringLiteral("broken"));
    fx_->server.setResponse("/stall/broken/bookinfo.txt", TestResponse::withStatus(404));
    // Its last page is missing: it fails while its transfer runs.
    const QString short_ = serveCompletingBook(fx_->server, root, QStringLiteral("short"), 3);
    // Removing page 3 from the served folder makes that page fail once the transfer reaches it.
    QVERIFY(QFile::remove(root + QStringLiteral("/short/") + pageName(3)));
    // No reconnects, so the missing page fails at its first try.
    fx_->settings.ReconnectNum = 0;
    seedTable(fx_->table,
              {SeedRecord::category(1, "书类", 0, "2", "r1"),
               SeedRecord::book(11, "甲书", 1, broken, Rc::StateList()),
               SeedRecord::book(12, "乙书", 1,
                                serveCompletingBook(fx_->server, root, QStringLiteral("b"), 2),
                                Rc::StateError()),
               SeedRecord::book(13, "丙书", 1, short_, Rc::StateList()),
               SeedRecord::book(14, "丁书", 1,
                                serveCompletingBook(fx_->server, root, QStringLiteral("d"), 2),
                                Rc::StateUncompleted())});
    DownloadQueue& queue = fx_->queue;
    queue.setGoOnAfterFailure(goOn);
    queue.refill();
    QSignalSpy tried(&queue, &DownloadQueue::allTried);
    QSignalSpy allDone(&queue, &DownloadQueue::allCompleted);

    // The first book's failed start throws out of start() in both modes.
    QVERIFY_THROWS_EXCEPTION(std::exception, queue.start());
    if (!goOn) {
        QTRY_COMPARE(stateOf(0), QStringLiteral("下载错误"));
        // Waits twice the chain's delay, long enough for a chained start, to show that nothing
        // follows when the list halts.
        QTest::qWait(2 * DownloadQueue::ChainDelayMs);
        QVERIFY(!queue.downloadRunning());
        QCOMPARE(states(), S({"下载错误", "下载错误", "列表未下载", "下载未完成"}));
        return;
    }
    // Each waiting book once, in the list's order; the failed ones still wait, for the next run.
    QTRY_COMPARE_WITH_TIMEOUT(tried.count(), 1, 20000);
    QCOMPARE(states(), S({"下载错误", "下载完成", "下载错误", "下载完成"}));
    QCOMPARE(allDone.count(), 0);
    QVERIFY(!queue.downloadRunning());
    QVERIFY(queue.entry(2).reason.contains(pageName(3)));
    // The broken book was asked for once only, so no book is tried twice in one run.
    QCOMPARE(fx_->server.requestCount("/stall/broken/bookinfo.txt"), 1);
    for (const MessageRecorder::Message& m : fx_->boxes.messages)
        QVERIFY(m.text != QStringLiteral("祝贺您，下载任务全部完成了!"));
}

// The queue's clock and the engine's retry timer are both replaced by fakes, and every page of the
// second book answers 503.
void TestDownloadQueueCore::runningBookHasSpeedAndEndsWithItsReason() {
    startWith({Rc::StateList(), Rc::StateList()});
    DownloadQueue& queue = fx_->queue;
    qint64 now = 0;
    // The queue reads the time through this function; the test moves now by hand.
    queue.setClock([&now] { return now; });
    FakeRetryClock retries(0.001);
    fx_->engine.setRetryTimer(retries.makeTimer());
    // Every page of the second book answers 503, so its download fails once its retries run out.
    for (const char* page : {"T00001_00.QVT", "T00002_00.QVT", "T00003_00.QVT"})
        fx_->server.setResponse(QByteArray("/stall/slow1/") + page, TestResponse::withStatus(503));

    queue.start();
    // Known as soon as start returns.
    QCOMPARE(queue.entry(0).bookPages, 3u); // from the book's bookinfo.txt
    QVERIFY(!queue.speed());
    // There is no speed before a second progress sample; one more page after 1000 ms gives 1.0
    // page per second.
    now = 1000;
    postProgress(1);
    now = 2000;
    postProgress(2);
    QVERIFY(queue.speed());
    QCOMPARE(queue.speed()->pagesPerSecond, 1.0);
    // Stopping drops the speed and records the stop as the entry's reason.
    queue.stop();
    QVERIFY(!queue.speed());
    QCOMPARE(queue.entry(0).reason, QStringLiteral("您停止了下载"));

    // The second book's pages fail beyond the budget: the engine says which and why.
    queue.startSingle(1);
    QTRY_COMPARE(stateOf(1), QStringLiteral("下载错误"));
    const QString reason = queue.entry(1).reason;
    QVERIFY2(reason.startsWith(QStringLiteral("页面 T0000")) &&
                 reason.contains(QStringLiteral("服务器回答 503")),
             qPrintable(reason));
    // A new start forgets why the last one ended.
    queue.startSingle(1);
    // Starting the entry again clears the reason left by its previous end.
    QVERIFY(queue.entry(1).reason.isEmpty());
    queue.stop();
    fx_->engine.setRetryTimer(nullptr); // before the clock goes
}

// Autosave writes the entries' states into the catalogue file after AutosaveDelayMs. The table in
// memory stays as it was until saveEntryStates.
void TestDownloadQueueCore::autosaveWritesStatesToFile() {
    startWith({Rc::StateList(), Rc::StateList(), Rc::StateCompleted()});
    DownloadQueue& queue = fx_->queue;
    queue.start();
    QVERIFY(queue.hold(1));

    const QString file = fx_->path(QStringLiteral("qvtinfo.cds"));
    // Opens a second table on the file, so the values come from disk and not from the fixture's
    // table.
    const auto fileStates = [&] {
        CatalogueTable saved(file);
        saved.Open();
        QList<QByteArray> flags;
        for (qint32 id : {11, 12, 13}) {
            saved.setFilter("ID=" + QByteArray::number(id));
            saved.setFiltered(true);
            flags << saved.AsString(CatalogueField::BookFlag);
        }
        return flags;
    };
    QTRY_COMPARE_WITH_TIMEOUT(
        fileStates(),
        (QList<QByteArray>{Rc::StateUncompleted(), Rc::StateNotDL(), Rc::StateCompleted()}),
        DownloadQueue::AutosaveDelayMs * 3);
    // The table in memory keeps its own values until the states are saved into it.
    QCOMPARE(bookFlag(fx_->table, 11), Rc::StateList());
    QCOMPARE(bookFlag(fx_->table, 12), Rc::StateList());
    QVERIFY(queue.downloadRunning());

    // A later change reaches the file too.
    QCOMPARE(queue.remove(2), DownloadQueue::RemoveResult::Removed);
    QTRY_COMPARE_WITH_TIMEOUT(fileStates().last(), qvt::notListedMarker(),
                              DownloadQueue::AutosaveDelayMs * 3);

    // The end of a run: the running book is kept as unfinished.
    queue.shutdown();
    // After shutdown, the entries' states are written into the table in memory: the running book
    // as unfinished, the held one as held.
    queue.saveEntryStates();
    QCOMPARE(bookFlag(fx_->table, 11), Rc::StateUncompleted());
    QCOMPARE(bookFlag(fx_->table, 12), Rc::StateNotDL());
}

// A failed background save is reported through saveFailed with the file's path, and the table
// keeps its unsaved changes.
void TestDownloadQueueCore::backgroundSaveReportsAFailure() {
    startWith({Rc::StateList(), Rc::StateList()});
    DownloadQueue& queue = fx_->queue;
    // Saves once so the file on disk matches the table before it is touched.
    queue.saveCatalogueNow();
    // Another program wrote the file since.
    const QString file = fx_->path(QStringLiteral("qvtinfo.cds"));
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadWrite));
    // Only the modification time changes; the content stays as saved, and that is enough for both
    // saves below to fail.
    QVERIFY(written.setFileTime(QDateTime::currentDateTime().addDays(-1),
                                QFileDevice::FileModificationTime));
    written.close();

    QSignalSpy failed(&queue, &DownloadQueue::saveFailed);
    // Holding a book gives the table something unsaved.
    QVERIFY(queue.hold(1));
    queue.saveCatalogueInBackground();
    // A second one asked for meanwhile follows it, and fails as well.
    queue.saveCatalogueInBackground();
    // Both requests end in saveFailed; the message names the file.
    QTRY_COMPARE(failed.size(), 2);
    QVERIFY2(failed.first().first().toString().contains(file),
             qPrintable(failed.first().first().toString()));
    QVERIFY(fx_->table.HasUnsavedChanges());
}

// BookChecks verifies a downloaded book's pages, and a clean book passes. A page cut short is
// reported and renamed with .damaged, and the book goes back to unfinished so the next start
// fetches the page again. A folder held by a BookFolderLock cannot be checked.
void TestDownloadQueueCore::checkFindsDamageAndStartRepairsIt() {
    seedTable(fx_->table, {SeedRecord::category(1, "书类", 0, "2", "r1"),
                           SeedRecord::book(11, "甲书", 1,
                                            serveCompletingBook(fx_->server,
                                                                fx_->path(QStringLiteral("server")),
                                                                QStringLiteral("a"), 4),
                                            Rc::StateList())});
    DownloadQueue& queue = fx_->queue;
    queue.refill();
    BookChecks checks(queue);
    // canCheck is false for a book with nothing downloaded, and also for one already being
    // checked.
    QVERIFY(!checks.canCheck(0)); // nothing downloaded yet
    queue.start();
    QTRY_COMPARE(stateOf(0), QStringLiteral("下载完成"));

    const QString book = queue.entry(0).folder + QDir::separator();
    QSignalSpy ended(&checks, &BookChecks::ended);
    // ended carries the report as its second argument; here it says all 4 pages are whole.
    QVERIFY(checks.start(0));
    QVERIFY(!checks.canCheck(0)); // one check of a book at a time
    QVERIFY(ended.wait());
    QVERIFY2(ended.last().at(1).toString().contains(QStringLiteral("校验完整：4 页无误")),
             qPrintable(ended.last().at(1).toString()));
    QCOMPARE(stateOf(0), QStringLiteral("下载完成"));

    // A page cut short: the check runs off this thread, showing its progress in the row.
    QVERIFY(QFile::resize(book + pageName(2), 3));
    // Served page 2 holds page 2, so cutting it to 3 bytes leaves pag.
    QVERIFY(checks.start(0));
    // The row shows the check's progress from 0 while it runs, and nothing once it has ended.
    QCOMPARE(queue.entry(0).checkPercent, std::optional<int>(0));
    QVERIFY(ended.wait());
    QCOMPARE(queue.entry(0).checkPercent, std::nullopt);
    QVERIFY2(queue.entry(0).checkResult.contains(QStringLiteral("截断 1 页")),
             qPrintable(queue.entry(0).checkResult));
    QCOMPARE(stateOf(0), QStringLiteral("下载未完成"));
    // The damaged page is kept beside the book under a .damaged name, with the 3 bytes it had
    // left.
    QCOMPARE(readAll(book + pageName(2) + QStringLiteral(".damaged")), QByteArray("pag"));

    // "开始下载" fetches the page again and the book is whole.
    queue.start();
    QTRY_COMPARE(stateOf(0), QStringLiteral("下载完成"));
    QCOMPARE(readAll(book + pageName(2)), QByteArray("page 2"));
    QVERIFY(checks.start(0));
    QVERIFY(ended.wait());
    QVERIFY(ended.last().at(1).toString().contains(QStringLiteral("校验完整")));

    // Never while another program downloads into the folder.
    const BookFolderLock held(queue.entry(0).folder);
    // With another lock on the folder, the check still starts but ends unable to check, and the
    // book's state does not change.
    QVERIFY(checks.start(0));
    QVERIFY(ended.wait());
    QVERIFY(ended.last().at(1).toString().contains(QStringLiteral("无法校验")));
    QCOMPARE(stateOf(0), QStringLiteral("下载完成"));
}

// A download started while its book is being checked ends the check within start(), with a report
// saying why. It then repairs what the check found.
void TestDownloadQueueCore::downloadOfABookBeingCheckedStopsTheCheck() {
    // Pages enough that the check still reads them when the download starts.
    const int pages = 600;
    seedTable(fx_->table, {SeedRecord::category(1, "书类", 0, "2", "r1"),
                           SeedRecord::book(11, "甲书", 1,
                                            serveCompletingBook(fx_->server,
                                                                fx_->path(QStringLiteral("server")),
                                                                QStringLiteral("a"), pages),
                                            Rc::StateList())});
    DownloadQueue& queue = fx_->queue;
    queue.refill();
    BookChecks checks(queue);
    queue.start();
    // Six hundred real pages take a while, hence the long timeout.
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(0), QStringLiteral("下载完成"), 30000);
    const QString book = queue.entry(0).folder + QDir::separator();
    QSignalSpy ended(&checks, &BookChecks::ended);
    QVERIFY(QFile::resize(book + pageName(2), 3));
    QVERIFY(checks.start(0));
    QVERIFY(ended.wait());
    QCOMPARE(stateOf(0), QStringLiteral("下载未完成"));

    // On a loaded machine the check may end before the download asks for the folder: it then
    // reports what it found and the download repairs that; damage the book again and retry.
    const QString stopped = QStringLiteral("校验已停止：书籍开始下载");
    QString message;
    // Up to five tries. Each try after the first waits for the repair, then damages page 2 again
    // and checks it to get the book back to unfinished.
    for (int attempt = 0; attempt < 5 && !message.contains(stopped); ++attempt) {
        if (attempt > 0) {
            QTRY_COMPARE_WITH_TIMEOUT(stateOf(0), QStringLiteral("下载完成"), 30000);
            QVERIFY(QFile::resize(book + pageName(2), 3));
            QVERIFY(checks.start(0));
            QVERIFY(ended.wait());
            QCOMPARE(stateOf(0), QStringLiteral("下载未完成"));
        }
        QVERIFY(checks.start(0));
        // The check holds the folder from here on.
        QDeadlineTimer deadline(5000);
        // The lock file appears once the check holds the folder; the test yields until then, or
        // for 5 s at most.
        while (!QFileInfo::exists(book + BookFolderLock::FileName) && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        const qsizetype endedBefore = ended.size();
        queue.start();
        // start() ended the check before returning: exactly one more ended signal.
        QCOMPARE(ended.size(), endedBefore + 1);
        message = ended.last().at(1).toString();
    }
    QVERIFY2(message.contains(stopped), qPrintable(message));
    QCOMPARE(queue.entry(0).checkPercent, std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(0), QStringLiteral("下载完成"), 30000);
    QCOMPARE(readAll(book + pageName(2)), QByteArray("page 2"));
    // The stopped check reports nothing more.
    const qsizetype endedNow = ended.size();
    QTest::qWait(50);
    QCOMPARE(ended.size(), endedNow);
}

// A main of its own, so that QVT_CODEPAGE is set before the application object is created.
int main(int argc, char** argv) {
    qputenv("QVT_CODEPAGE", "936");
    QCoreApplication app(argc, argv);
    TestDownloadQueueCore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_downloadqueue_core.moc"
