/*
 * Drives the main window's download queue end to end through ProgramFixture and its test server.
 * Each test seeds a catalogue of books, starts the program, then triggers window actions or posts
 * engine events, and checks the list's cells, the status and info texts, the recorded message
 * boxes and the flags stored in the table. Stalling addresses keep a download running until the
 * test posts its events, while completing addresses let it finish. A new fixture is built in init
 * and freed in cleanup, so no test sees another's program. Some tests run the qvtdl command-line
 * program beside or after the window to see how the two share the list.
 */
#include "app/DownloadListModel.h"
#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "catalogue/CatalogueTable.h"
#include "download/DownloadEvents.h"
#include "download/DownloadQueue.h"
#include "download/TDirectDownloadForm.h"
#include "download/TSingleDownload.h"
#include "platform/CodePage.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/TestFiles.h"
#include "texts/Rc.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/types.h>
#endif

using namespace app_test;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageKind;

namespace {

// Turns UTF-8 literals into a QStringList, so expected texts can be written as plain literals.
QStringList S(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// qvtdl in the program's folder, with its environment.
std::unique_ptr<QProcess> startQvtdl(const ProgramFixture& fx, const QStringList& arguments) {
    // The process is only started: the caller owns it and must wait for it, as qvtdl() and the
    // Unix case do with finishProcess.
    auto process = std::make_unique<QProcess>();
    process->setWorkingDirectory(fx.path(QString()));
    process->start(QStringLiteral(QVTDL_PATH), arguments);
    return process;
}

ProcessRun qvtdl(const ProgramFixture& fx, const QStringList& arguments) {
    // The temporary process lives until finishProcess has returned its status and output.
    return finishProcess(*startQvtdl(fx, arguments));
}

void touch(const QString& path) {
    // Parent folders are made first; a file that cannot be opened stays missing and the test does
    // not fail here.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("x");
}

} // namespace

class TestDownloadQueue : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void listShowsTheQueue();
    void serverWaitShowsInStatusText();
    void nextBookWaitsForOpenDialog();
    void deleteRules_data();
    void deleteRules();
    void deleteKeyTakesEachSelectedEntryByItsRule();
    void addingBooks();
    void directDownload_data();
    void directDownload();
    void directDownloadRefusals();
    void closeDuringDownloadAndReopen();
    void sameTitleBooksGoToFoldersOfTheirOwn();
    void listPassesBetweenWindowAndQvtdl();
    void checkFromTheMenuFindsDamageAndStartRepairsIt();

private:
    // Books with the given states under one book category, in ID order 11, 12, ...; each
    // download runs until told otherwise.
    void startWith(const QList<QByteArray>& states);

    std::unique_ptr<ProgramFixture> fx_;
};

void TestDownloadQueue::init() {
    fx_ = std::make_unique<ProgramFixture>();
    fx_->writeHostFile();
}

void TestDownloadQueue::cleanup() {
    fx_.reset();
}

void TestDownloadQueue::startWith(const QList<QByteArray>& states) {
    QStringList addresses;
    // Each book gets a stalling address of its own, slow0, slow1 and so on, so its server requests
    // can be told apart.
    for (int i = 0; i < states.size(); ++i)
        addresses << fx_->stallingBook(QStringLiteral("slow%1").arg(i));
    fx_->seed(listedBooks(states, addresses));
    fx_->start();
    QCOMPARE(rowCount(fx_->form()), states.size());
}

