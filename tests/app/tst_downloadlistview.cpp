// What the download list shows of each book beyond its state, and what it tells the desktop:
// progress, speed and time left, pictures and reasons, notices, the task bar and book folders.

#include "app/DownloadDesktopFeed.h"
#include "app/DownloadListModel.h"
#include "app/ShortTextDelegate.h"
#include "app/TMainForm.h"
#include "download/DownloadQueue.h"
#include "platform/DesktopShell.h"
#include "tests/app/ProgramFixture.h"
#include "texts/Rc.h"

#include <QAction>
#include <QDir>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

#include <memory>
#include <set>

using namespace app_test;
using platform::MessageKind;

namespace {

// Replaces the desktop shell and records each call in order, so tests compare what the window
// asked of the desktop.
class RecordingDesktop final : public platform::DesktopShell {
public:
    void openFolder(const QString& folder) override { opened << folder; }
    void notify(const QString& title, const QString& text) override {
        notices << title + QLatin1Char('|') + text;
    }
    void showProgress(std::optional<double> fraction) override {
        // An absent fraction is recorded as -1, so one list holds both shown and removed progress.
        progress << (fraction ? *fraction : -1.0);
    }

    QStringList opened;
    QStringList notices;    // "title|text"
    QList<double> progress; // -1: taken away
};

} // namespace

class TestDownloadListView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void progressReachesTheViewAFewTimesASecond();
    void eachStateHasItsPictureAndAFailureItsReason();
    void completedBookIsAnnouncedWhenTheWindowIsNotLookedAt_data();
    void completedBookIsAnnouncedWhenTheWindowIsNotLookedAt();
    void bookFolderOpens_data();
    void bookFolderOpens();
    void narrowCellShowsShortTextAndWholeTip_data();
    void narrowCellShowsShortTextAndWholeTip();

private:
    // Books with these states and addresses under one book category, IDs 11, 12, ...
    void startWith(const QList<QByteArray>& states, const QStringList& addresses);

    std::unique_ptr<ProgramFixture> fx_;
    RecordingDesktop desktop_;
};

void TestDownloadListView::init() {
    fx_ = std::make_unique<ProgramFixture>();
    fx_->writeHostFile();
    // desktop_ lives as long as the test object, so it is emptied by assignment before each test.
    desktop_ = RecordingDesktop();
}

void TestDownloadListView::cleanup() {
    fx_.reset();
}

void TestDownloadListView::startWith(const QList<QByteArray>& states,
                                     const QStringList& addresses) {
    fx_->seed(listedBooks(states, addresses));
    fx_->start();
    QCOMPARE(rowCount(fx_->form()), states.size());
    // Attached only after the rows are checked, so desktop_ records nothing from start().
    fx_->form().setDesktop(desktop_);
}

