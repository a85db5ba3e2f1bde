/*
 * Qt Test suite for the main window, driven through a ProgramFixture that serves canned HTTP
 * answers, seeds catalogue records, records message boxes and answers the next modal dialog. Each
 * test function, and each data row, gets a fresh fixture from init and loses it in cleanup. Within
 * a test the fixture is prepared first with writeHostFile, serve and seed, then start builds the
 * window, and only then are its actions, slots and widgets used. The checks read the tree, book
 * list, download list, status text, catalogue table and server request counts. The two
 * column-width functions are tested directly as data tables, without a window.
 */
#include "app/ColumnWidths.h"
#include "app/DownloadListModel.h"
#include "app/ProgramRun.h"
#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "catalogue/CatalogueLock.h"
#include "catalogue/CatalogueTable.h"
#include "catalogue/TLocalSearchForm.h"
#include "download/DownloadQueue.h"
#include "download/TDirectDownloadForm.h"
#include "platform/CodePage.h"
#include "platform/TextPrompt.h"
#include "settings/CredentialStore.h"
#include "settings/SettingsStore.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/TestFiles.h"
#include "texts/Rc.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>

#include <memory>

using namespace app_test;
using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageKind;

namespace {

// Turns a menu or tool bar into one comparable list: each action gives its text and each separator
// gives "-", so the order of items and separators is checked in a single comparison.
QStringList captions(const QList<QAction*>& actions) {
    QStringList texts;
    for (const QAction* action : actions)
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Builds a QStringList from UTF-8 literals, so that expected captions with Chinese text can be
// written as plain initializer lists.
QStringList S(std::initializer_list<const char*> texts) {
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

// Finds an item by the caption of its top-level menu and its own caption, and returns the first
// match. It returns nullptr when either caption is absent, which callers check with QVERIFY before
// using the action.
QAction* menuAction(TMainForm& form, const QString& menu, const QString& item) {
    for (QAction* top : form.menuBar()->actions()) {
        if (top->text() != menu)
            continue;
        for (QAction* action : top->menu()->actions())
            if (action->text() == item)
                return action;
    }
    return nullptr;
}

// A root category "文学" holding the book category "小说" of `books`.
void serveNovels(ProgramFixture& fx, const QList<ServedBook>& books) {
    // Prepares a two-level tree: the host file first, so that start talks to the fixture server,
    // then the roots, the category under r1, and the book rows 1 to 9000 of c1. The kind "2" on c1
    // is the one that makes opening it fetch books rather than sub-categories.
    fx.writeHostFile();
    fx.serve("getroots", categoryAnswer({{"r1", gb("文学"), "0"}}));
    fx.serve("getcat?cat_id=r1", categoryAnswer({{"c1", gb("小说"), "2"}}));
    fx.serve("getbook?cat_id=c1&row_from=1&row_to=9000", bookAnswer(books));
}

// Opens the root category and then its child; the order matters because the child node exists only
// once its parent has been fetched.
void openNovels(TMainForm& form) {
    openNode(form, QStringLiteral("文学"));
    openNode(form, QStringLiteral("小说"));
}

// Converts resource or catalogue bytes through the current code page, so that they compare with
// what widgets show.
QString ui(const QByteArray& bytes) {
    return platform::toUnicode(bytes);
}

} // namespace

// Slots run in the order they are declared; the data functions feed rows to the slot of the same
// name without the suffix.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // The frame.
    void menusToolBarAndContextMenus();
    void homePageByCodePage_data();
    void homePageByCodePage();
    void columnWidthsAreShared_data();
    void columnWidthsAreShared();
    void newColumnsGiveWay_data();
    void newColumnsGiveWay();
    void downloadListKeepsItsOwnColumnsInView();
    void startWithoutHostFile();
    void startWithTheServerDown();
    void startWithoutHostFileAsksForTheAddress();
    void refusalsWhileDownloadRuns_data();
    void refusalsWhileDownloadRuns();
    void closeBoxDuringDownloadAsksNothing();
    void contextMenuStateHoldsInMainMenu();
    void tipsOffLeaveToolBarTooltips();
    void helpAndReaderSayWhenMissing();

    // Tree and book list.
    void treeOpensAndKeepsWhatItFetched();
    void refreshRefetchesByKind_data();
    void refreshRefetchesByKind();
    void openingIsRefusedDuringFetch();
    void stopDuringFetchLeavesNodeEmpty();
    void badKindIsReportedInStatus();
    void closeDuringFetch();

    // Local search.
    void localSearch_data();
    void localSearch();
    void blankSearchKeepsDialogOpen();
    void traditionalChineseSystem();

    // The catalogue file across runs.
    void catalogueSurvivesRestart();
    void treeRefreshKeepsTheDownloadList();
    void notListedBooksStayOutOnEveryCodePage_data();
    void notListedBooksStayOutOnEveryCodePage();
    void catalogueOfAnotherProgramIsLeftAlone();
    void catalogueOnAnUnmountedDriveIsNoEmptyCatalogue();
    void catalogueThatAppearsWhileTheWindowRunsIsKept();

private:
    // Owned per test: init creates it and cleanup resets it, so no served answer, seeded record or
    // recorded box carries over from one test to the next.
    std::unique_ptr<ProgramFixture> fx_;
};

// QTest calls this before every test function and before every data row, so each row starts from
// an empty fixture.
void TestMainWindow::init() {
    fx_ = std::make_unique<ProgramFixture>();
}

void TestMainWindow::cleanup() {
    fx_.reset();
}

// An empty root answer lets start finish its first fetch without adding any tree nodes, so only
// the frame is checked.
void TestMainWindow::menusToolBarAndContextMenus() {
    fx_->writeHostFile();
    fx_->serve("getroots", categoryAnswer({}));
    fx_->start();
    TMainForm& form = fx_->form();
    QCOMPARE(form.windowTitle(), QStringLiteral("澄阅图书下载系统"));

    const QList<QAction*> menus = form.menuBar()->actions();
    QCOMPARE(captions(menus),
             S({"【文件】", "【任务】", "【显示】", "【选项】", "【阅读图书】", "【帮助】"}));
    const QList<QStringList> items = {
        S({"-", "退出"}),
        S({"开始下载", "停止下载", "-", "下载所选书籍", "-", "设置为不下载状态", "设置为待下载状态",
           "删除", "-", "直接输入第一页的页面地址进行下载", "直接下载停止", "-",
           "删除所有已完成任务"}),
        S({"显示工具栏", "显示状态栏", "-", "显示提示信息", "-", "刷新所选的图书目录"}),
        S({"选项设置", "-", "停止网络请求", "-", "在本地数据库查找书籍", "-", "更新整个书目"}),
        S({"运行Vellory的图书阅读器"}),
        S({"帮助", "-", "关于", "-", "澄阅图书下载系统主页"}),
    };
    // Compares each top menu against the list at the same index; the comparison of the captions
    // above has already fixed the count at six.
    for (int i = 0; i < menus.size(); ++i)
        QCOMPARE(captions(menus[i]->menu()->actions()), items[i]);

    QCOMPARE(captions(form.ToolBar->actions()), S({"开始下载", "停止下载", "删除所有已完成任务",
                                                   "-", "选项设置", "-", "帮助", "关于"}));
    QCOMPARE(captions(form.PopupMenu1->actions()),
             S({"开始下载", "停止下载", "-", "下载所选书籍", "打开书籍文件夹", "校验书籍", "-",
                "设置为不下载状态", "设置为待下载状态", "-", "删除", "-", "删除所有已完成任务"}));
    QCOMPARE(captions(form.PopupMenu2->actions()),
             S({"刷新所选的图书目录", "停止网络请求", "-", "在本地数据库查找书籍", "-",
                "显示提示信息", "-", "更新此分类下的全部书目"}));

    // Menus and tool bar share the very actions, so their enabled state is one.
    QCOMPARE(menuAction(form, QStringLiteral("【任务】"), QStringLiteral("开始下载")),
             form.MyStartDL);
    // Shortcuts live on the shared actions, so the menu and the tool bar offer the same keys.
    QCOMPARE(form.MyStartDL->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    QCOMPARE(form.MyStopDL->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
    QCOMPARE(form.MySetup->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    QCOMPARE(form.MyRunReader->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    QCOMPARE(form.MyHelp->shortcut(), QKeySequence(Qt::Key_F1));
    // Tips start switched on; tipsOffLeaveToolBarTooltips depends on this when it toggles them.
    QVERIFY(form.MyShowTip->isChecked());
}

void TestMainWindow::homePageByCodePage_data() {
    QTest::addColumn<unsigned>("codePage");
    QTest::addColumn<bool>("simplified");
    QTest::newRow("936") << 936u << true;
    QTest::newRow("950") << 950u << false;
    QTest::newRow("1252") << 1252u << false;
}

// Only the 936 code page maps to the simplified site. The fixed check against 950 keeps the test
// from passing when every code page maps to the same site.
void TestMainWindow::homePageByCodePage() {
    QFETCH(unsigned, codePage);
    QFETCH(bool, simplified);
    const QString simplifiedSite = TMainForm::homePageFor(936);
    QVERIFY(simplifiedSite != TMainForm::homePageFor(950));
    QCOMPARE(TMainForm::homePageFor(codePage) == simplifiedSite, simplified);
}

// Rows for shareColumnWidths, whose limits are pairs of minimum and maximum. In the first row, 300
// is shared equally as 100 each; the third column is capped at 40, and the remaining 260 splits
// into 130 and 130.
void TestMainWindow::columnWidthsAreShared_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<QList<ColumnLimits>>("limits");
    QTest::addColumn<QList<int>>("widths");

    const QList<ColumnLimits> book = {{60, 500}, {0, 250}, {20, 40}};
    // Adding one pixel to the same case leaves a remainder of 1, which goes to the first column:
    // 131, 130, 40.
    QTest::newRow("book list, pages held at 40") << 300 << book << QList<int>{130, 130, 40};
    QTest::newRow("remainder to the first") << 301 << book << QList<int>{131, 130, 40};
    // The first column reaches its minimum only once the third is held at its maximum.
    QTest::newRow("shares stay equal past a minimum") << 170 << book << QList<int>{65, 65, 40};
    // The first column is capped at 5, leaving 17 for two columns: 8 each, with the remainder 1
    // going to the first column that still has room, so the result is 9 and 8.
    QTest::newRow("remainder past a full first column")
        << 22 << QList<ColumnLimits>{{0, 5}, {0, 100}, {0, 100}} << QList<int>{5, 9, 8};
    // 2000 is more than the sum of the maxima (790); each column stops at its maximum and the
    // surplus is left unused.
    QTest::newRow("all at their maximum") << 2000 << book << QList<int>{500, 250, 40};
    // The minimums add up to 80, which is more than 60, so they hold and the result is wider than
    // the total. A negative total gives the same result.
    QTest::newRow("narrow: minimums hold") << 60 << book << QList<int>{60, 0, 20};
    QTest::newRow("negative width") << -5 << book << QList<int>{60, 0, 20};
    // The third column is held at its minimum of 50, and the remaining 40 splits equally as 20 and
    // 20.
    QTest::newRow("held column leaves the rest to the others")
        << 90 << QList<ColumnLimits>{{0, 1000}, {0, 1000}, {50, 1000}} << QList<int>{20, 20, 50};
    // A column whose maximum is 0 stays 0. The second column is fixed at 100, and the first gets
    // what the others leave: 700 − 360 = 340.
    QTest::newRow("hidden column stays 0")
        << 700
        << QList<ColumnLimits>{{100, 350}, {100, 100}, {0, 60}, {0, 60}, {0, 40}, {0, 100}, {0, 0}}
        << QList<int>{340, 100, 60, 60, 40, 100, 0};
    // An empty list of limits yields an empty list of widths.
    QTest::newRow("no columns") << 100 << QList<ColumnLimits>{} << QList<int>{};
}

// Rows for fitColumnWidths with the ten download-list columns. In the 900 row, the own columns and
// a full title take 640; the 260 left lets each new column grow equally above its minimum until
// time left stops at 70, giving 56+32, 70+32 and 40+30.
void TestMainWindow::newColumnsGiveWay_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<QList<int>>("widths");
    // title, author, pages, downloaded, threads, state, address, progress, speed, time left
    QTest::newRow("room for all at their widest")
        << 1200 << QList<int>{350, 100, 50, 50, 30, 60, 0, 120, 160, 70};
    QTest::newRow("title full, the new ones share the rest")
        << 900 << QList<int>{350, 100, 50, 50, 30, 60, 0, 88, 102, 70};
    // 290 for author and the fixed columns, plus 166 for the new columns at their minimums, leaves
    // 600 − 456 = 144 for the title.
    QTest::newRow("new ones at their narrowest, title gets the room")
        << 600 << QList<int>{144, 100, 50, 50, 30, 60, 0, 56, 70, 40};
    // The speed column, with the highest third value (3), is hidden first: 500 − 290 − 56 − 40 =
    // 114 for the title.
    QTest::newRow("speed hidden first")
        << 500 << QList<int>{114, 100, 50, 50, 30, 60, 0, 56, 0, 40};
    QTest::newRow("then time left, then progress")
        << 420 << QList<int>{130, 100, 50, 50, 30, 60, 0, 0, 0, 0};
    // With all new columns hidden, the 190 left after the four fixed columns goes first to the
    // title at its minimum of 100, and the author takes the remaining 90.
    QTest::newRow("the list's own columns never give way: the author narrows first")
        << 380 << QList<int>{100, 90, 50, 50, 30, 60, 0, 0, 0, 0};
    QTest::newRow("then the title") << 300 << QList<int>{70, 40, 50, 50, 30, 60, 0, 0, 0, 0};
    // The title and author stop at their fifth values, 48 and 40, even though 278 is more than
    // 250.
    QTest::newRow("title and author no narrower than their least")
        << 250 << QList<int>{48, 40, 50, 50, 30, 60, 0, 0, 0, 0};
}

// Third field: order of giving way, where higher goes first (speed 3, time left 2, progress 1).
// Fifth field: the narrowest the title and author may go once the new columns are gone. The
// address column, at {0, 0}, is always 0.
void TestMainWindow::newColumnsGiveWay() {
    QFETCH(int, total);
    QFETCH(QList<int>, widths);
    const QList<ColumnLimits> limits = {{100, 350, 0, false, 48},
                                        {100, 100, 0, false, 40},
                                        {50, 50},
                                        {50, 50},
                                        {30, 30},
                                        {60, 60},
                                        {0, 0},
                                        {56, 120, 1},
                                        {70, 160, 3},
                                        {40, 70, 2}};
    QCOMPARE(fitColumnWidths(total, limits), widths);
}

// Runs the real window with one listed book, resizes it and checks which download-list columns
// stay whole. QTRY waits are needed because the widths are applied through layout events after
// each resize.
void TestMainWindow::downloadListKeepsItsOwnColumnsInView() {
    fx_->writeHostFile();
    fx_->serve("getroots", categoryAnswer({}));
    fx_->seed({SeedRecord::book(2, "德国古典哲学的基本问题研究", 1,
                                QStringLiteral("http://x/T00001_00.QVT"), Rc::StateList())});
    fx_->start();
    TMainForm& form = fx_->form();
    QTreeView& list = *form.ListViewDownload;
    // A column counts as shown only when it is not hidden and is at least as wide as its header's
    // size hint, so a column squeezed below its caption fails.
    const auto shows = [&list](int column) {
        return !list.isColumnHidden(column) &&
               list.columnWidth(column) >= list.header()->sectionSizeHint(column);
    };
    const QList<int> own = {DownloadListModel::ColPages, DownloadListModel::ColDownloaded,
                            DownloadListModel::ColThreads, DownloadListModel::ColState};
    const QList<int> added = {DownloadListModel::ColProgress, DownloadListModel::ColSpeed,
                              DownloadListModel::ColTimeLeft};
    // The designed width: the list's own columns whole, the title wider than the new ones.
    form.resize(642, 375);
    for (const int column : own)
        QTRY_VERIFY2(shows(column), qPrintable(QString::number(column)));
    // At the designed size the speed column has already given way, as in the newColumnsGiveWay
    // rows.
    QVERIFY(list.isColumnHidden(DownloadListModel::ColSpeed));
    // Narrower still, as at scale factor 2 on a 1280x800 screen: they stay whole and in view,
    // the title and the author take what is left.
    const auto inView = [](const QTreeView& view) {
        // The header fits the viewport, so no column lies past the right edge or needs horizontal
        // scrolling.
        return view.header()->length() <= view.viewport()->width();
    };
    form.resize(576, 360);
    for (const int column : own)
        QTRY_VERIFY2(shows(column), qPrintable(QString::number(column)));
    QTRY_VERIFY(inView(list));
    // Room again: what gave way comes back.
    form.resize(1400, 600);
    for (const int column : own + added)
        QTRY_VERIFY2(shows(column), qPrintable(QString::number(column)));
    // With room again, the title is back at its maximum of 350.
    QCOMPARE(list.columnWidth(DownloadListModel::ColTitle), 350);

    // A larger font widens the header's narrowest column too; still no column is out of view in
    // the first size on a 1280x800 screen.
    QFont larger = list.font();
    // A font half as large again raises each section's size hint; the book list gets the same font
    // so that it is checked as well.
    larger.setPixelSize(QFontInfo(larger).pixelSize() * 3 / 2);
    list.setFont(larger);
    form.ListViewBook->setFont(larger);
    form.resize(896, 560);
    for (const int column : own)
        QTRY_VERIFY2(shows(column), qPrintable(QString::number(column)));
    QTRY_VERIFY(inView(list));
    QTRY_VERIFY(inView(*form.ListViewBook));
}

void TestMainWindow::columnWidthsAreShared() {
    QFETCH(int, total);
    QFETCH(QList<ColumnLimits>, limits);
    QFETCH(QList<int>, widths);
    QCOMPARE(shareColumnWidths(total, limits), widths);
}

// No host file is written, so start must report the missing file and carry on offline, using the
// seeded category and listed book.
void TestMainWindow::startWithoutHostFile() {
    fx_->seed({SeedRecord::category(1, "根", 0, "1", "r1"),
               SeedRecord::book(2, "甲书", 1, QStringLiteral("http://x/T00001_00.QVT"),
                                Rc::StateList())});
    fx_->start();
    TMainForm& form = fx_->form();
    QCOMPARE(fx_->boxes.messages.size(), 1);
    QCOMPARE(fx_->boxes.messages[0].kind, MessageKind::Error);
    // Which file, where it was looked for, and what its first line must hold.
    const QString text = fx_->boxes.messages[0].text;
    // The path is compared in native separators, as it would appear in the box on the running
    // platform.
    QVERIFY2(text.contains(QDir::toNativeSeparators(fx_->path(QStringLiteral("qvthost.dat")))),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("第一行")) &&
                 text.contains(QStringLiteral("/qvtlogin/servlet/")),
             qPrintable(text));
    // Without a host file no request at all is made, not even for the roots.
    QCOMPARE(fx_->server.requestCount(), 0);
    // The list and the stored catalogue work without the server.
    QCOMPARE(column(form, DownloadListModel::ColTitle), S({"甲书"}));
    // The status timer runs even in the offline start.
    QVERIFY(form.Timer->isActive());
    QCOMPARE(form.TreeView->topLevelItem(0)->childCount(), 1);

    // Still usable, and it closes normally without losing the list kept in the file.
    form.MyExit->trigger();
    // Exit with no download running asks nothing and just hides the window.
    QVERIFY(!form.isVisible());
    fx_->stop();
    // The host file is written only now, so the second start is a normal one, and the listed book
    // still comes back from the catalogue file.
    fx_->writeHostFile();
    fx_->start();
    QCOMPARE(column(fx_->form(), DownloadListModel::ColTitle), S({"甲书"}));
}

void TestMainWindow::startWithoutHostFileAsksForTheAddress() {
    fx_->serve("getroots", categoryAnswer({{"r1", gb("文学"), "0"}}));
    QStringList asked;
    // The previous prompt handler is kept and put back right after start, so later tests get the
    // fixture's normal prompting.
    const platform::TextPromptHandler previous = platform::setTextPromptHandler(
        [&](const QString&, const QString& text, const QString&) -> std::optional<QString> {
            asked << text;
            if (asked.size() == 1)
                return QStringLiteral("not an address");
            // Leading blanks and no final slash; the file written afterwards has neither blanks
            // nor a missing slash, so the input is trimmed and the slash is added before it is
            // stored.
            return QStringLiteral("  ") + fx_->servletUrl().chopped(1); // no final slash
        });
    fx_->start();
    platform::setTextPromptHandler(previous);
    TMainForm& form = fx_->form();
    // The missing file is said first; then the address is asked for, with an example, and
    // asked again while what is typed is none.
    QCOMPARE(asked.size(), 2);
    // The first prompt carries the example address; the first answer is rejected and leads to a
    // second prompt.
    QVERIFY2(asked[0].contains(QStringLiteral("http://主机名:端口/qvtlogin/servlet/")),
             qPrintable(asked[0]));
    // One error for the missing file and one warning for the answer that was not an address.
    QCOMPARE(fx_->boxes.messages.size(), 2);
    QCOMPARE(fx_->boxes.messages[0].kind, MessageKind::Error);
    QCOMPARE(fx_->boxes.messages[1].kind, MessageKind::Warning);
    // Written for the next start, and the start goes on with it.
    QCOMPARE(readAll(fx_->path(QStringLiteral("qvthost.dat"))),
             fx_->servletUrl().toLatin1() + "\r\n");
    // The line is stored with CRLF, and the same start goes on to fetch the roots from the address
    // entered.
    QCOMPARE(form.TreeView->topLevelItem(0)->childCount(), 1);
    QVERIFY(form.Timer->isActive());
}

void TestMainWindow::startWithTheServerDown() {
    fx_->seed({SeedRecord::book(2, "甲书", 1, QStringLiteral("http://x/T00001_00.QVT"),
                                Rc::StateList())});
    // Port 1 on the loopback address is used so that the first fetch fails quickly.
    QVERIFY(fx_->writeHostFile(QStringLiteral("http://127.0.0.1:1/servlet/")));
    fx_->start();
    TMainForm& form = fx_->form();
    // Said once; the list is back and the status bar goes on.
    QCOMPARE(fx_->boxes.messages.size(), 1);
    // The failed root fetch gives exactly one box, with the content error text.
    QCOMPARE(fx_->boxes.messages[0].text, ui(Rc::ContentError()));
    QCOMPARE(column(form, DownloadListModel::ColTitle), S({"甲书"}));
    QVERIFY(form.Timer->isActive());
    // Longer than its panel: cut with an ellipsis, whole where the pointer rests.
    QTRY_COMPARE(form.StatusPanel0->toolTip(), ui(Rc::ContentError()));
    // The panel shows a prefix of the message followed by U+2026, while the tooltip holds the
    // whole message.
    QVERIFY(form.StatusPanel0->text().endsWith(QChar(0x2026)));
    QVERIFY(ui(Rc::ContentError()).startsWith(form.StatusPanel0->text().chopped(1)));

    // Once the server is there, the top node fetches the root categories.
    fx_->serve("getroots", categoryAnswer({{"r1", gb("文学"), "0"}}));
    fx_->writeHostFile();
    QTreeWidgetItem* top = form.TreeView->topLevelItem(0);
    QCOMPARE(top->childCount(), 0);
    form.TreeView->setCurrentItem(top);
    // A top node without children fetches the roots on a double-click. The status shows the
    // refresh text and no new box appears.
    form.TreeViewDblClick();
    QCOMPARE(top->childCount(), 1);
    QCOMPARE(top->child(0)->text(0), QStringLiteral("文学"));
    QCOMPARE(ui(form.statusText()), ui(Rc::ContentRefreshed()));
    QCOMPARE(fx_->boxes.messages.size(), 1);
    // With its root categories in place the top node does nothing, as before.
    form.TreeViewDblClick();
    // Once the roots are present, a second double-click on the top node sends no request, so the
    // count stays at 1.
    QCOMPARE(fx_->server.requestCount("/servlet/getroots"), 1);
}

void TestMainWindow::refusalsWhileDownloadRuns_data() {
    QTest::addColumn<bool>("direct");
    QTest::newRow("queued book") << false;
    QTest::newRow("direct download") << true;
}

// A stalling book keeps a download running throughout, so every check below happens while the
// transfer is still in progress. The data row chooses a queued download or a direct one.
void TestMainWindow::refusalsWhileDownloadRuns() {
    QFETCH(bool, direct);
    const QString address = fx_->stallingBook(QStringLiteral("slow"));
    fx_->writeHostFile();
    fx_->seed({SeedRecord::category(1, "根", 0, "2", "r1"),
               SeedRecord::book(2, "甲书", 1, address, Rc::StateList())});
    fx_->start();
    TMainForm& form = fx_->form();
    if (direct) {
        // The direct download uses a second stalling address, so the seeded listed book is never
        // started.
        const QString other = fx_->stallingBook(QStringLiteral("other"));
        fx_->answerNextDialog([other](QDialog& dialog) {
            auto& form = static_cast<TDirectDownloadForm&>(dialog);
            form.EditBookName->setText(QStringLiteral("直接书"));
            form.EditFirstAddress->setText(other);
            form.BitBtn1->click();
            return false;
        });
        form.MyDirectStartDL->trigger();
        QVERIFY(form.directDownloadRunning());
    } else {
        form.MyStartDL->trigger();
        QVERIFY(form.downloadRunning());
    }
    QCOMPARE(fx_->boxes.messages.size(), 0);
    // Recorded so that it can be shown that the options dialog never opens.
    const int dialogsBefore = fx_->dialogsShown;

    // Options: refused with the stop-first box; the dialog never comes up.
    fx_->answerNextDialog([](QDialog&) { return false; });
    // A dialog answer is queued in case the dialog opens, but the count must stay the same.
    form.MySetup->trigger();
    QCOMPARE(fx_->boxes.messages.size(), 1);
    QCOMPARE(fx_->boxes.messages[0].kind, MessageKind::Warning);
    QCOMPARE(fx_->boxes.messages[0].text,
             QStringLiteral("请您先停止正在进行的下载任务，然后再设置各项参数!"));
    // Events are processed so that a dialog queued for later would have shown up before the count
    // is checked.
    QCoreApplication::processEvents();
    QCOMPARE(fx_->dialogsShown, dialogsBefore);
    QVERIFY(form.downloadRunning());

    // Exit: No keeps everything running.
    fx_->boxes.answers = {MessageAnswer::No};
    // Answering No leaves the window open and the download running.
    form.MyExit->trigger();
    QCOMPARE(fx_->boxes.messages.size(), 2);
    QCOMPARE(fx_->boxes.messages[1].text, QStringLiteral("有任务正在下载，确定要退出吗？"));
    QCOMPARE(fx_->boxes.messages[1].kind, MessageKind::Warning);
    QCOMPARE(fx_->boxes.messages[1].buttons, MessageButtons::YesNo);
    QVERIFY(form.isVisible());
    QVERIFY(form.downloadRunning());

    // Yes closes as the close box does.
    fx_->boxes.answers = {MessageAnswer::Yes};
    // Answering Yes stops the download and closes the window.
    form.MyExit->trigger();
    QVERIFY(!form.isVisible());
    QVERIFY(!form.downloadRunning());
    // A queued book that was stopped becomes uncompleted; in a direct download the listed book was
    // never started and keeps its list state.
    QCOMPARE(bookFlag(form.table(), 2), direct ? Rc::StateList() : Rc::StateUncompleted());
}

void TestMainWindow::closeBoxDuringDownloadAsksNothing() {
    const QString address = fx_->stallingBook(QStringLiteral("slow"));
    fx_->writeHostFile();
    fx_->seed({SeedRecord::category(1, "根", 0, "2", "r1"),
               SeedRecord::book(2, "甲书", 1, address, Rc::StateList()),
               SeedRecord::book(3, "乙书", 1, address, Rc::StateCompleted())});
    fx_->start();
    fx_->form().MyStartDL->trigger();
    QVERIFY(fx_->form().downloadRunning());

    // The close box asks no question, unlike Exit, but still stops the download.
    fx_->form().close();
    QVERIFY(fx_->boxes.messages.isEmpty());
    QVERIFY(!fx_->form().downloadRunning());
    QCOMPARE(bookFlag(fx_->form().table(), 2), Rc::StateUncompleted());
    // Only the book that was running changes state; the completed one keeps its flag.
    QCOMPARE(bookFlag(fx_->form().table(), 3), Rc::StateCompleted());
    fx_->stop();

    // The catalogue file is reopened after the window has stopped, showing that the uncompleted
    // flag was written to disk.
    CatalogueTable file(fx_->path(QStringLiteral("qvtinfo.cds")));
    file.Open();
    QCOMPARE(bookFlag(file, 2), Rc::StateUncompleted());
}

// Enabled states are computed only when the download list's popup menu is about to show. The main
// menu shares those actions, so it shows whatever the last popup decided.
void TestMainWindow::contextMenuStateHoldsInMainMenu() {
    fx_->writeHostFile();
    fx_->seed({SeedRecord::category(1, "根", 0, "2", "r1"),
               SeedRecord::book(2, "甲书", 1, QStringLiteral("http://x/T00001_00.QVT"),
                                Rc::StateList())});
    fx_->start();
    TMainForm& form = fx_->form();
    const QString task = QStringLiteral("【任务】");
    const QList<QAction*> guarded = {menuAction(form, task, QStringLiteral("设置为不下载状态")),
                                     menuAction(form, task, QStringLiteral("设置为待下载状态")),
                                     menuAction(form, task, QStringLiteral("删除"))};
    for (QAction* action : guarded)
        QVERIFY(action);

    // With no entry selected, the guarded items must be disabled once the popup prepares itself.
    selectEntry(form, -1);
    emit form.PopupMenu1->aboutToShow();
    for (QAction* action : guarded)
        QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
    // A disabled delete does nothing, even from the keyboard.
    form.MyDelete->trigger();
    QCOMPARE(rowCount(form), 1);

    selectEntry(form, 0);
    for (QAction* action : guarded)
        QVERIFY(!action->isEnabled()); // until the menu opens again
    emit form.PopupMenu1->aboutToShow();
    for (QAction* action : guarded)
        QVERIFY(action->isEnabled());

    // The tree's menu: refresh needs a selected node, the update below it a category.
    form.TreeView->setCurrentItem(nullptr);
    // With no current node, both tree actions are disabled.
    emit form.PopupMenu2->aboutToShow();
    QVERIFY(!form.MyRefresh->isEnabled());
    QVERIFY(!form.MyUpdateCategory->isEnabled());
    form.TreeView->setCurrentItem(form.TreeView->topLevelItem(0));
    emit form.PopupMenu2->aboutToShow();
    // The top node allows a refresh but not the update of a category.
    QVERIFY(form.MyRefresh->isEnabled());
    QVERIFY(!form.MyUpdateCategory->isEnabled());
    form.TreeView->setCurrentItem(node(form, QStringLiteral("根")));
    emit form.PopupMenu2->aboutToShow();
    // A category node enables the category update.
    QVERIFY(form.MyUpdateCategory->isEnabled());
}

// Turning tips off must silence the views and the status panel while the tool bar buttons keep
// their captions as tooltips.
void TestMainWindow::tipsOffLeaveToolBarTooltips() {
    fx_->writeHostFile();
    fx_->serve("getroots", categoryAnswer({}));
    fx_->start();
    TMainForm& form = fx_->form();
    const QList<QWidget*> hinted = {form.TreeView, form.ListViewDownload, form.ListViewBook};
    for (QWidget* widget : hinted)
        QVERIFY(!widget->toolTip().isEmpty());

    // What the pointer rests on shows its tooltip: the tree's own, a row's, a status text's.
    const auto restOn = [](QWidget* widget) {
        // The helper hides any tooltip still showing and waits until it is gone, then sends a
        // ToolTip help event at (5, 5). It returns the text shown, or an empty string when no
        // tooltip appears.
        QToolTip::hideText();
        // If the old tooltip will not go away, a sentinel string is returned so that the
        // comparison fails visibly instead of reading stale text.
        if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
            return QStringLiteral("the last tooltip stays");
        QHelpEvent rest(QEvent::ToolTip, QPoint(5, 5), widget->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(widget, &rest);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(restOn(form.TreeView->viewport()), form.TreeView->toolTip());
    // The panel is given a long tooltip so that turning tips off is shown to suppress it too.
    form.StatusPanel0->setToolTip(QStringLiteral("一段很长的状态文字"));

    form.MyShowTip->trigger();
    QVERIFY(!form.MyShowTip->isChecked());
    // With tips off, the tooltip and status tip of each view are cleared.
    for (QWidget* widget : hinted) {
        QVERIFY(widget->toolTip().isEmpty());
        QVERIFY(widget->statusTip().isEmpty());
    }
    // Tips off: none at all, whatever the widget or its rows would say.
    form.TreeView->setToolTip(QStringLiteral("任何提示"));
    // Tooltip text set after switching tips off still does not appear, so the help events
    // themselves are suppressed rather than only the stored texts being cleared.
    for (QWidget* widget :
         {form.TreeView->viewport(), form.ListViewDownload->viewport(),
          form.ListViewBook->viewport(), static_cast<QWidget*>(form.StatusPanel0)})
        QCOMPARE(restOn(widget), QString());
    // The tree's tooltip is cleared again so that turning tips back on can be shown to restore the
    // tree's own text.
    form.TreeView->setToolTip(QString());
    // Tool bar buttons keep their captions as tooltips whatever the tips setting.
    QCOMPARE(form.ToolBar->widgetForAction(form.MyStartDL)->toolTip(), QStringLiteral("开始下载"));
    QCOMPARE(form.ToolBar->widgetForAction(form.MyAbout)->toolTip(), QStringLiteral("关于"));

    // Turning tips back on restores each view's tooltip text.
    form.MyShowTip->trigger();
    QVERIFY(form.MyShowTip->isChecked());
    QCOMPARE(form.ListViewBook->toolTip(), QStringLiteral("双击鼠标加入待下载列表"));
    QCOMPARE(form.ListViewDownload->toolTip(), QStringLiteral("右击鼠标显示菜单。"));
}

void TestMainWindow::helpAndReaderSayWhenMissing() {
    fx_->writeHostFile();
    fx_->serve("getroots", categoryAnswer({}));
    // Each variable is saved as unset or as its value, so that the guard can restore exactly what
    // was there.
    const QByteArrayList names = {"PATH", "XDG_DATA_HOME", "XDG_DATA_DIRS"};
    QList<std::optional<QByteArray>> before;
    for (const QByteArray& name : names)
        before << (qEnvironmentVariableIsSet(name.constData())
                       ? std::optional<QByteArray>(qgetenv(name.constData()))
                       : std::nullopt);
    // The scope guard restores the variables even when a comparison returns early.
    const auto restore = qScopeGuard([&] {
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (before[i])
                qputenv(names[i].constData(), *before[i]);
            else
                qunsetenv(names[i].constData());
        }
    });
    // PATH points at a folder that does not exist, so the reader program cannot be found. The XDG
    // variables point into the fixture folder, so no installed manual is found.
    qputenv("PATH", QFile::encodeName(fx_->path(QStringLiteral("nowhere"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(fx_->path(QStringLiteral("data"))));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(fx_->path(QStringLiteral("system"))));
    fx_->start();
    TMainForm& form = fx_->form();

    form.MyRunReader->trigger();
    form.MyHelp->trigger();
    // Each action reports its missing file in its own box, in the order the actions were
    // triggered, naming the program and the page.
    QCOMPARE(fx_->boxes.texts(),
             (QStringList{Rc::ui(Rc::ReaderMissing()).arg(QStringLiteral("lectio")),
                          Rc::ui(Rc::HelpMissing()).arg(QStringLiteral("index.html"))}));
    QCOMPARE(fx_->boxes.messages[0].kind, MessageKind::Information);

    // The manual is found where the desktop keeps data.
    const QString manual = fx_->path(QStringLiteral("data/qvtdownload/manual/index.html"));
    // Once the page exists under XDG_DATA_HOME, manualFile finds it at once, without a restart.
    QVERIFY(QDir().mkpath(QFileInfo(manual).path()));
    QVERIFY(writeFile(manual, "<html></html>"));
    QCOMPARE(TMainForm::manualFile(), manual);
}

void TestMainWindow::treeOpensAndKeepsWhatItFetched() {
    fx_->writeHostFile();
    // In the third field, "1" and "0" make a node fetch sub-categories and "2" makes it fetch
    // books, as the requests below show.
    fx_->serve("getroots", categoryAnswer({{"r1", gb("文学"), "1"}, {"r2", gb("历史"), "2"}}));
    fx_->serve("getcat?cat_id=r1",
               categoryAnswer({{"c1", gb("小说"), "2"}, {"c2", gb("诗歌"), "0"}}));
    fx_->serve("getbook?cat_id=c1&row_from=1&row_to=9000",
               bookAnswer({{"b1", gb("红楼梦"), gb("曹雪芹"), "120", "http://x/1/T00001_00.QVT"},
                           {"b2", gb("西游记"), gb("吴承恩"), "100", "http://x/2/T00001_00.QVT"}}));
    fx_->serve("getcat?cat_id=c2", categoryAnswer({}));
    fx_->start();
    TMainForm& form = fx_->form();
    // Start fetches only the roots; no deeper level is requested.
    QCOMPARE(fx_->server.requestCount("/servlet/getroots"), 1);
    QCOMPARE(form.TreeView->topLevelItemCount(), 1);
    QTreeWidgetItem* top = form.TreeView->topLevelItem(0);
    QCOMPARE(top->text(0), QStringLiteral("澄阅图书目录"));
    QCOMPARE(childTexts(top), S({"文学", "历史"}));
    QVERIFY(!top->isExpanded());

    // The top node opens nothing.
    form.TreeView->setCurrentItem(top);
    // On the top node neither a double-click nor a refresh sends a request, since the roots are
    // already present.
    form.TreeViewDblClick();
    form.MyRefreshExecute();
    QCOMPARE(fx_->server.requestCount(), 1);

    openNode(form, QStringLiteral("文学"));
    QCOMPARE(childTexts(node(form, QStringLiteral("文学"))), S({"小说", "诗歌"}));
    QVERIFY(node(form, QStringLiteral("文学"))->isExpanded());
    QCOMPARE(statusText(form), QStringLiteral("书目刷新完毕"));

    openNode(form, QStringLiteral("小说"));
    QCOMPARE(bookTitles(form), S({"红楼梦", "西游记"}));
    QCOMPARE(form.ListViewBook->model()->index(0, 1).data().toString(), QStringLiteral("曹雪芹"));
    QCOMPARE(form.ListViewBook->model()->index(0, 2).data().toString(), QStringLiteral("120"));
    QCOMPARE(infoText(form), QStringLiteral("此分类下书籍共2本。"));
    // A book category gets no tree children; its books go to the book list instead.
    QCOMPARE(node(form, QStringLiteral("小说"))->childCount(), 0);

    // A category of sub-categories leaves the book list alone; an empty answer is fetched again.
    openNode(form, QStringLiteral("诗歌"));
    // An empty answer leaves the node without children, so opening it again fetches again; the
    // count reaches 2.
    openNode(form, QStringLiteral("诗歌"));
    QCOMPARE(fx_->server.requestCount("/servlet/getcat?cat_id=c2"), 2);
    QCOMPARE(bookTitles(form), S({"红楼梦", "西游记"}));

    // Children in the table: rebuilt without a request.
    const int requests = fx_->server.requestCount();
    // The panel is cleared first, so that the status text set again can be seen being copied by
    // the timer.
    form.StatusPanel0->clear();
    openNode(form, QStringLiteral("文学"));
    QCOMPARE(fx_->server.requestCount(), requests);
    QCOMPARE(childTexts(node(form, QStringLiteral("文学"))), S({"小说", "诗歌"}));
    QCOMPARE(statusText(form), QStringLiteral("书目刷新完毕"));

    // The timer copies both texts into the panels.
    QTRY_COMPARE(form.StatusPanel0->text(), QStringLiteral("书目刷新完毕"));
    // The info panel gets the book count, copied by the same timer.
    QCOMPARE(form.StatusPanel1->text(), QStringLiteral("此分类下书籍共2本。"));
}

void TestMainWindow::refreshRefetchesByKind_data() {
    QTest::addColumn<QByteArray>("kind");
    // An empty query means the refresh must send no request.
    QTest::addColumn<QByteArray>("query"); // empty: no request
    QTest::newRow("kind 0") << QByteArray("0") << QByteArray("getcat?cat_id=r1");
    QTest::newRow("kind 1") << QByteArray("1") << QByteArray("getcat?cat_id=r1");
    QTest::newRow("kind 2") << QByteArray("2")
                            << QByteArray("getbook?cat_id=r1&row_from=1&row_to=9000");
    // Kind 5 sends no request, but the refresh still clears the old sub-categories.
    QTest::newRow("kind 5") << QByteArray("5") << QByteArray();
}

void TestMainWindow::refreshRefetchesByKind() {
    QFETCH(QByteArray, kind);
    QFETCH(QByteArray, query);
    fx_->writeHostFile();
    // The seed holds the root with the row's kind, a completed book under it, a sub-category and a
    // grandchild below that.
    fx_->seed({SeedRecord::category(1, "根", 0, kind.constData(), "r1"),
               SeedRecord::book(2, "旧书", 1, QStringLiteral("http://x/T00001_00.QVT"),
                                Rc::StateCompleted()),
               SeedRecord::category(3, "旧类", 1, "1", "c3"),
               SeedRecord::category(4, "孙类", 3, "1", "c4")});
    if (kind == "2")
        fx_->serve(query,
                   bookAnswer({{"b9", gb("新书"), gb("作者"), "10", "http://x/9/T00001_00.QVT"}}));
    else if (!query.isEmpty())
        fx_->serve(query, categoryAnswer({{"c9", gb("新类"), "1"}}));
    fx_->start();
    TMainForm& form = fx_->form();
    form.TreeView->setCurrentItem(node(form, QStringLiteral("根")));
    form.MyRefresh->trigger();

    // Exactly one request goes out, to the path chosen by the kind.
    QCOMPARE(fx_->server.requestCount(), query.isEmpty() ? 0 : 1);
    if (!query.isEmpty())
        QCOMPARE(fx_->server.lastRequest().path, "/servlet/" + query);
    CatalogueTable& table = form.table();
    // The book in the download list stays; the category the server no longer lists goes with
    // what lies below it.
    QCOMPARE(bookFlag(table, 2), Rc::StateCompleted());
    QCOMPARE(bookFlag(table, 3), QByteArray("<none>"));
    QCOMPARE(bookFlag(table, 4), QByteArray("<none>"));
    QCOMPARE(statusText(form), QStringLiteral("书目刷新完毕"));
    // The listed book the server no longer lists stays where it was, beside what came.
    if (query.isEmpty()) {
        // With nothing fetched, only the old book remains under the root.
        QCOMPARE(childTexts(node(form, QStringLiteral("根"))), S({"旧书"}));
        return;
    }
    // The fetched child is a new record after the highest ID.
    QCOMPARE(bookFlag(table, 5), kind == "2" ? qvt::notListedMarker() : QByteArray());
    // Books fetched from the server carry the not-listed marker, while categories get an empty
    // flag; the new record's ID is 5, one past the seeded 4.
    if (kind == "2")
        QCOMPARE(bookTitles(form), S({"旧书", "新书"}));
    else
        QCOMPARE(childTexts(node(form, QStringLiteral("根"))), S({"旧书", "新类"}));
}

void TestMainWindow::openingIsRefusedDuringFetch() {
    fx_->writeHostFile();
    fx_->seed({SeedRecord::category(1, "甲类", 0, "1", "r1"),
               SeedRecord::category(2, "乙类", 0, "1", "r2")});
    // A delay of 200 ms keeps the fetch in progress long enough for the handler to act during it.
    TestResponse slow = TestResponse::ok(categoryAnswer({{"c1", gb("子类"), "1"}}));
    slow.delayMs = 200;
    fx_->server.setResponse("/servlet/getcat?cat_id=r1", slow);
    fx_->serve("getcat?cat_id=r2", categoryAnswer({}));
    fx_->start();
    TMainForm& form = fx_->form();

    bool busyDuringFetch = false;
    QString statusDuringFetch;
    // The handler runs when the server receives the request, that is, while the window is still
    // waiting for the answer.
    QObject::connect(&fx_->server, &TestHttpServer::requestReceived, &form, [&] {
        busyDuringFetch = form.TreeView->cursor().shape() == Qt::WaitCursor;
        statusDuringFetch = statusText(form);
        // Another node selected and opened, then refreshed, while the first fetch waits.
        form.TreeView->setCurrentItem(node(form, QStringLiteral("乙类")));
        // Both the double-click and the refresh on the other node are refused while the first
        // fetch runs.
        form.TreeViewDblClick();
        form.MyRefreshExecute();
    });
    openNode(form, QStringLiteral("甲类"));
    // During a fetch the tree shows a wait cursor and the status says a fetch is in progress.
    QVERIFY(busyDuringFetch);
    QCOMPARE(statusDuringFetch, QStringLiteral("正在从澄阅下载书目列表，正在刷新，请等待..."));
    QCOMPARE(fx_->server.requestCount(), 1);
    QCOMPARE(fx_->server.lastRequest().path, QByteArray("/servlet/getcat?cat_id=r1"));
    // The node that was double-clicked gets the children, not the one selected meanwhile.
    QCOMPARE(childTexts(node(form, QStringLiteral("甲类"))), S({"子类"}));
    // The children go to the node captured when the fetch started, not to the current node.
    QCOMPARE(node(form, QStringLiteral("乙类"))->childCount(), 0);
    QVERIFY(form.TreeView->cursor().shape() != Qt::WaitCursor);
}

void TestMainWindow::stopDuringFetchLeavesNodeEmpty() {
    fx_->writeHostFile();
    fx_->seed({SeedRecord::category(1, "甲类", 0, "1", "r1"),
               SeedRecord::category(2, "旧子", 1, "1", "c2")});
    // The NoAnswer fault means the server never answers, so only the stop action can end the
    // request.
    fx_->server.setResponse("/servlet/getcat?cat_id=r1",
                            TestResponse::withFault(TestResponse::Fault::NoAnswer, "x"));
    fx_->start();
    TMainForm& form = fx_->form();
    // The connection is kept so that it can be disconnected before the second refresh.
    const auto stopper = QObject::connect(&fx_->server, &TestHttpServer::requestReceived, &form,
                                          [&] { form.MyStopNet->trigger(); });
    form.TreeView->setCurrentItem(node(form, QStringLiteral("甲类")));
    form.MyRefresh->trigger();

    // A stopped fetch reports the content error in the status text and shows no box.
    QCOMPARE(statusText(form), ui(Rc::ContentError()));
    // The tree node is left empty, even though its old child record remains in the table.
    QCOMPARE(node(form, QStringLiteral("甲类"))->childCount(), 0);
    QVERIFY(fx_->boxes.messages.isEmpty());
    // The stopped refresh changed nothing: the old child stays, nothing was appended.
    QCOMPARE(bookFlag(form.table(), 2), QByteArray());
    // The highest ID is unchanged, so nothing was appended to the table.
    QCOMPARE(form.table().HighestId(), 2);
    QVERIFY(form.TreeView->cursor().shape() != Qt::WaitCursor);

    // The next refresh fetches again.
    QObject::disconnect(stopper);
    // The handler is disconnected first, so that this refresh is not stopped as well.
    fx_->serve("getcat?cat_id=r1", categoryAnswer({{"c5", gb("新子"), "1"}}));
    form.MyRefresh->trigger();
    QCOMPARE(childTexts(node(form, QStringLiteral("甲类"))), S({"新子"}));
}

void TestMainWindow::closeDuringFetch() {
    fx_->writeHostFile();
    fx_->seed({SeedRecord::category(1, "甲类", 0, "1", "r1"),
               SeedRecord::book(2, "甲书", 9, QStringLiteral("http://x/T00001_00.QVT"),
                                Rc::StateList())});
    fx_->server.setResponse("/servlet/getcat?cat_id=r1",
                            TestResponse::withFault(TestResponse::Fault::NoAnswer, "x"));
    fx_->start();
    TMainForm& form = fx_->form();
    // Closing the window while its request waits must end that request.
    QObject::connect(&fx_->server, &TestHttpServer::requestReceived, &form, [&] { form.close(); });
    openNode(form, QStringLiteral("甲类"));

    // The close ended the request; the failure went to the status text, not a box.
    QVERIFY(!form.isVisible());
    QVERIFY(fx_->boxes.messages.isEmpty());
    QCOMPARE(statusText(form), ui(Rc::ContentError()));
    // The requests are cleared before the restart so that the next start is checked on its own.
    fx_->stop();
    fx_->server.clearRequests();
    fx_->start();
    QCOMPARE(column(fx_->form(), DownloadListModel::ColTitle), S({"甲书"}));
}

void TestMainWindow::badKindIsReportedInStatus() {
    fx_->writeHostFile();
    // The kind "x1" is not a number, so opening the node fails before any request is made.
    fx_->seed({SeedRecord::category(1, "甲类", 0, "x1", "r1")});
    fx_->start();
    TMainForm& form = fx_->form();
    openNode(form, QStringLiteral("甲类"));
    // The conversion error goes to the status text and no box is shown.
    QCOMPARE(statusText(form), QStringLiteral("'x1' is not a valid integer value"));
    QVERIFY(fx_->boxes.messages.isEmpty());
    QCOMPARE(fx_->server.requestCount(), 0);
}

void TestMainWindow::localSearch_data() {
    QTest::addColumn<int>("method"); // 0 prefix, 1 anywhere
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("author");
    QTest::addColumn<QStringList>("found");

    const QString none;
    // The title prefix "abc" matches "abcd" and "ABC x" but not "xabc", and never the category
    // "abc 类", since only books are searched.
    QTest::newRow("prefix, Latin case ignored")
        << 0 << QStringLiteral("abc") << none << S({"abcd", "ABC x"});
    QTest::newRow("anywhere, Latin case ignored")
        << 1 << QStringLiteral("abc") << none << S({"abcd", "ABC x", "xabc"});
    QTest::newRow("blanks trimmed")
        << 1 << QStringLiteral("  ABC  ") << none << S({"abcd", "ABC x", "xabc"});
    QTest::newRow("prefix, Chinese") << 0 << QStringLiteral("中文") << none << S({"中文书"});
    QTest::newRow("anywhere, Chinese") << 1 << QStringLiteral("文书") << none << S({"中文书"});
    // 形 is D0CE: the second byte of 中 (D6D0) followed by the first of 文 (CEC4).
    QTest::newRow("anywhere, never across characters")
        << 1 << QStringLiteral("形") << none << QStringList{};
    // 丄 is 81 41: its second byte is the letter A.
    QTest::newRow("anywhere, letter never matches a second byte")
        << 1 << QStringLiteral("a") << none << S({"abcd", "ABC x", "xabc", "ab*", "abz"});
    // An apostrophe in the search text is matched as an ordinary character, whether as a prefix or
    // anywhere in the title.
    QTest::newRow("prefix, quote") << 0 << QStringLiteral("it'") << none << S({"it's"});
    QTest::newRow("anywhere, quote") << 1 << QStringLiteral("'s") << none << S({"it's"});
    // "ab*" finds "ab*" only and not "abz", so the star is not a wildcard.
    QTest::newRow("prefix, star stays literal") << 0 << QStringLiteral("ab*") << none << S({"ab*"});
    // Author matching ignores Latin case: "lu" finds both "Lu Xun" and "lu xun".
    QTest::newRow("prefix, author only")
        << 0 << none << QStringLiteral("lu") << S({"abcd", "xabc"});
    QTest::newRow("anywhere, author only")
        << 1 << none << QStringLiteral("XUN") << S({"abcd", "xabc"});
    // When both fields are filled, both must match: "xabc" fails the title prefix, so only "abcd"
    // remains.
    QTest::newRow("prefix, both must match")
        << 0 << QStringLiteral("abc") << QStringLiteral("lu") << S({"abcd"});
    QTest::newRow("anywhere, both must match")
        << 1 << QStringLiteral("abc") << QStringLiteral("xun") << S({"abcd", "xabc"});
    QTest::newRow("no match") << 1 << QStringLiteral("zzz") << none << QStringList{};
}

void TestMainWindow::localSearch() {
    QFETCH(int, method);
    QFETCH(QString, title);
    QFETCH(QString, author);
    QFETCH(QStringList, found);

    const QString address = QStringLiteral("http://x/T00001_00.QVT");
    // Every seeded book carries the not-listed marker, and the search still finds them.
    const QByteArray free = qvt::notListedMarker();
    fx_->writeHostFile();
    fx_->seed({SeedRecord::category(1, "abc", 0, "2", "r1"),
               SeedRecord::book(2, "abcd", 1, address, free, "Lu Xun"),
               SeedRecord::book(3, "ABC x", 1, address, free, "Ba Jin"),
               SeedRecord::book(4, "xabc", 1, address, free, "lu xun"),
               SeedRecord::book(5, "中文书", 1, address, free),
               SeedRecord::book(6, "it's", 1, address, free),
               SeedRecord::book(7, "ab*", 1, address, free),
               SeedRecord::book(8, "abz", 1, address, free),
               SeedRecord::book(9, "丄", 1, address, free, "x"),
               SeedRecord::category(10, "abc 类", 1, "1", "c10")});
    // Confirms the byte pair that the "second byte" row depends on before the search runs.
    QCOMPARE(gb("丄"), QByteArray("\x81\x41"));
    fx_->start();
    TMainForm& form = fx_->form();
    // The dialog's fields are filled before the action is triggered, and the queued answer only
    // clicks OK.
    TLocalSearchForm& dialog = fx_->windows().LocalSearchForm();
    dialog.CBMethod->setCurrentIndex(method);
    dialog.EditBookName->setText(title);
    dialog.EditAuthor->setText(author);
    fx_->answerNextDialog([](QDialog& d) {
        static_cast<TLocalSearchForm&>(d).BBOK->click();
        return false;
    });
    form.MyLocalSearch->trigger();

    // On failure, the first box's text is printed, to show why the search was refused.
    QVERIFY2(fx_->boxes.messages.isEmpty(),
             fx_->boxes.messages.isEmpty() ? "" : qPrintable(fx_->boxes.messages[0].text));
    QCOMPARE(bookTitles(form), found);
    // The info text reports the number of books found.
    QCOMPARE(infoText(form),
             QStringLiteral("搜索完毕,查到符合条件的书籍共%1本。").arg(found.size()));
}

void TestMainWindow::blankSearchKeepsDialogOpen() {
    fx_->writeHostFile();
    fx_->seed({SeedRecord::category(1, "类", 0, "2", "r1"),
               SeedRecord::book(2, "abc", 1, QStringLiteral("http://x/T00001_00.QVT"),
                                qvt::notListedMarker())});
    fx_->start();
    TMainForm& form = fx_->form();
    TLocalSearchForm& dialog = fx_->windows().LocalSearchForm();

    // First a search that finds the book, so a later cancel can be seen to change nothing.
    dialog.CBMethod->setCurrentIndex(1);
    // A first search that succeeds, setting the result that the cancelled search below must leave
    // as it is.
    dialog.EditBookName->setText(QStringLiteral("abc"));
    fx_->answerNextDialog([](QDialog& d) {
        static_cast<TLocalSearchForm&>(d).BBOK->click();
        return false;
    });
    form.MyLocalSearch->trigger();
    QCOMPARE(bookTitles(form), S({"abc"}));

    bool stayedOpen = false;
    // A title of blanks and a tab, with an empty author, counts as nothing typed.
    dialog.EditBookName->setText(QStringLiteral(" \t "));
    dialog.EditAuthor->clear();
    fx_->answerNextDialog([&](QDialog& d) {
        static_cast<TLocalSearchForm&>(d).BBOK->click();
        stayedOpen = d.isVisible();
        return false; // then cancel
    });
    form.MyLocalSearch->trigger();
    // OK with nothing typed shows an information box and leaves the dialog open.
    QVERIFY(stayedOpen);
    QCOMPARE(fx_->boxes.messages.size(), 1);
    QCOMPARE(fx_->boxes.messages[0].kind, MessageKind::Information);
    QCOMPARE(fx_->boxes.messages[0].text, QStringLiteral("请填写您要查找的书名/作者信息!"));
    // BookName still returns the last accepted title, and the edit keeps the blanks typed.
    QCOMPARE(dialog.BookName(), QStringLiteral("abc"));
    QCOMPARE(bookTitles(form), S({"abc"}));
    QCOMPARE(dialog.EditBookName->text(), QStringLiteral(" \t "));
}

void TestMainWindow::traditionalChineseSystem() {
    fx_->writeHostFile();
    fx_->seed({SeedRecord::category(1, "文学", 0, "2", "r1")});
    fx_->serve("getbook?cat_id=r1&row_from=1&row_to=9000",
               bookAnswer({{"b1", gb("红楼梦"), gb("曹雪芹"), "120", "http://x/1/T00001_00.QVT"},
                           {"b2", gb("水浒传"), gb("施耐庵"), "90", "http://x/2/T00001_00.QVT"}}));
    // Code page 950 is set before start, so the simplified names in the catalogue and on the
    // server are shown in traditional characters.
    qputenv("QVT_CODEPAGE", "950");
    fx_->start();
    TMainForm& form = fx_->form();
    QCOMPARE(childTexts(form.TreeView->topLevelItem(0)), S({"文學"}));
    openNode(form, QStringLiteral("文學"));
    QCOMPARE(bookTitles(form), S({"紅樓夢", "水滸傳"}));
    // Children name their parent as the tree shows it.
    CatalogueTable& table = form.table();
    table.setFilter("ID=2");
    table.setFiltered(true);
    // The stored parent name is the tree's traditional text encoded in code page 950, while the
    // book's own name keeps the bytes as served.
    QCOMPARE(table.AsString(CatalogueField::ParentName),
             platform::fromUnicode(950, QStringLiteral("文學")));
    QCOMPARE(table.AsString(CatalogueField::ItemName), gb("红楼梦"));

    // A title typed in traditional characters finds the book stored in simplified ones.
    TLocalSearchForm& dialog = fx_->windows().LocalSearchForm();
    // Both the prefix and the anywhere method find the book from traditional characters.
    for (int method : {0, 1}) {
        dialog.CBMethod->setCurrentIndex(method);
        dialog.EditBookName->setText(method == 0 ? QStringLiteral("紅樓") : QStringLiteral("樓夢"));
        fx_->answerNextDialog([](QDialog& d) {
            static_cast<TLocalSearchForm&>(d).BBOK->click();
            return false;
        });
        form.MyLocalSearch->trigger();
        QCOMPARE(bookTitles(form), S({"紅樓夢"}));
    }

    form.ListViewBook->setCurrentIndex(form.ListViewBook->model()->index(0, 0));
    form.ListViewBookDblClick();
    QCOMPARE(column(form, DownloadListModel::ColTitle), S({"紅樓夢"}));
    // Adding the same book a second time is refused with one box.
    form.ListViewBookDblClick();
    QCOMPARE(fx_->boxes.messages.size(), 1); // the same book twice
}

void TestMainWindow::catalogueSurvivesRestart() {
    serveNovels(*fx_, {{"b1", gb("一书"), gb("甲"), "1", "http://x/1/T00001_00.QVT"},
                       {"b2", gb("二书"), gb("乙"), "2", "http://x/2/T00001_00.QVT"},
                       {"b3", gb("三书"), gb("丙"), "3", "http://x/3/T00001_00.QVT"},
                       {"b4", gb("四书"), gb("丁"), "4", "http://x/4/T00001_00.QVT"}});
    fx_->start();
    {
        TMainForm& form = fx_->form();
        openNovels(form);
        QVERIFY2(bookTitles(form).size() == 4, qPrintable(statusText(form)));
        // Books are added in the order 2, 0, 1, 3, so that the download list's own order can be
        // told apart from the book list's order.
        for (int row : {2, 0, 1, 3}) {
            form.ListViewBook->setCurrentIndex(form.ListViewBook->model()->index(row, 0));
            form.ListViewBookDblClick();
        }
        QCOMPARE(column(form, DownloadListModel::ColTitle), S({"三书", "一书", "二书", "四书"}));
        // Entry 2 is "二书", which is set to not download; entry 3 is "四书", which is deleted once
        // the popup has enabled Delete.
        selectEntry(form, 2);
        form.MySetNotDL->trigger();
        selectEntry(form, 3);
        emit form.PopupMenu1->aboutToShow();
        form.MyDelete->trigger();
        form.MyExit->trigger();
    }
    // Stop ends the first run, and the requests are cleared so that the second start can be shown
    // to send none.
    fx_->stop();
    fx_->server.clearRequests();

    fx_->start();
    TMainForm& form = fx_->form();
    QCOMPARE(fx_->server.requestCount(), 0);
    QCOMPARE(childTexts(form.TreeView->topLevelItem(0)), S({"文学"}));
    // After the restart the list follows the books' order in the category, not the order in which
    // they were added, and the deleted book stays out.
    QCOMPARE(column(form, DownloadListModel::ColTitle), S({"一书", "二书", "三书"}));
    // The not-download state survives the restart.
    QCOMPARE(column(form, DownloadListModel::ColState), S({"列表未下载", "不下载", "列表未下载"}));
    QCOMPARE(column(form, DownloadListModel::ColAuthor), S({"甲", "乙", "丙"}));
    // The book list is rebuilt from the catalogue file without a request, and the deleted book is
    // still in the category.
    openNovels(form);
    QCOMPARE(fx_->server.requestCount(), 0);
    QCOMPARE(bookTitles(form), S({"一书", "二书", "三书", "四书"}));
}

// 刷新所选的图书目录 on a category whose books are in the download list: they stay in it, across
// a restart, whether the server answers or not.
void TestMainWindow::treeRefreshKeepsTheDownloadList() {
    // Three books are added and the second is set to not download, then their category is
    // refreshed twice, once with the server up and once with it gone.
    const QList<ServedBook> books{{"b1", gb("一书"), gb("甲"), "1", "http://x/1/T00001_00.QVT"},
                                  {"b2", gb("二书"), gb("乙"), "2", "http://x/2/T00001_00.QVT"},
                                  {"b3", gb("三书"), gb("丙"), "3", "http://x/3/T00001_00.QVT"},
                                  {"b4", gb("四书"), gb("丁"), "4", "http://x/4/T00001_00.QVT"}};
    serveNovels(*fx_, books);
    fx_->start();
    {
        TMainForm& form = fx_->form();
        openNovels(form);
        for (int row : {0, 1, 2}) {
            form.ListViewBook->setCurrentIndex(form.ListViewBook->model()->index(row, 0));
            form.ListViewBookDblClick();
        }
        selectEntry(form, 1);
        form.MySetNotDL->trigger();

        // Refreshing the book category itself fetches its books again and appends them as new
        // records.
        form.TreeView->setCurrentItem(node(form, QStringLiteral("小说")));
        form.MyRefresh->trigger();
        QCOMPARE(statusText(form), QStringLiteral("书目刷新完毕"));
        QCOMPARE(bookTitles(form), S({"一书", "二书", "三书", "四书"}));
        // The entries follow their books to the new records.
        for (int row = 0; row < rowCount(form); ++row)
            QVERIFY(form.table().Contains(form.queue().entry(row).id));
        // The four fetched books take the four highest IDs, so the first entry points at the
        // highest ID minus 3.
        QCOMPARE(form.queue().entry(0).id, form.table().HighestId() - 3);

        // The server gone: the refresh fails and changes nothing.
        const qint32 highest = form.table().HighestId();
        // With the server gone the refresh fails; the highest ID, the tree and the download list
        // all stay as they were.
        fx_->server.goAway();
        form.MyRefresh->trigger();
        QCOMPARE(statusText(form), ui(Rc::ContentError()));
        QCOMPARE(form.table().HighestId(), highest);
        QCOMPARE(childTexts(node(form, QStringLiteral("文学"))), S({"小说"}));
        QCOMPARE(column(form, DownloadListModel::ColTitle), S({"一书", "二书", "三书"}));
        form.MyExit->trigger();
    }
    fx_->stop();
    // comeBack must succeed before the restart, since the second start fetches from the server
    // again.
    QVERIFY(fx_->server.comeBack());

    fx_->start();
    TMainForm& form = fx_->form();
    QCOMPARE(column(form, DownloadListModel::ColTitle), S({"一书", "二书", "三书"}));
    QCOMPARE(column(form, DownloadListModel::ColState), S({"列表未下载", "不下载", "列表未下载"}));
    // A listed book can be taken off the list as ever.
    selectEntry(form, 2);
    // The popup is prepared first, because Delete is enabled only by it.
    emit form.PopupMenu1->aboutToShow();
    form.MyDelete->trigger();
    QVERIFY(fx_->boxes.messages.isEmpty());
    QCOMPARE(column(form, DownloadListModel::ColTitle), S({"一书", "二书"}));
}

void TestMainWindow::notListedBooksStayOutOnEveryCodePage_data() {
    QTest::addColumn<QByteArray>("codePage");
    QTest::newRow("950") << QByteArray("950");
    QTest::newRow("1252") << QByteArray("1252");
}

// One book is added under code page 936, then the program restarts under the row's code page.
void TestMainWindow::notListedBooksStayOutOnEveryCodePage() {
    QFETCH(QByteArray, codePage);
    serveNovels(*fx_, {{"b1", gb("一书"), gb("甲"), "1", "http://x/1/T00001_00.QVT"},
                       {"b2", gb("二书"), gb("乙"), "2", "http://x/2/T00001_00.QVT"},
                       {"b3", gb("三书"), gb("丙"), "3", "http://x/3/T00001_00.QVT"}});
    fx_->start();
    {
        TMainForm& form = fx_->form();
        openNovels(form);
        QCOMPARE(bookTitles(form).size(), 3);
        form.ListViewBook->setCurrentIndex(form.ListViewBook->model()->index(1, 0));
        form.ListViewBookDblClick();
    }
    fx_->stop();

    // The same file on a traditional-Chinese or a Western system: the books written as not
    // listed stay out of the download list.
    qputenv("QVT_CODEPAGE", codePage);
    fx_->start();
    // Only the added book returns; the two books still marked not listed stay out of the download
    // list whatever the code page.
    QCOMPARE(rowCount(fx_->form()), 1);
}

void TestMainWindow::catalogueOfAnotherProgramIsLeftAlone() {
    fx_->writeHostFile();
    fx_->seed({SeedRecord::category(1, "根", 0, "2", "r1"),
               SeedRecord::book(2, "甲书", 1, QStringLiteral("http://x/T00001_00.QVT"),
                                Rc::StateList())});
    // The file's bytes are kept so that they can be shown to be untouched after the refused start.
    const QString file = fx_->path(QStringLiteral("qvtinfo.cds"));
    const QByteArray before = readAll(file);
    // The lock is held by this same process, so the refusal names this application and its own
    // process ID.
    CatalogueLock other(file);
    QVERIFY(other.tryLock());

    // The window does not come up: it says who writes the catalogue and writes nothing.
    const QString refusal = fx_->startRefused();
    // The refusal text names the holder's application name and process ID.
    QVERIFY2(refusal.contains(QStringLiteral("正被另一个程序使用：%1（进程 %2，")
                                  .arg(QCoreApplication::applicationName())
                                  .arg(QCoreApplication::applicationPid())),
             qPrintable(refusal));
    QCOMPARE(readAll(file), before);
    QCOMPARE(fx_->server.requestCount(), 0);

    // The program says so in a box, and to whoever started it with its exit status.
    MemoryCredentialStore credentials;
    // The settings run against in-memory credentials.
    SettingsStore settingsStore(credentials);
    const qsizetype boxesBefore = fx_->boxes.messages.size();
    // runProgram returns 1 as its exit status, adds one box and leaves the file as it was.
    QCOMPARE(runProgram(settingsStore, file), 1);
    QCOMPARE(fx_->boxes.messages.size(), boxesBefore + 1);
    QVERIFY(fx_->boxes.messages.last().text.contains(u"正被另一个程序使用"));
    QCOMPARE(readAll(file), before);
}

// The catalogue path is a symbolic link into a folder that does not exist, as on a drive that is
// not mounted.
void TestMainWindow::catalogueOnAnUnmountedDriveIsNoEmptyCatalogue() {
#ifndef Q_OS_UNIX
    QSKIP("links are a Unix affair here");
#else
    fx_->writeHostFile();
    const QString file = fx_->path(QStringLiteral("qvtinfo.cds"));
    const QString onDrive = fx_->path(QStringLiteral("drive/qvtinfo.cds"));
    QVERIFY(QFile::link(onDrive, file));

    // The refusal names the link's target and the system error.
    const QString refusal = fx_->startRefused();
    QVERIFY2(refusal.contains(onDrive) &&
                 refusal.contains(QStringLiteral("No such file or directory")),
             qPrintable(refusal));
    QVERIFY(QFileInfo(file).isSymLink());
    // The link is still in place and its target folder is not created, so no empty catalogue is
    // made at the target.
    QVERIFY(!QFileInfo::exists(fx_->path(QStringLiteral("drive"))));
    QCOMPARE(fx_->server.requestCount(), 0);
#endif
}

// Started where the catalogue was missing, the window fetched its own; the user's is put in
// place before it closes.
void TestMainWindow::catalogueThatAppearsWhileTheWindowRunsIsKept() {
    // The window starts without a catalogue file and fetches the roots; then another file is
    // copied in while the window runs.
    fx_->writeHostFile();
    fx_->serve("getroots", categoryAnswer({{"r1", gb("文学"), "1"}}));
    fx_->start();
    QCOMPARE(fx_->server.requestCount("/servlet/getroots"), 1);

    const QString file = fx_->path(QStringLiteral("qvtinfo.cds"));
    const QString users = fx_->path(QStringLiteral("users.cds"));
    seedFile(users, listedBooks({Rc::StateList(), Rc::StateUncompleted(), Rc::StateCompleted()},
                                {QStringLiteral("http://x/1/T00001_00.QVT"),
                                 QStringLiteral("http://x/2/T00001_00.QVT"),
                                 QStringLiteral("http://x/3/T00001_00.QVT")}));
    QFile::remove(file);
    QVERIFY(QFile::copy(users, file));
    const QByteArray before = readAll(file);

    // Stopping the window must leave the new file as it is, say so in a box, and keep its bytes
    // unchanged.
    fx_->stop();
    QVERIFY2(fx_->boxes.texts().join(u'\n').contains(QStringLiteral("left untouched")),
             qPrintable(fx_->boxes.texts().join(u'\n')));
    QCOMPARE(readAll(file), before);
}

int main(int argc, char** argv) {
    // Code page 936 is set before QApplication is created, so tests start on it unless they set
    // another; qExec then runs the slots in declared order.
    qputenv("QVT_CODEPAGE", "936");
    QApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