void TestDownloadQueue::listShowsTheQueue() {
    startWith({Rc::StateList(), Rc::StateList()});
    TMainForm& form = fx_->form();
    const auto icon = [&](int row) {
        return cell(form, row, DownloadListModel::ColTitle, Qt::DecorationRole)
            .value<QIcon>()
            .cacheKey();
    };
    const qint64 waitingIcon = icon(0);
    // A null icon has cache key 0, so a nonzero key proves the waiting row has a picture.
    QVERIFY(waitingIcon != 0);

    // The first book starts within trigger(): its current row and state are checked without
    // waiting.
    form.MyStartDL->trigger();
    QCOMPARE(currentRow(form), 0);
    QCOMPARE(stateOf(form, 0), QStringLiteral("正在下载"));
    QVERIFY(icon(0) != waitingIcon);
    QCOMPARE(infoText(form), QStringLiteral("开始下载《甲书》"));
    // The title's tip is the folder the book goes to: the destination plus the title.
    QCOMPARE(cell(form, 0, DownloadListModel::ColTitle, Qt::ToolTipRole).toString(),
             fx_->destDir() + QStringLiteral("甲书"));
    // The engine's notifications reach the list through the window.
    postProgress(form, 7);
    QCOMPARE(text(form, 0, DownloadListModel::ColDownloaded), QStringLiteral("7"));
    QCOMPARE(infoText(form), QStringLiteral("《甲书》已经完成7页"));
    // Called directly instead of waiting for the timer; the call copies the info text to the
    // status panel.
    form.TimerTimer();
    QCOMPARE(form.StatusPanel1->text(), QStringLiteral("《甲书》已经完成7页"));
    // Completion marks the row done but does not start the next book at once: the chain is
    // pending, and row 1 becomes current only later.
    postState(form, dlCompleted);
    QCOMPARE(stateOf(form, 0), QStringLiteral("下载完成"));
    QVERIFY(chainPending(form));
    QTRY_COMPARE(currentRow(form), 1);
    QVERIFY(fx_->boxes.messages.isEmpty());
}

void TestDownloadQueue::serverWaitShowsInStatusText() {
    startWith({Rc::StateList()});
    TMainForm& form = fx_->form();
    form.MyStartDL->trigger();
    postProgress(form, 7);
    const auto postWait = [&form](quintptr seconds) {
        QCoreApplication::postEvent(&form, new TDownloadEvent(WM_DLWAIT, seconds));
        // Flushing only the form's WM_DLWAIT events delivers the wait before the checks that
        // follow.
        QCoreApplication::sendPostedEvents(&form, WM_DLWAIT);
    };

    // An 8-second wait replaces the status text but not the info text; a wait of 0 clears it and
    // leaves the book running.
    postWait(8);
    QCOMPARE(statusText(form), QStringLiteral("服务器繁忙，8 秒后重试"));
    QCOMPARE(infoText(form), QStringLiteral("《甲书》已经完成7页")); // the progress stays in view
    postWait(0);
    QVERIFY(statusText(form).isEmpty());
    QCOMPARE(stateOf(form, 0), QStringLiteral("正在下载"));

    // A page the server answers without is named, with what the server said; never as busy.
    QCoreApplication::postEvent(
        &form,
        new TDownloadEvent(WM_DLPAGERETRY, 2, QStringLiteral("T00031_00.QVT：服务器回答 404")));
    // A page retry shows the server's reason with the seconds appended, and a retry of 0 clears
    // the text.
    QCoreApplication::sendPostedEvents(&form, WM_DLPAGERETRY);
    QCOMPARE(statusText(form), QStringLiteral("T00031_00.QVT：服务器回答 404，2 秒后重试"));
    QCoreApplication::postEvent(&form, new TDownloadEvent(WM_DLPAGERETRY, 0));
    QCoreApplication::sendPostedEvents(&form, WM_DLPAGERETRY);
    QVERIFY(statusText(form).isEmpty());

    // The wait counts down each second, and goes with the download.
    postWait(3);
    // Up to 3000 ms for the 3-second wait to count down to 2; stopping the download then clears
    // it.
    QTRY_COMPARE_WITH_TIMEOUT(statusText(form), QStringLiteral("服务器繁忙，2 秒后重试"), 3000);
    form.MyStopDL->trigger();
    QTRY_VERIFY(statusText(form).isEmpty());
}