void TestDownloadListView::progressReachesTheViewAFewTimesASecond() {
    startWith({Rc::StateList(), Rc::StateList()}, {fx_->stallingBook(QStringLiteral("slow0"), 40),
                                                   fx_->stallingBook(QStringLiteral("slow1"))});
    TMainForm& form = fx_->form();
    qint64 now = 0;
    // The queue reads time only from now, so speed and time left follow the steps the test adds.
    form.queue().setClock([&now] { return now; });
    form.MyStartDL->trigger();
    QTRY_COMPARE(infoText(form), QStringLiteral("《甲书》正在下载...")); // the engine's dlStarted

    QSignalSpy changes(&form.downloadList(), &QAbstractItemModel::dataChanged);
    // 30 pages at 100 ms steps means 30 pages over 3000 ms of this clock, which gives the 10.0
    // pages a second checked below.
    for (quintptr page = 1; page <= 30; ++page) {
        now += 100;
        postProgress(form, page);
    }
    // All 30 pages have been posted, yet no dataChanged has come: the updates must reach the view
    // later, at most twice here.
    QCOMPARE(changes.count(), 0); // not one redraw per page
    QTRY_VERIFY(changes.count() > 0);
    QVERIFY(changes.count() <= 2);

    QCOMPARE(cell(form, 0, DownloadListModel::ColProgress).toString(), QStringLiteral("75%"));
    QCOMPARE(cell(form, 0, DownloadListModel::ColProgress, DownloadListModel::PercentRole).toInt(),
             75);
    QCOMPARE(cell(form, 0, DownloadListModel::ColSpeed).toString(),
             QStringLiteral("10.0页/秒 0KB/秒"));
    QCOMPARE(cell(form, 0, DownloadListModel::ColTimeLeft).toString(), QStringLiteral("0:01"));
    // Figures belong to the running book only; the catalogue's count stands in for the other's.
    QCOMPARE(cell(form, 1, DownloadListModel::ColProgress).toString(), QStringLiteral("0%"));
    // The waiting book has no speed at all: a null value, not a zero.
    QVERIFY(cell(form, 1, DownloadListModel::ColSpeed).isNull());
    QCOMPARE(form.ListTotalsPanel->text(), QStringLiteral("已完成 0/2 本，30/43 页"));
    QCOMPARE(form.ListTotalsPanel->toolTip(),
             QStringLiteral("《甲书》10.0页/秒，0KB/秒，剩余 0:01"));
    // The task bar gets the running book's fraction, which matches its 75%.
    QCOMPARE(desktop_.progress.last(), 0.75);
    // The Part's own progress line stays as it is.
    QCOMPARE(infoText(form), QStringLiteral("《甲书》已经完成30页"));

    // A stall shows: no page for a while, and the speed falls without any notification.
    now += 6000;
    // After six seconds of this clock without a page, the next refresh must show a speed of zero
    // and a null time left.
    changes.clear();
    QTRY_VERIFY(changes.count() > 0);
    QCOMPARE(cell(form, 0, DownloadListModel::ColSpeed).toString(),
             QStringLiteral("0.0页/秒 0KB/秒"));
    QVERIFY(cell(form, 0, DownloadListModel::ColTimeLeft).isNull());

    // Stopping removes the task bar progress (-1) and the speeds but keeps the last percentage.
    form.MyStopDL->trigger();
    QTRY_COMPARE(desktop_.progress.last(), -1.0);
    QVERIFY(form.ListTotalsPanel->toolTip().isEmpty());
    QVERIFY(cell(form, 0, DownloadListModel::ColSpeed).isNull());
    QCOMPARE(cell(form, 0, DownloadListModel::ColProgress).toString(), QStringLiteral("75%"));

    // The next book has no figures of its own before its first page: none are shown.
    form.ListViewDownload->setCurrentIndex(form.downloadList().index(1, 0));
    form.MySigleDL->trigger();
    QTRY_COMPARE(infoText(form), QStringLiteral("《乙书》正在下载..."));
    // The clock stood at 9000 when this book started; 3000 ms pass with no page, and no figures
    // appear for it.
    now += 3000;
    QVERIFY(cell(form, 1, DownloadListModel::ColSpeed).isNull());
    QVERIFY(cell(form, 1, DownloadListModel::ColTimeLeft).isNull());
    postProgress(form, 1);
    // One page over those 3000 ms is 1 / 3 = 0.33, shown as 0.3, so the rate counts from this
    // book's start and not from the former book's figures.
    QCOMPARE(cell(form, 1, DownloadListModel::ColSpeed).toString(),
             QStringLiteral("0.3页/秒 0KB/秒"));
    form.MyStopDL->trigger();
}

