#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "catalogue/CatalogueTable.h"
#include "download/DownloadEvents.h"
#include "download/TDirectDownloadForm.h"
#include "download/TSingleDownload.h"
#include "platform/CodePage.h"
#include "tests/app/ProgramFixture.h"
#include "texts/Rc.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

using namespace app_test;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageKind;

namespace {

QStringList S(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// Titles of the seeded books, by position.
const char* const Titles[] = {"甲书", "乙书", "丙书", "丁书"};

void touch(const QString& path) {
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

    void startPicksFirstWaiting_data();
    void startPicksFirstWaiting();
    void engineEvents_data();
    void engineEvents();
    void interruptedSingleBookStillHoldsTheChain();
    void serverWaitShowsInStatusText();
    void completedBookStartsTheNext_data();
    void completedBookStartsTheNext();
    void nextBookWaitsForOpenDialog();
    void stopLeavesEntryUnfinished();
    void deleteRules_data();
    void deleteRules();
    void deleteAllDone();
    void addingBooks();
    void directDownload_data();
    void directDownload();
    void directDownloadRefusals();
    void closeDuringDownloadAndReopen();
    void stopWhileBookInfoIsFetched_data();
    void stopWhileBookInfoIsFetched();
    void failedStartMarksOnlyThatEntry();
    void autosaveWritesStatesToFile();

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
    QList<SeedRecord> records = {SeedRecord::category(1, "书类", 0, "2", "r1")};
    for (int i = 0; i < states.size(); ++i)
        records << SeedRecord::book(11 + i, Titles[i], 1,
                                    fx_->stallingBook(QStringLiteral("slow%1").arg(i)), states[i]);
    fx_->seed(records);
    fx_->start();
    QCOMPARE(fx_->form().ListViewDownload->topLevelItemCount(), states.size());
}

void TestDownloadQueue::startPicksFirstWaiting_data() {
    QTest::addColumn<QList<QByteArray>>("states");
    QTest::addColumn<int>("picked"); // -1: none, the all-done box

    const QByteArray waiting = Rc::StateList(), held = Rc::StateNotDL(),
                     done = Rc::StateCompleted(), unfinished = Rc::StateUncompleted(),
                     failed = Rc::StateError(), running = Rc::StateDownloading();
    QTest::newRow("done, held, failed") << QList<QByteArray>{done, held, failed} << 2;
    QTest::newRow("done, held") << QList<QByteArray>{done, held} << -1;
    QTest::newRow("stored running is passed over")
        << QList<QByteArray>{running, unfinished, waiting} << 1;
    QTest::newRow("unknown state is passed over")
        << QList<QByteArray>{QByteArray("odd"), waiting} << 1;
    QTest::newRow("first waiting") << QList<QByteArray>{waiting, failed} << 0;
}

void TestDownloadQueue::startPicksFirstWaiting() {
    QFETCH(QList<QByteArray>, states);
    QFETCH(int, picked);
    startWith(states);
    TMainForm& form = fx_->form();
    QCOMPARE(stateOf(form, 0), platform::toUnicode(states[0]));

    form.MyStartDL->trigger();
    if (picked < 0) {
        QCOMPARE(fx_->boxes.messages.size(), 1);
        QCOMPARE(fx_->boxes.messages[0].kind, MessageKind::Information);
        QCOMPARE(fx_->boxes.messages[0].text, QStringLiteral("祝贺您，下载任务全部完成了!"));
        QVERIFY(!form.downloadRunning());
        return;
    }
    QVERIFY(fx_->boxes.messages.isEmpty());
    QCOMPARE(form.currentEntry(), entry(form, picked));
    QCOMPARE(stateOf(form, picked), QStringLiteral("正在下载"));
    QCOMPARE(infoText(form),
             QStringLiteral("开始下载《%1》").arg(QString::fromUtf8(Titles[picked])));
    QCOMPARE(fx_->server.requestCount("/stall/slow" + QByteArray::number(picked) + "/bookinfo.txt"),
             1);
    for (int i = 0; i < states.size(); ++i)
        if (i != picked)
            QCOMPARE(stateOf(form, i), platform::toUnicode(states[i]));

    // Running: a second start does nothing.
    fx_->server.clearRequests();
    form.MyStartDL->trigger();
    QCOMPARE(form.currentEntry(), entry(form, picked));
    QCOMPARE(fx_->server.requestCount("/stall/slow" + QByteArray::number(picked) + "/bookinfo.txt"),
             0);
}

void TestDownloadQueue::engineEvents_data() {
    QTest::addColumn<bool>("single"); // started by "下载所选书籍" rather than "开始下载"
    QTest::addColumn<int>("event");   // WM_DLSTATE wParam; 0: WM_DLPROGRESS 7
    QTest::addColumn<QString>("state"); // of the first entry afterwards
    QTest::addColumn<bool>("stillCurrent");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("chain"); // the next book follows after the wait

    QTest::newRow("started") << false << 1 << QStringLiteral("正在下载") << true
                             << QStringLiteral("《甲书》正在下载...") << false;
    QTest::newRow("progress") << false << 0 << QStringLiteral("正在下载") << true
                              << QStringLiteral("《甲书》已经完成7页") << false;
    QTest::newRow("completed") << false << 2 << QStringLiteral("下载完成") << false
                               << QStringLiteral("《甲书》下载完成！") << true;
    QTest::newRow("interrupted") << false << 3 << QStringLiteral("下载未完成") << false
                                 << QStringLiteral("《甲书》下载中断!!") << false;
    QTest::newRow("error") << false << 4 << QStringLiteral("下载错误") << false
                           << QStringLiteral("《甲书》下载错误!!!!") << false;
    // The engine's own dlStarted has come in by then.
    QTest::newRow("unknown state") << false << 9 << QStringLiteral("正在下载") << true
                                   << QStringLiteral("《甲书》正在下载...") << false;
    QTest::newRow("single, started") << true << 1 << QStringLiteral("正在下载") << true
                                     << QStringLiteral("《甲书》正在下载...") << false;
    QTest::newRow("single, completed") << true << 2 << QStringLiteral("下载完成") << false
                                       << QStringLiteral("《甲书》下载完成！") << false;
    QTest::newRow("single, error") << true << 4 << QStringLiteral("下载错误") << false
                                   << QStringLiteral("《甲书》下载错误!!!!") << false;
}

void TestDownloadQueue::engineEvents() {
    QFETCH(bool, single);
    QFETCH(int, event);
    QFETCH(QString, state);
    QFETCH(bool, stillCurrent);
    QFETCH(QString, info);
    QFETCH(bool, chain);

    startWith({Rc::StateList(), Rc::StateList()});
    TMainForm& form = fx_->form();
    // Before anything runs, notifications are ignored.
    postState(form, dlCompleted);
    postProgress(form, 3);
    QCOMPARE(column(form, TMainForm::ColState), S({"列表未下载", "列表未下载"}));
    QVERIFY(form.infoText().isEmpty());

    if (single) {
        selectEntry(form, 0);
        form.MySigleDL->trigger();
        // The entry shows nothing new until the engine says it started.
        QCOMPARE(stateOf(form, 0), QStringLiteral("列表未下载"));
        QVERIFY(form.infoText().isEmpty());
        if (event != 1)
            postState(form, dlStarted);
    } else {
        form.MyStartDL->trigger();
    }
    QCOMPARE(form.currentEntry(), entry(form, 0));

    if (event == 0)
        postProgress(form, 7);
    else
        postState(form, quintptr(event));
    QCOMPARE(stateOf(form, 0), state);
    QCOMPARE(form.currentEntry() == entry(form, 0), stillCurrent);
    QCOMPARE(infoText(form), info);
    QCOMPARE(entry(form, 0)->text(TMainForm::ColDownloaded),
             event == 0 ? QStringLiteral("7") : QStringLiteral("0"));
    QCOMPARE(entry(form, 0)->text(TMainForm::ColPages), QStringLiteral("3"));
    QCOMPARE(chainPending(form), chain);
    if (chain) {
        QTRY_COMPARE(stateOf(form, 1), QStringLiteral("正在下载"));
        QCOMPARE(form.currentEntry(), entry(form, 1));
    } else {
        QCOMPARE(stateOf(form, 1), QStringLiteral("列表未下载"));
    }
    QVERIFY(fx_->boxes.messages.isEmpty());
}

void TestDownloadQueue::interruptedSingleBookStillHoldsTheChain() {
    startWith({Rc::StateList(), Rc::StateList()});
    TMainForm& form = fx_->form();
    selectEntry(form, 0);
    form.MySigleDL->trigger();
    postState(form, dlInterrupted);
    QCOMPARE(stateOf(form, 0), QStringLiteral("下载未完成"));

    // The next completion, though started by "开始下载", does not go on; it clears the flag.
    form.MyStartDL->trigger();
    QCOMPARE(form.currentEntry(), entry(form, 0));
    postState(form, dlCompleted);
    QVERIFY(!chainPending(form));
    form.MyStartDL->trigger();
    QCOMPARE(form.currentEntry(), entry(form, 1));
    postState(form, dlCompleted);
    QVERIFY(chainPending(form));
}

void TestDownloadQueue::serverWaitShowsInStatusText() {
    startWith({Rc::StateList()});
    TMainForm& form = fx_->form();
    form.MyStartDL->trigger();
    postProgress(form, 7);
    const auto postWait = [&form](quintptr seconds) {
        QCoreApplication::postEvent(&form, new TDownloadEvent(WM_DLWAIT, seconds));
        QCoreApplication::sendPostedEvents(&form, WM_DLWAIT);
    };

    postWait(8);
    QCOMPARE(statusText(form), QStringLiteral("服务器繁忙，8 秒后重试"));
    QCOMPARE(infoText(form), QStringLiteral("《甲书》已经完成7页")); // the progress stays in view
    postWait(0);
    QVERIFY(statusText(form).isEmpty());
    QCOMPARE(stateOf(form, 0), QStringLiteral("正在下载"));
}

void TestDownloadQueue::completedBookStartsTheNext_data() {
    QTest::addColumn<QByteArray>("secondState");
    QTest::newRow("failed entry is taken again") << Rc::StateError();
    QTest::newRow("completed entry set back to waiting") << Rc::StateCompleted();
}

void TestDownloadQueue::completedBookStartsTheNext() {
    QFETCH(QByteArray, secondState);
    // A real book whose pages all arrive, then the entries the chain chooses from.
    fx_->seed(
        {SeedRecord::category(1, "书类", 0, "2", "r1"),
         SeedRecord::book(11, "甲书", 1, fx_->completingBook(QStringLiteral("a"), 3),
                          Rc::StateList()),
         SeedRecord::book(12, "乙书", 1, fx_->stallingBook(QStringLiteral("b")), secondState),
         SeedRecord::book(13, "丙书", 1, fx_->stallingBook(QStringLiteral("c")), Rc::StateList())});
    fx_->start();
    TMainForm& form = fx_->form();
    if (secondState == Rc::StateCompleted()) {
        selectEntry(form, 1);
        form.MySetDL->trigger();
        QCOMPARE(stateOf(form, 1), QStringLiteral("列表未下载"));
    }

    form.MyStartDL->trigger();
    QTRY_COMPARE(stateOf(form, 0), QStringLiteral("下载完成"));
    QCOMPARE(entry(form, 0)->text(TMainForm::ColDownloaded), QStringLiteral("3"));
    QVERIFY(QFile::exists(fx_->destDir() + QStringLiteral("甲书/T00003_00.QVT")));
    QTRY_COMPARE(stateOf(form, 1), QStringLiteral("正在下载"));
    QCOMPARE(form.currentEntry(), entry(form, 1));
    QCOMPARE(stateOf(form, 2), QStringLiteral("列表未下载"));
    QVERIFY(fx_->boxes.messages.isEmpty());
}

void TestDownloadQueue::nextBookWaitsForOpenDialog() {
    startWith({Rc::StateList(), Rc::StateList()});
    TMainForm& form = fx_->form();
    form.MyStartDL->trigger();
    postState(form, dlCompleted);
    QVERIFY(chainPending(form));

    QTimer* chain = nullptr;
    for (QTimer* timer : form.findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
        if (timer->isSingleShot() && timer->isActive() && timer->interval() == 500)
            chain = timer;
    QVERIFY(chain);
    bool startedUnderDialog = true;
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

void TestDownloadQueue::stopLeavesEntryUnfinished() {
    startWith({Rc::StateList(), Rc::StateList()});
    TMainForm& form = fx_->form();
    form.MyStopDL->trigger(); // nothing runs: nothing happens
    QCOMPARE(column(form, TMainForm::ColState), S({"列表未下载", "列表未下载"}));

    form.MyStartDL->trigger();
    // The running entry cannot be held back or re-queued.
    selectEntry(form, 0);
    form.MySetNotDL->trigger();
    form.MySetDL->trigger();
    QCOMPARE(stateOf(form, 0), QStringLiteral("正在下载"));
    form.MyStopDL->trigger();
    QCOMPARE(stateOf(form, 0), QStringLiteral("下载未完成"));
    QCOMPARE(infoText(form), QStringLiteral("《甲书》下载未完成!!"));
    QVERIFY(!form.downloadRunning());
    QVERIFY(!chainPending(form));
    QCOMPARE(stateOf(form, 1), QStringLiteral("列表未下载"));
    // A late notification of the stopped book changes nothing.
    postState(form, dlError);
    QCOMPARE(stateOf(form, 0), QStringLiteral("下载未完成"));

    form.MyStartDL->trigger();
    QCOMPARE(form.currentEntry(), entry(form, 0));
}

void TestDownloadQueue::deleteRules_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("byKey"); // character 16 typed in the list
    QTest::addColumn<int>("answer"); // to a confirmation
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("removed");

    const QString ask = QStringLiteral("《甲书》未完成下载,请您确认是否删除?");
    QTest::newRow("running entry warns")
        << Rc::StateList() << true << false << int(MessageAnswer::Ok)
        << QStringLiteral("请您先停止下载任务，然后再进行删除操作!") << false;
    QTest::newRow("unfinished, cancelled")
        << Rc::StateUncompleted() << false << false << int(MessageAnswer::Cancel) << ask << false;
    QTest::newRow("unfinished, confirmed")
        << Rc::StateUncompleted() << false << false << int(MessageAnswer::Ok) << ask << true;
    QTest::newRow("completed goes at once")
        << Rc::StateCompleted() << false << false << int(MessageAnswer::Ok) << QString() << true;
    QTest::newRow("held back goes at once")
        << Rc::StateNotDL() << false << false << int(MessageAnswer::Ok) << QString() << true;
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
    touch(page);
    if (running)
        form.MyStartDL->trigger();
    selectEntry(form, 0);
    emit form.PopupMenu1->aboutToShow();
    fx_->boxes.answers = {MessageAnswer(answer)};
    if (byKey) {
        QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(form.ListViewDownload, &other);
        QCOMPARE(form.ListViewDownload->topLevelItemCount(), 2);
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
        QCOMPARE(fx_->boxes.messages[0].kind,
                 running ? MessageKind::Warning : MessageKind::Confirmation);
        QCOMPARE(fx_->boxes.messages[0].buttons,
                 running ? MessageButtons::Ok : MessageButtons::OkCancel);
    }
    QCOMPARE(column(form, TMainForm::ColTitle), removed ? S({"乙书"}) : S({"甲书", "乙书"}));
    QCOMPARE(bookFlag(form.table(), 11), removed ? qvt::notListedMarker() : stored);
    QVERIFY(QFile::exists(page));
    QCOMPARE(form.downloadRunning(), running);
}

void TestDownloadQueue::deleteAllDone() {
    startWith({Rc::StateCompleted(), Rc::StateCompleted(), Rc::StateList(), Rc::StateCompleted()});
    TMainForm& form = fx_->form();
    // A record that is gone (its category was refreshed) stays in the list with one error box.
    form.table().setFilter("ID=12");
    form.table().setFiltered(true);
    form.table().Delete();

    form.MyDeleteAllDone->trigger();
    QCOMPARE(column(form, TMainForm::ColTitle), S({"乙书", "丙书"}));
    QCOMPARE(fx_->boxes.messages.size(), 1);
    QCOMPARE(fx_->boxes.messages[0].kind, MessageKind::Error);
    QCOMPARE(fx_->boxes.messages[0].text, QStringLiteral("数据库发生错误，退出"));
    QCOMPARE(bookFlag(form.table(), 11), qvt::notListedMarker());
    QCOMPARE(bookFlag(form.table(), 14), qvt::notListedMarker());
    QCOMPARE(bookFlag(form.table(), 13), Rc::StateList());
}

void TestDownloadQueue::addingBooks() {
    const QString address = QStringLiteral("http://x/T00001_00.QVT");
    fx_->seed({SeedRecord::category(1, "书类", 0, "2", "r1"),
               SeedRecord::book(11, "同名", 1, address, qvt::notListedMarker(), "某甲"),
               SeedRecord::book(12, "同名", 1, address, qvt::notListedMarker(), "某乙"),
               SeedRecord::book(13, "别书", 1, address, qvt::notListedMarker())});
    fx_->start();
    TMainForm& form = fx_->form();
    form.TreeView->setCurrentItem(form.TreeView->topLevelItem(0)->child(0));
    form.TreeViewDblClick();
    QCOMPARE(form.ListViewBook->topLevelItemCount(), 3);
    QCOMPARE(infoText(form), QStringLiteral("此分类下书籍共3本。"));

    const auto add = [&](int row) {
        form.ListViewBook->setCurrentItem(form.ListViewBook->topLevelItem(row));
        form.ListViewBookDblClick();
    };
    add(0);
    QCOMPARE(column(form, TMainForm::ColTitle), S({"同名"}));
    QCOMPARE(column(form, TMainForm::ColAuthor), S({"某甲"}));
    QCOMPARE(column(form, TMainForm::ColPages), S({"3"}));
    QCOMPARE(column(form, TMainForm::ColDownloaded), S({"0"}));
    QCOMPARE(column(form, TMainForm::ColThreads), S({"2"}));
    QCOMPARE(column(form, TMainForm::ColState), S({"列表未下载"}));
    QCOMPARE(column(form, TMainForm::ColAddress), QStringList{address});
    // Nothing is written to the table before the window closes.
    QCOMPARE(bookFlag(form.table(), 11), qvt::notListedMarker());

    add(0);
    add(1); // another book, same title
    QCOMPARE(fx_->boxes.messages.size(), 2);
    for (const ShownMessage& m : fx_->boxes.messages) {
        QCOMPARE(m.kind, MessageKind::Warning);
        QCOMPARE(m.text, QStringLiteral("下载列表中已经包含此书了!"));
    }
    add(2);
    QCOMPARE(column(form, TMainForm::ColTitle), S({"同名", "别书"}));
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
    fx_->answerNextDialog([address](QDialog& dialog) {
        auto& form = static_cast<TDirectDownloadForm&>(dialog);
        form.EditBookName->setText(QStringLiteral("直书"));
        form.EditFirstAddress->setText(address);
        form.BitBtn1->click();
        return false;
    });
    form.MyDirectStartDL->trigger();
    QVERIFY(form.directDownloadRunning());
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
    QCOMPARE(column(form, TMainForm::ColState), S({"列表未下载"}));
    QCOMPARE(column(form, TMainForm::ColDownloaded), S({"0"}));
    QVERIFY(!chainPending(form));
    QVERIFY(fx_->boxes.messages.isEmpty());
}

void TestDownloadQueue::directDownloadRefusals() {
    startWith({Rc::StateList()});
    TMainForm& form = fx_->form();
    form.MyDirectStopDL->trigger(); // nothing runs: nothing happens
    QVERIFY(form.infoText().isEmpty());

    // A title already in the list is refused once the dialog has closed.
    fx_->answerNextDialog([](QDialog& dialog) {
        auto& form = static_cast<TDirectDownloadForm&>(dialog);
        form.EditBookName->setText(QStringLiteral("甲书"));
        form.EditFirstAddress->setText(QStringLiteral("http://elsewhere/x/T00001_00.QVT"));
        form.BitBtn1->click();
        return false;
    });
    form.MyDirectStartDL->trigger();
    QCOMPARE(fx_->dialogsShown, 1);
    QCOMPARE(fx_->boxes.messages.size(), 1);
    QCOMPARE(fx_->boxes.messages[0].kind, MessageKind::Warning);
    QCOMPARE(fx_->boxes.messages[0].text, QStringLiteral("下载列表中已经包含此书了!"));
    QVERIFY(!form.downloadRunning());
    QCOMPARE(fx_->server.requestCount(), 0);

    // A book of the list that starts while the dialog is open (the chain after a completed
    // book) is not taken over by the direct download.
    fx_->answerNextDialog([&](QDialog& dialog) {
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
    QCOMPARE(form.currentEntry(), entry(form, 0));
    QCOMPARE(stateOf(form, 0), QStringLiteral("正在下载"));
    fx_->boxes.messages.removeLast();
    form.MyStopDL->trigger();

    // While a queued book runs, neither a direct download nor a single book may start.
    form.MyStartDL->trigger();
    form.MyDirectStartDL->trigger();
    selectEntry(form, 0);
    form.MySigleDL->trigger();
    QCOMPARE(fx_->dialogsShown, 2);
    QCOMPARE(fx_->boxes.messages.size(), 3);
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
    QCOMPARE(form.currentEntry(), entry(form, 0));
    selectEntry(form, 2);
    form.MyDelete->trigger();
    const QString folder = fx_->destDir() + QStringLiteral("甲书/");
    touch(folder + QStringLiteral("A00001_00.QVT"));
    touch(folder + QStringLiteral("T00002_00.qvt"));
    touch(folder + QStringLiteral("T00003_00.QVT.tmp"));

    form.close();
    QVERIFY(fx_->boxes.messages.isEmpty());
    fx_->stop();
    fx_->start();
    TMainForm& reopened = fx_->form();
    QCOMPARE(column(reopened, TMainForm::ColTitle), S({"甲书", "乙书"}));
    QCOMPARE(column(reopened, TMainForm::ColState), S({"下载未完成", "列表未下载"}));
    QCOMPARE(column(reopened, TMainForm::ColDownloaded), S({"2", "0"}));
    QVERIFY(!reopened.downloadRunning());
}

void TestDownloadQueue::stopWhileBookInfoIsFetched_data() {
    QTest::addColumn<bool>("closeWindow");
    QTest::newRow("stop command") << false;
    QTest::newRow("close box") << true;
}

void TestDownloadQueue::stopWhileBookInfoIsFetched() {
    QFETCH(bool, closeWindow);
    startWith({Rc::StateList(), Rc::StateList()});
    TMainForm& form = fx_->form();
    TestResponse slowInfo = TestResponse::ok(QByteArray());
    slowInfo.delayMs = 200;
    // The information arrives late, after the user has stopped the book.
    QByteArray info = "book_name=x\r\nfore_cover_number=0\r\npreface_number=0\r\n"
                      "back_cover_number=0\r\ncontent_number=0\r\ntext_number=3\r\n";
    for (int i = 0; i < 6; ++i)
        info += "remark=x\r\n";
    slowInfo.body = info;
    fx_->server.setResponse("/stall/slow0/bookinfo.txt", slowInfo);
    fx_->server.setResponse("/stall/slow0/T00001_00.QVT", TestResponse::ok("page"));
    fx_->server.setResponse("/stall/slow0/T00002_00.QVT", TestResponse::ok("page"));
    fx_->server.setResponse("/stall/slow0/T00003_00.QVT", TestResponse::ok("page"));
    QObject::connect(&fx_->server, &TestHttpServer::requestReceived, &form,
                     [&](const QByteArray& path) {
                         if (!path.endsWith("bookinfo.txt"))
                             return;
                         if (closeWindow)
                             form.close();
                         else
                             form.MyStopDL->trigger();
                     });
    form.MyStartDL->trigger();

    QCOMPARE(stateOf(form, 0), QStringLiteral("下载未完成"));
    QVERIFY(!form.downloadRunning());
    // The engine was stopped again once the information had come in: it runs no transfer, and
    // no notification of the stopped book moves another entry.
    QCOMPARE(fx_->windows().SingleDownload().DownloadStatus(), QStringLiteral("下载中断"));
    QCoreApplication::processEvents();
    QCOMPARE(fx_->server.requestCount("/stall/slow0/T00001_00.QVT"), 0);
    QCOMPARE(stateOf(form, 0), QStringLiteral("下载未完成"));
    QCOMPARE(stateOf(form, 1), QStringLiteral("列表未下载"));
    QVERIFY(!chainPending(form));
}

void TestDownloadQueue::failedStartMarksOnlyThatEntry() {
    startWith({Rc::StateList(), Rc::StateList()});
    TMainForm& form = fx_->form();
    fx_->server.setResponse("/stall/slow0/bookinfo.txt", TestResponse::withStatus(404));
    form.MyStartDL->trigger();
    // The engine's own boxes, then the standard error display.
    QVERIFY(!fx_->boxes.messages.isEmpty());
    for (const ShownMessage& m : fx_->boxes.messages)
        QCOMPARE(m.kind, MessageKind::Error);
    QTRY_COMPARE(stateOf(form, 0), QStringLiteral("下载错误"));
    QVERIFY(!form.downloadRunning());
    QCOMPARE(infoText(form), QStringLiteral("《甲书》下载错误!!!!"));

    // The next start takes the failed book again, and its repeated failure stays its own.
    form.MyStartDL->trigger();
    QTRY_VERIFY(!form.downloadRunning());
    QCOMPARE(column(form, TMainForm::ColState), S({"下载错误", "列表未下载"}));
    QVERIFY(!chainPending(form));
}

void TestDownloadQueue::autosaveWritesStatesToFile() {
    startWith({Rc::StateList(), Rc::StateList(), Rc::StateCompleted()});
    TMainForm& form = fx_->form();
    form.MyStartDL->trigger();
    selectEntry(form, 1);
    form.MySetNotDL->trigger();

    const QString file = fx_->path(QStringLiteral("qvtinfo.cds"));
    const auto fileStates = [&] {
        CatalogueTable saved(file);
        saved.Open();
        return QList<QByteArray>{bookFlag(saved, 11), bookFlag(saved, 12), bookFlag(saved, 13)};
    };
    QTRY_COMPARE_WITH_TIMEOUT(
        fileStates(),
        (QList<QByteArray>{Rc::StateUncompleted(), Rc::StateNotDL(), Rc::StateCompleted()}),
        TMainForm::AutosaveDelayMs * 3);
    // The table in memory keeps its own values until the window closes.
    QCOMPARE(bookFlag(form.table(), 11), Rc::StateList());
    QCOMPARE(bookFlag(form.table(), 12), Rc::StateList());
    QVERIFY(form.downloadRunning());

    // A later change reaches the file too.
    selectEntry(form, 2);
    form.MyDelete->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(fileStates().last(), qvt::notListedMarker(),
                              TMainForm::AutosaveDelayMs * 3);
}

int main(int argc, char** argv) {
    qputenv("QVT_CODEPAGE", "936");
    QApplication app(argc, argv);
    TestDownloadQueue test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_downloadqueue.moc"