void TestDownloadQueue::nextBookWaitsForOpenDialog() {
    startWith({Rc::StateList(), Rc::StateList()});
    TMainForm& form = fx_->form();
    form.MyStartDL->trigger();
    postState(form, dlCompleted);
    QVERIFY(chainPending(form));

    QTimer* chain = nullptr;
    // The chain is found as the queue's direct child timer that is single-shot, active and set to
    // 500 ms.
    for (QTimer* timer : form.queue().findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        if (timer->isSingleShot() && timer->isActive() && timer->interval() == 500)
            chain = timer;
    QVERIFY(chain);
    bool startedUnderDialog = true;
    // While the options dialog is open, the callback makes the chain timer fire within 1 ms and
    // records whether a download began; none may begin, and the book starts once the dialog has
    // closed.
    fx_->answerNextDialog([&](QDialog&) {
        // The wait ends while the options are open.
        QSignalSpy fired(chain, &QTimer::timeout);
        chain->start(1);
        fired.wait(2000);
        startedUnderDialog = form.downloadRunning();
        return false;
    });
    form.MySetup->trigger();
    QCOMPARE(fx_->dialogsShown, 1);
    QVERIFY(!startedUnderDialog);
    QTRY_COMPARE(stateOf(form, 1), QStringLiteral("正在下载"));
}

void TestDownloadQueue::deleteRules_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("byKey"); // character 16 typed in the list
    QTest::addColumn<int>("answer"); // to a confirmation
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("removed");

    const QString ask = QStringLiteral("《甲书》未完成下载,请您确认是否删除?");
    // A running entry is refused with a warning; an unfinished one asks first and goes only when
    // confirmed; a completed one removed with character 16 goes without asking.
    QTest::newRow("running entry warns")
        << Rc::StateList() << true << false << int(MessageAnswer::Ok)
        << QStringLiteral("请您先停止下载任务，然后再进行删除操作!") << false;
    QTest::newRow("unfinished, cancelled")
        << Rc::StateUncompleted() << false << false << int(MessageAnswer::Cancel) << ask << false;
    QTest::newRow("unfinished, confirmed")
        << Rc::StateUncompleted() << false << false << int(MessageAnswer::Ok) << ask << true;
    QTest::newRow("character 16") << Rc::StateCompleted() << false << true << int(MessageAnswer::Ok)
                                  << QString() << true;
}

void TestDownloadQueue::deleteRules() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, running);
    QFETCH(bool, byKey);
    QFETCH(int, answer);
    QFETCH(QString, message);
    QFETCH(bool, removed);

    startWith({stored, Rc::StateList()});
    TMainForm& form = fx_->form();
    const QString page = fx_->destDir() + QStringLiteral("甲书/T00001_00.QVT");
    // A page file in the book's folder: every row checks that it still exists, so deleting an
    // entry never deletes downloaded pages.
    touch(page);
    if (running)
        form.MyStartDL->trigger();
    selectEntry(form, 0);
    emit form.PopupMenu1->aboutToShow();
    fx_->boxes.answers = {MessageAnswer(answer)};
    if (byKey) {
        QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(form.ListViewDownload, &other);
        // An ordinary letter deletes nothing; only the character 16 itself does.
        QCOMPARE(rowCount(form), 2);
        // Ctrl+P is the start command's shortcut and goes there first; the character alone
        // deletes.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(QChar(16)));
        QApplication::sendEvent(form.ListViewDownload, &key);
    } else {
        form.MyDelete->trigger();
    }

    if (message.isEmpty()) {
        QVERIFY(fx_->boxes.messages.isEmpty());
    } else {
        QCOMPARE(fx_->boxes.messages.size(), 1);
        QCOMPARE(fx_->boxes.messages[0].text, message);
        // Running: a warning with Ok alone; otherwise a confirmation with Ok and Cancel.
        QCOMPARE(fx_->boxes.messages[0].kind,
                 running ? MessageKind::Warning : MessageKind::Confirmation);
        QCOMPARE(fx_->boxes.messages[0].buttons,
                 running ? MessageButtons::Ok : MessageButtons::OkCancel);
    }
    QCOMPARE(column(form, DownloadListModel::ColTitle),
             removed ? S({"乙书"}) : S({"甲书", "乙书"}));
    // A removed entry's book is marked as not listed in the table; a kept one keeps its stored
    // state.
    QCOMPARE(bookFlag(form.table(), 11), removed ? qvt::notListedMarker() : stored);
    QVERIFY(QFile::exists(page));
    // Whatever happens to the entry, a running download keeps running.
    QCOMPARE(form.downloadRunning(), running);
}