void TestDownloadListView::eachStateHasItsPictureAndAFailureItsReason() {
    const QString failing = fx_->stallingBook(QStringLiteral("slow4"));
    // Only this address answers 404 for bookinfo.txt, so row 4 alone fails, at its first request.
    fx_->server.setResponse("/stall/slow4/bookinfo.txt", TestResponse::withStatus(404));
    startWith({Rc::StateList(), Rc::StateNotDL(), Rc::StateCompleted(), Rc::StateUncompleted(),
               Rc::StateList()},
              {fx_->stallingBook(QStringLiteral("slow0")),
               fx_->stallingBook(QStringLiteral("slow1")),
               fx_->stallingBook(QStringLiteral("slow2")),
               fx_->stallingBook(QStringLiteral("slow3")), failing});
    TMainForm& form = fx_->form();
    selectEntry(form, 4);
    form.MySigleDL->trigger(); // fails: bookinfo.txt is not there
    QTRY_COMPARE(stateOf(form, 4), QStringLiteral("下载错误"));
    selectEntry(form, 0);
    form.MySigleDL->trigger();
    QTRY_COMPARE(stateOf(form, 0), QStringLiteral("正在下载"));

    using Icon = DownloadListModel::StateIcon;
    // Rows 0 to 4 in order: running, held, completed, unfinished, failed.
    const QList<Icon> icons = {Icon::Downloading, Icon::Held, Icon::Completed, Icon::Unfinished,
                               Icon::Failed};
    const QList<int> images = {3, 1, 6, 4, 4}; // the indexes the list's rules name
    std::set<qint64> pictures;
    for (int row = 0; row < icons.size(); ++row) {
        QCOMPARE(cell(form, row, 0, DownloadListModel::StateIconRole).toInt(), int(icons[row]));
        QCOMPARE(cell(form, row, 0, DownloadListModel::ImageRole).toInt(), images[row]);
        pictures.insert(cell(form, row, 0, Qt::DecorationRole).value<QIcon>().cacheKey());
    }
    // Five distinct cache keys mean every state has a decoration of its own, even the unfinished
    // and failed books that share ImageRole 4.
    QCOMPARE(pictures.size(), std::size_t(icons.size()));

    // The failed book says why, where the pointer rests and when it is selected.
    const QString reason = cell(form, 4, DownloadListModel::ColState, Qt::ToolTipRole).toString();
    QCOMPARE(reason, QStringLiteral("bookinfo.txt：服务器回答 404"));
    // The title's tip keeps its own text and adds the reason on a line of its own at the end.
    QVERIFY(cell(form, 4, DownloadListModel::ColTitle, Qt::ToolTipRole)
                .toString()
                .endsWith(QLatin1Char('\n') + reason));
    // A completed book has no reason, so its state tip is null.
    QVERIFY(cell(form, 2, DownloadListModel::ColState, Qt::ToolTipRole).isNull());
    selectEntry(form, 4);
    // Selecting the failed book writes its title and reason to the status bar.
    QCOMPARE(statusText(form), QStringLiteral("《戊书》") + reason);
    selectEntry(form, 2); // a book without a reason leaves the text as it was
    QCOMPARE(statusText(form), QStringLiteral("《戊书》") + reason);
    form.MyStopDL->trigger();
}

void TestDownloadListView::completedBookIsAnnouncedWhenTheWindowIsNotLookedAt_data() {
    QTest::addColumn<bool>("active");
    QTest::newRow("the user is elsewhere") << false;
    QTest::newRow("the user looks at the window") << true;
}

void TestDownloadListView::completedBookIsAnnouncedWhenTheWindowIsNotLookedAt() {
    QFETCH(bool, active);
    startWith({Rc::StateList(), Rc::StateList()}, {fx_->completingBook(QStringLiteral("b0")),
                                                   fx_->completingBook(QStringLiteral("b1"))});
    TMainForm& form = fx_->form();
    // The window counts as looked at exactly when the data row says so.
    form.desktopFeed().setWindowActive([active] { return active; });
    form.MyStartDL->trigger();
    QTRY_COMPARE(column(form, DownloadListModel::ColState),
                 QStringList({QStringLiteral("下载完成"), QStringLiteral("下载完成")}));
    // The all-done box is there as ever.
    QTRY_COMPARE(fx_->boxes.texts(), QStringList{Rc::ui(Rc::DownloadAllCompleted())});
    // While the window is active, completions raise no notice, though the all-done box still
    // appears.
    if (active) {
        QVERIFY(desktop_.notices.isEmpty());
        return;
    }
    // One notice per book, title and text joined by '|': the first has the book's folder as its
    // text, and the last has the all-done message.
    QCOMPARE(desktop_.notices,
             QStringList(
                 {QStringLiteral("《甲书》下载完成！|") + fx_->destDir() + QStringLiteral("甲书"),
                  QStringLiteral("《乙书》下载完成！|祝贺您，下载任务全部完成了!")}));
}

void TestDownloadListView::bookFolderOpens_data() {
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<bool>("folderExists");
    QTest::addColumn<bool>("fromMenu");        // the context menu opens it
    QTest::addColumn<bool>("fromDoubleClick"); // a double click opens it

    // A completed book whose folder exists opens both ways, an unfinished one only from the menu,
    // and without a folder neither way opens it.
    QTest::newRow("completed") << Rc::StateCompleted() << true << true << true;
    QTest::newRow("completed, folder gone") << Rc::StateCompleted() << false << false << false;
    QTest::newRow("unfinished") << Rc::StateUncompleted() << true << true << false;
    QTest::newRow("waiting, no folder yet") << Rc::StateList() << false << false << false;
}