void TestDownloadQueue::deleteKeyTakesEachSelectedEntryByItsRule() {
    startWith({Rc::StateCompleted(), Rc::StateUncompleted(), Rc::StateList(), Rc::StateList()});
    TMainForm& form = fx_->form();
    selectEntry(form, 2);
    form.MySigleDL->trigger();
    QCOMPARE(currentRow(form), 2);
    // A menu opened with nothing selected has left the delete command disabled; the key goes by
    // the selection it is pressed on.
    selectEntry(form, -1);
    emit form.PopupMenu1->aboutToShow();
    form.ListViewDownload->selectAll();
    fx_->boxes.answers = {MessageAnswer::Ok};
    QTest::keyClick(form.ListViewDownload, Qt::Key_Delete);

    // Traced with all four selected: the completed row 0 (11) goes silently, the unfinished row 1
    // (12) asks and is confirmed, the running row 2 (13) is refused with the warning, and the
    // waiting row 3 (14) goes silently, leaving the running book alone at row 0.
    QCOMPARE(fx_->boxes.texts(), S({"《乙书》未完成下载,请您确认是否删除?",
                                    "请您先停止下载任务，然后再进行删除操作!"}));
    QCOMPARE(column(form, DownloadListModel::ColTitle), S({"丙书"}));
    QCOMPARE(currentRow(form), 0);
    QCOMPARE(bookFlag(form.table(), 11), qvt::notListedMarker());
    QCOMPARE(bookFlag(form.table(), 14), qvt::notListedMarker());
}

void TestDownloadQueue::addingBooks() {
    const QString address = QStringLiteral("http://x/T00001_00.QVT");
    // The same book listed twice, and another book.
    fx_->seed({SeedRecord::category(1, "书类", 0, "2", "r1"),
               SeedRecord::book(11, "同名", 1, address, qvt::notListedMarker(), "某甲"),
               SeedRecord::book(12, "同名", 1, address, qvt::notListedMarker(), "某乙"),
               SeedRecord::book(13, "别书", 1, QStringLiteral("http://x/2/T00001_00.QVT"),
                                qvt::notListedMarker())});
    // Books 11 and 12 share one address under different authors, which the duplicate check below
    // relies on.
    fx_->start();
    TMainForm& form = fx_->form();
    // The category is the first child of the tree's first top-level item; double-clicking it lists
    // its three books.
    form.TreeView->setCurrentItem(form.TreeView->topLevelItem(0)->child(0));
    form.TreeViewDblClick();
    QCOMPARE(form.ListViewBook->model()->rowCount(), 3);
    QCOMPARE(infoText(form), QStringLiteral("此分类下书籍共3本。"));

    const auto add = [&](int row) {
        form.ListViewBook->setCurrentIndex(form.ListViewBook->model()->index(row, 0));
        form.ListViewBookDblClick();
    };
    // A book added from the book list enters the list waiting, with the book's address.
    add(0);
    QCOMPARE(column(form, DownloadListModel::ColTitle), S({"同名"}));
    QCOMPARE(column(form, DownloadListModel::ColAuthor), S({"某甲"}));
    QCOMPARE(column(form, DownloadListModel::ColPages), S({"3"}));
    QCOMPARE(column(form, DownloadListModel::ColDownloaded), S({"0"}));
    QCOMPARE(column(form, DownloadListModel::ColThreads), S({"2"}));
    QCOMPARE(column(form, DownloadListModel::ColState), S({"列表未下载"}));
    QCOMPARE(column(form, DownloadListModel::ColAddress), QStringList{address});
    // Nothing is written to the table before the window closes.
    QCOMPARE(bookFlag(form.table(), 11), qvt::notListedMarker());

    add(0);
    add(1); // the same book in another record
    // Row 0 again and row 1, the same address in another record, are both refused with the same
    // warning: a book is known by its address, not its record ID.
    QCOMPARE(fx_->boxes.messages.size(), 2);
    for (const ShownMessage& m : fx_->boxes.messages) {
        QCOMPARE(m.kind, MessageKind::Warning);
        QCOMPARE(m.text, QStringLiteral("下载列表中已经包含此书了!"));
    }
    // A book with another address is added after the first.
    add(2);
    QCOMPARE(column(form, DownloadListModel::ColTitle), S({"同名", "别书"}));
}

void TestDownloadQueue::directDownload_data() {
    QTest::addColumn<int>("event"); // WM_DLSTATE wParam; 0: progress 5; -1: stop command
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("stillRunning");

    QTest::newRow("progress") << 0 << QStringLiteral("直接下载：直书已经完成5页") << true;
    QTest::newRow("started") << 1 << QString() << true;
    QTest::newRow("completed") << 2 << QStringLiteral("直接下载：直书：下载完成") << false;
    QTest::newRow("interrupted") << 3 << QStringLiteral("直接下载：直书：下载未完成") << false;
    QTest::newRow("error") << 4 << QStringLiteral("直接下载：直书：下载错误") << false;
    QTest::newRow("stop command") << -1 << QStringLiteral("直接下载：直书：下载未完成") << false;
}

void TestDownloadQueue::directDownload() {
    QFETCH(int, event);
    QFETCH(QString, info);
    QFETCH(bool, stillRunning);

    startWith({Rc::StateList()});
    TMainForm& form = fx_->form();
    const QString address = fx_->stallingBook(QStringLiteral("direct"));
    // The callback fills in the book name and first address and clicks BitBtn1, so the direct
    // download starts when the dialog returns.
    fx_->answerNextDialog([address](QDialog& dialog) {
        auto& form = static_cast<TDirectDownloadForm&>(dialog);
        form.EditBookName->setText(QStringLiteral("直书"));
        form.EditFirstAddress->setText(address);
        form.BitBtn1->click();
        return false;
    });
    form.MyDirectStartDL->trigger();
    QVERIFY(form.directDownloadRunning());
    // Starting a direct download asks the server for bookinfo.txt exactly once.
    QCOMPARE(fx_->server.requestCount("/stall/direct/bookinfo.txt"), 1);

    if (event == 0)
        postProgress(form, 5);
    else if (event > 0)
        postState(form, quintptr(event));
    else
        form.MyStopDL->trigger();
    QCOMPARE(infoText(form), info);
    QCOMPARE(form.directDownloadRunning(), stillRunning);
    // The list is never touched, and the end of a direct download starts nothing.
    QCOMPARE(column(form, DownloadListModel::ColState), S({"列表未下载"}));
    QCOMPARE(column(form, DownloadListModel::ColDownloaded), S({"0"}));
    QVERIFY(!chainPending(form));
    QVERIFY(fx_->boxes.messages.isEmpty());
}