void TestDownloadListView::bookFolderOpens() {
    QFETCH(QByteArray, state);
    QFETCH(bool, folderExists);
    QFETCH(bool, fromMenu);
    QFETCH(bool, fromDoubleClick);
    const QString folder = fx_->destDir() + QStringLiteral("甲书");
    // The folder is made before the program starts, and only for rows that expect it to exist.
    if (folderExists)
        QVERIFY(QDir().mkpath(folder));
    startWith({state}, {fx_->stallingBook(QStringLiteral("slow0"))});
    TMainForm& form = fx_->form();
    selectEntry(form, 0);
    // Emitting aboutToShow by hand lets the menu enable its commands for the selection without
    // being shown.
    emit form.PopupMenu1->aboutToShow();
    QCOMPARE(form.MyOpenFolder->isEnabled(), fromMenu);
    // Triggered in every row; a disabled QAction ignores trigger(), so nothing may open when
    // fromMenu is false.
    form.MyOpenFolder->trigger();
    QCOMPARE(desktop_.opened, fromMenu ? QStringList{folder} : QStringList());

    desktop_.opened.clear();
    QTreeView& list = *form.ListViewDownload;
    const QRect rect = list.visualRect(list.model()->index(0, DownloadListModel::ColAuthor));
    // As a mouse gives it: a click, then the second press that makes it double.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(desktop_.opened, fromDoubleClick ? QStringList{folder} : QStringList());
    // Neither way of opening shows a message box, not even when the folder is missing.
    QVERIFY(fx_->boxes.messages.isEmpty());
}

QTEST_MAIN(TestDownloadListView)
void TestDownloadListView::narrowCellShowsShortTextAndWholeTip_data() {
    QTest::addColumn<QString>("shorter"); // the model's short form; empty: none
    QTest::addColumn<QString>("fitting"); // the text the cell has room for
    QTest::addColumn<bool>("shortShown");
    QTest::addColumn<bool>("tip");
    // whole is the model's display text; pages is the short form the delegate may show instead.
    const QString pages = QStringLiteral("48.8页/秒");
    const QString whole = QStringLiteral("48.8页/秒 50.0KB/秒");
    QTest::newRow("wide: the whole text, no tip") << pages << whole << false << false;
    QTest::newRow("narrower: the pages a second") << pages << pages << true << true;
    QTest::newRow("narrower still: the short form, cut")
        << pages << QStringLiteral("48.") << true << true;
    QTest::newRow("no short form: the whole text, cut") << QString() << pages << false << true;
}

void TestDownloadListView::narrowCellShowsShortTextAndWholeTip() {
    QFETCH(QString, shorter);
    QFETCH(QString, fitting);
    QFETCH(bool, shortShown);
    QFETCH(bool, tip);
    const QString whole = QStringLiteral("48.8页/秒 50.0KB/秒");
    // The delegate reads the short form from whichever role it is built with; this constant is the
    // one it is given.
    constexpr int ShortRole = Qt::UserRole + 7;
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), whole);
    model.setData(model.index(0, 0), shorter, ShortRole);
    QTreeView view;
    view.setModel(&model);
    view.setRootIsDecorated(false);
    // With the last section not stretched, setColumnWidth sets the exact width compared below.
    view.header()->setStretchLastSection(false);
    auto* delegate = new ShortTextDelegate(ShortRole, &view);
    view.setItemDelegateForColumn(0, delegate);
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    const QFontMetrics metrics(view.font());
    // With room to spare for the style's margins.
    const int width = metrics.horizontalAdvance(fitting) + 12;
    view.setColumnWidth(0, width);
    // The option is filled as the view paints the cell, with its rect and font, so shownText
    // measures against the real room.
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.rect = view.visualRect(model.index(0, 0));
    option.fontMetrics = metrics;
    option.font = view.font();
    QCOMPARE(option.rect.width(), width);
    // The short form replaces the whole only where the whole does not fit and a short form exists;
    // any cutting is left to the style's elision.
    QCOMPARE(delegate->shownText(option, model.index(0, 0)), shortShown ? shorter : whole);
    // Whatever is cut, the style ends with an ellipsis.
    QCOMPARE(view.textElideMode(), Qt::ElideRight);

    // An earlier row's tip is hidden first, so the visibility checked below belongs to this event.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    const QPoint at = option.rect.center();
    // A ToolTip help event at the cell's centre, as when the pointer rests there; a tip with the
    // whole text appears only when the cell could not show it all.
    QHelpEvent rest(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(view.viewport(), &rest);
    QCOMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), tip ? whole : QString());
}

#include "tst_downloadlistview.moc"