void TestDownloadQueue::directDownloadRefusals() {
    startWith({Rc::StateList()});
    TMainForm& form = fx_->form();
    form.MyDirectStopDL->trigger(); // nothing runs: nothing happens
    QVERIFY(form.infoText().isEmpty());

    // A book already in the list is refused once the dialog has closed.
    const QString listed = text(form, 0, DownloadListModel::ColAddress);
    // The address copied from the list's only entry makes the direct download a duplicate.
    fx_->answerNextDialog([listed](QDialog& dialog) {
        auto& form = static_cast<TDirectDownloadForm&>(dialog);
        form.EditBookName->setText(QStringLiteral("别名"));
        form.EditFirstAddress->setText(listed);
        form.BitBtn1->click();
        return false;
    });
    form.MyDirectStartDL->trigger();
    QCOMPARE(fx_->dialogsShown, 1);
    QCOMPARE(fx_->boxes.messages.size(), 1);
    QCOMPARE(fx_->boxes.messages[0].kind, MessageKind::Warning);
    QCOMPARE(fx_->boxes.messages[0].text, QStringLiteral("下载列表中已经包含此书了!"));
    QVERIFY(!form.downloadRunning());
    // The refusal comes before any request: the server was never asked.
    QCOMPARE(fx_->server.requestCount(), 0);

    // A book of the list that starts while the dialog is open (the chain after a completed
    // book) is not taken over by the direct download.
    fx_->answerNextDialog([&](QDialog& dialog) {
        // Starting the queue from inside the callback leaves row 0 running while the dialog is
        // still open.
        form.MyStartDL->trigger();
        auto& direct = static_cast<TDirectDownloadForm&>(dialog);
        direct.EditBookName->setText(QStringLiteral("直书"));
        direct.EditFirstAddress->setText(QStringLiteral("http://elsewhere/x/T00001_00.QVT"));
        direct.BitBtn1->click();
        return false;
    });
    form.MyDirectStartDL->trigger();
    QCOMPARE(fx_->dialogsShown, 2);
    QCOMPARE(fx_->boxes.messages.size(), 2);
    QCOMPARE(fx_->boxes.messages[1].text,
             QStringLiteral("不能同时进行两个任务的下载，请在一个任务结束时再启动另一个任务!"));
    // The queue keeps its book: row 0 stays current and running after the refusal.
    QCOMPARE(currentRow(form), 0);
    QCOMPARE(stateOf(form, 0), QStringLiteral("正在下载"));
    // Dropping the last refusal leaves the next two messages at indexes 1 and 2 for the loop
    // below.
    fx_->boxes.messages.removeLast();
    form.MyStopDL->trigger();

    // While a queued book runs, neither a direct download nor a single book may start.
    form.MyStartDL->trigger();
    // The direct command is refused before its dialog opens, as dialogsShown stays at 2.
    form.MyDirectStartDL->trigger();
    selectEntry(form, 0);
    form.MySigleDL->trigger();
    QCOMPARE(fx_->dialogsShown, 2);
    QCOMPARE(fx_->boxes.messages.size(), 3);
    // Both refusals during a queued run are information boxes.
    for (int i : {1, 2}) {
        QCOMPARE(fx_->boxes.messages[i].kind, MessageKind::Information);
        QCOMPARE(fx_->boxes.messages[i].text,
                 QStringLiteral("不能同时进行两个任务的下载，请在一个任务结束时再启动另一个任务!"));
    }
}

void TestDownloadQueue::closeDuringDownloadAndReopen() {
    startWith({Rc::StateList(), Rc::StateList(), Rc::StateList()});
    TMainForm& form = fx_->form();
    form.MyStartDL->trigger();
    QCOMPARE(currentRow(form), 0);
    // Deleting the waiting row 2 while row 0 runs removes it without a message.
    selectEntry(form, 2);
    form.MyDelete->trigger();
    const QString folder = fx_->destDir() + QStringLiteral("甲书/");
    // Three files in the running book's folder, differing in prefix, case and suffix; after
    // reopening, the list counts 2 pages.
    touch(folder + QStringLiteral("A00001_00.QVT"));
    touch(folder + QStringLiteral("T00002_00.qvt"));
    touch(folder + QStringLiteral("T00003_00.QVT.tmp"));

    // Closing during a download asks nothing; the running book reopens as unfinished and the
    // deleted entry stays gone.
    form.close();
    QVERIFY(fx_->boxes.messages.isEmpty());
    fx_->stop();
    fx_->start();
    TMainForm& reopened = fx_->form();
    QCOMPARE(column(reopened, DownloadListModel::ColTitle), S({"甲书", "乙书"}));
    QCOMPARE(column(reopened, DownloadListModel::ColState), S({"下载未完成", "列表未下载"}));
    QCOMPARE(column(reopened, DownloadListModel::ColDownloaded), S({"2", "0"}));
    // The reopened window does not resume the download by itself.
    QVERIFY(!reopened.downloadRunning());
}

void TestDownloadQueue::listPassesBetweenWindowAndQvtdl() {
    fx_->seed(
        {SeedRecord::category(1, "书类", 0, "2", "r1"),
         SeedRecord::book(11, "甲书", 1, fx_->completingBook(QStringLiteral("a")), Rc::StateList()),
         SeedRecord::book(12, "乙书", 1, fx_->completingBook(QStringLiteral("b")),
                          qvt::notListedMarker()),
         SeedRecord::book(13, "丙书", 1, fx_->stallingBook(QStringLiteral("c")),
                          qvt::notListedMarker())});
    fx_->start();
    TMainForm& form = fx_->form();

    // While the window runs, qvtdl reads the list but changes nothing.
    ProcessRun run = qvtdl(*fx_, {QStringLiteral("add"), QStringLiteral("12")});
    // While the window holds the list, qvtdl exits with 4 and names the program and its process ID
    // in its error output.
    QCOMPARE(run.status, 4);
    QVERIFY2(run.err.contains(QStringLiteral("is in use by %1 (process %2 ")
                                  .arg(QCoreApplication::applicationName())
                                  .arg(QCoreApplication::applicationPid())),
             qPrintable(run.err));
    // What the window changes reaches the file within seconds.
    selectEntry(form, 0);
    form.MySetNotDL->trigger();
    // The held state set in the window reaches the file while the window stays open, within three
    // autosave delays; list prints ID, state, downloaded and total pages, title and author,
    // separated by tabs.
    QTRY_COMPARE_WITH_TIMEOUT(qvtdl(*fx_, {QStringLiteral("list")}).out,
                              QStringLiteral("11\t不下载\t0/3\t甲书\tauthor\n"),
                              DownloadQueue::AutosaveDelayMs * 3);

    // Closed, the window leaves the list to qvtdl, and shows what it did when it opens again.
    fx_->stop();
    // With the window closed, qvtdl may change the list: release 11, add 12, then run, each
    // exiting with 0.
    for (const QStringList& command : {QStringList{QStringLiteral("release"), QStringLiteral("11")},
                                       QStringList{QStringLiteral("add"), QStringLiteral("12")},
                                       QStringList{QStringLiteral("run")}}) {
        run = qvtdl(*fx_, command);
        QVERIFY2(run.status == 0, qPrintable(command.join(u' ') + u':' + run.err));
    }
    fx_->start();
    // The reopened window shows what qvtdl did: both books completed, with 3 pages downloaded
    // each.
    QCOMPARE(column(fx_->form(), DownloadListModel::ColState), S({"下载完成", "下载完成"}));
    QCOMPARE(column(fx_->form(), DownloadListModel::ColDownloaded), S({"3", "3"}));

#ifdef Q_OS_UNIX
    // A running qvtdl keeps the window from starting; stopped, it leaves the book unfinished.
    fx_->stop();
    QCOMPARE(qvtdl(*fx_, {QStringLiteral("add"), QStringLiteral("13")}).status, 0);
    // qvtdl run is left going in the background; the wait ends once the server has been asked for
    // the stalling book's first page.
    std::unique_ptr<QProcess> running = startQvtdl(*fx_, {QStringLiteral("run")});
    QTRY_VERIFY_WITH_TIMEOUT(fx_->server.requestCount("/stall/c/T00001_00.QVT") > 0, 30000);
    // The window now refuses to start, naming qvtdl and its process ID.
    const QString refusal = fx_->startRefused();
    QVERIFY2(refusal.contains(QStringLiteral("qvtdl（进程 %1，").arg(running->processId())),
             qPrintable(refusal));
    ::kill(pid_t(running->processId()), SIGINT);
    // Interrupted by SIGINT, qvtdl exits with 3 and leaves book 13 unfinished, as the reopened
    // list shows.
    QCOMPARE(finishProcess(*running).status, 3);
    fx_->start();
    QCOMPARE(column(fx_->form(), DownloadListModel::ColState),
             S({"下载完成", "下载完成", "下载未完成"}));
#endif
}

void TestDownloadQueue::sameTitleBooksGoToFoldersOfTheirOwn() {
    fx_->seed({SeedRecord::category(1, "书类", 0, "2", "r1"),
               SeedRecord::book(11, "同名", 1, fx_->completingBook(QStringLiteral("a"), 3),
                                Rc::StateList(), "某甲"),
               SeedRecord::book(12, "同名", 1, fx_->completingBook(QStringLiteral("b"), 2),
                                Rc::StateList(), "某乙")});
    // Both books share one title; the second goes to a folder named by title and author.
    fx_->start();
    TMainForm& form = fx_->form();
    form.MyStartDL->trigger();
    QTRY_COMPARE(stateOf(form, 1), QStringLiteral("下载完成"));

    // The second book is fetched whole, into a folder named after its author, and the list
    // says where each book went.
    QCOMPARE(fx_->server.requestCount("/books/b/T00001_00.QVT"), 1);
    // Both pages of the second book count as downloaded, in its own folder.
    QCOMPARE(text(form, 1, DownloadListModel::ColDownloaded), QStringLiteral("2"));
    QVERIFY(QFile::exists(fx_->destDir() + QStringLiteral("同名 某乙/T00002_00.QVT")));
    const auto folderShown = [&form](int row) {
        return cell(form, row, DownloadListModel::ColTitle, Qt::ToolTipRole).toString();
    };
    QVERIFY(folderShown(0).endsWith(QStringLiteral("同名")));
    QVERIFY(folderShown(1).endsWith(QStringLiteral("同名 某乙")));

    // After a restart the list still finds each book in its own folder.
    fx_->stop();
    fx_->start();
    // After a restart, each book's pages are counted in its own folder: 3 and 2.
    QCOMPARE(column(fx_->form(), DownloadListModel::ColDownloaded), S({"3", "2"}));
}

void TestDownloadQueue::checkFromTheMenuFindsDamageAndStartRepairsIt() {
    fx_->seed({SeedRecord::category(1, "书类", 0, "2", "r1"),
               SeedRecord::book(11, "甲书", 1, fx_->completingBook(QStringLiteral("a"), 4),
                                Rc::StateList())});
    fx_->start();
    TMainForm& form = fx_->form();
    form.MyStartDL->trigger();
    QTRY_COMPARE(stateOf(form, 0), QStringLiteral("下载完成"));
    const QString book = fx_->destDir() + QStringLiteral("甲书/");
    // Page 2 is cut to 3 bytes after the download has completed.
    QVERIFY(QFile::resize(book + QStringLiteral("T00002_00.QVT"), 3));

    // The check command is found by its menu text.
    QAction* verify = nullptr;
    for (QAction* action : form.PopupMenu1->actions()) {
        if (action->text() == QStringLiteral("校验书籍"))
            verify = action;
    }
    QVERIFY(verify);
    const auto checkSelected = [&] {
        selectEntry(form, 0);
        emit form.PopupMenu1->aboutToShow();
        QVERIFY(verify->isEnabled());
        verify->trigger();
    };
    checkSelected();
    // The damaged page makes the book unfinished, and both the title's tip and the status text
    // report one truncated page.
    QTRY_COMPARE(stateOf(form, 0), QStringLiteral("下载未完成"));
    const QString found = QStringLiteral("截断 1 页");
    QVERIFY2(cell(form, 0, DownloadListModel::ColTitle, Qt::ToolTipRole).toString().contains(found),
             qPrintable(cell(form, 0, DownloadListModel::ColTitle, Qt::ToolTipRole).toString()));
    QTRY_VERIFY2(statusText(form).contains(found), qPrintable(statusText(form)));
    // The cut page is kept aside under the .damaged suffix with its 3 remaining bytes.
    QCOMPARE(readAll(book + QStringLiteral("T00002_00.QVT.damaged")), QByteArray("pag"));

    // Starting the queue again fetches the page whole and completes the book.
    form.MyStartDL->trigger();
    QTRY_COMPARE(stateOf(form, 0), QStringLiteral("下载完成"));
    QCOMPARE(readAll(book + QStringLiteral("T00002_00.QVT")), QByteArray("page 2"));
    checkSelected();
    // A second check finds all 4 pages sound and leaves the book completed.
    QTRY_VERIFY2(statusText(form).contains(QStringLiteral("校验完整：4 页无误")),
                 qPrintable(statusText(form)));
    QCOMPARE(stateOf(form, 0), QStringLiteral("下载完成"));
}

int main(int argc, char** argv) {
    // Set before QApplication is built, so the whole application runs under this code page
    // setting.
    qputenv("QVT_CODEPAGE", "936");
    QApplication app(argc, argv);
    TestDownloadQueue test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_downloadqueue.moc"
