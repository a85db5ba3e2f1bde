// The window as a user leaves it and finds it again, and the keyboard and sorting of its lists.

#include "app/DownloadListModel.h"
#include "app/TMainForm.h"
#include "app/WindowLayout.h"
#include "catalogue/TLocalSearchForm.h"
#include "platform/CodePage.h"
#include "tests/app/ProgramFixture.h"
#include "texts/Rc.h"

#include <QApplication>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

using namespace app_test;
using platform::MessageKind;

namespace {

// Builds a QStringList from UTF-8 literals, because the Chinese titles compared in these tests are
// written as plain char strings.
QStringList texts(std::initializer_list<const char*> utf8) {
    QStringList list;
    for (const char* text : utf8)
        list << QString::fromUtf8(text);
    return list;
}

SeedRecord bookWithPages(qint32 id, const char* title, const char* pages,
                         const QByteArray& bookFlag) {
    // Each book its own address: the download list tells books apart by it.
    SeedRecord book = SeedRecord::book(
        id, title, 1, QStringLiteral("http://x/%1/T00001_00.QVT").arg(id), bookFlag);
    book.pages = pages;
    return book;
}

// A book category "书库" holding five books in the order of their IDs.
QList<SeedRecord> fiveBooks(const QByteArray& firstTwoFlags = qvt::notListedMarker()) {
    const QByteArray free = qvt::notListedMarker();
    // IDs 2 to 6 give the catalogue order 中国, 北京, 安徽, 第10册, 第2册, which is the order expected when
    // no sort applies. Their pages are 100, 9, 10, a text and 10, so two books tie on 10 and one
    // has no number. Only the first two books take firstTwoFlags; the others always get the
    // not-listed marker.
    return {SeedRecord::category(1, "书库", 0, "2", "r1"),
            bookWithPages(2, "中国", "100", firstTwoFlags),
            bookWithPages(3, "北京", "9", firstTwoFlags),
            bookWithPages(4, "安徽", "10", free),
            bookWithPages(5, "第10册", "未知", free),
            bookWithPages(6, "第2册", "10", free)};
}

// The screen's available geometry, which is the area firstGeometry is given in these tests.
QRect available(const TMainForm& form) {
    return form.screen()->availableGeometry();
}

// Activates the widget's window and gives the widget focus, waiting up to 30 s for the activation
// and then for the focus to arrive, because key clicks go to whichever widget has focus.
void focus(QWidget& widget) {
    widget.window()->activateWindow();
    widget.setFocus();
    QVERIFY(QTest::qWaitForWindowActive(widget.window(), 30000));
    QTRY_VERIFY(widget.hasFocus());
}

} // namespace

class TestWindowUse : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstStartIsCentredWithRoomForDownloads();
    void firstStartFitsTheScreen_data();
    void firstStartFitsTheScreen();
    void layoutComesBackAfterRestart();
    void damagedLayoutGivesTheFirstLayout();
    void bookListSorts_data();
    void bookListSorts();
    void headerClicksSortReverseAndRestore();
    void enterOpensTheSelectedCategory();
    void enterAddsEverySelectedBook();
    void enterAddsTheSelectedBooksInTheListsOrder();
    void enterConfirmsTheLocalSearch();

private:
    // Rebuilt for each test, and init writes a host file into each new fixture.
    std::unique_ptr<ProgramFixture> fx_;
};

void TestWindowUse::init() {
    fx_ = std::make_unique<ProgramFixture>();
    fx_->writeHostFile();
}

void TestWindowUse::cleanup() {
    fx_.reset();
}

void TestWindowUse::firstStartIsCentredWithRoomForDownloads() {
    QList<SeedRecord> records = {SeedRecord::category(1, "书库", 0, "2", "r1")};
    // Ten books already in the list state fill the download list, so the test can measure how many
    // rows its first-start height shows.
    for (int id = 2; id < 12; ++id)
        records << SeedRecord::book(
            id, "书", 1, QStringLiteral("http://x/%1/T00001_00.QVT").arg(id), Rc::StateList());
    fx_->seed(records);
    fx_->start();
    TMainForm& form = fx_->form();

    const QRect screen = available(form);
    QCOMPARE(form.geometry(), WindowLayout::firstGeometry(screen));
    QCOMPARE(form.geometry().center(), screen.center());
    // The designed minimum of 642 by 375 still holds, and the width exceeds 60% of the available
    // width (width × 10 > screen width × 6).
    QVERIFY(form.width() >= 642 && form.height() >= 375);
    QVERIFY(form.width() * 10 > screen.width() * 6);

    QCOMPARE(rowCount(form), 10);
    const int rowHeight =
        form.ListViewDownload->visualRect(form.ListViewDownload->model()->index(0, 0)).height();
    QVERIFY(rowHeight > 0);
    // More than five whole rows must fit in the download view; its viewport height is printed on
    // failure.
    QVERIFY2(form.ListViewDownload->viewport()->height() / rowHeight > 5,
             qPrintable(QString::number(form.ListViewDownload->viewport()->height())));
}

void TestWindowUse::firstStartFitsTheScreen_data() {
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    // Expected sizes for each available area: 896 × 539 is 70% of 1280 × 770 in each direction.
    QTest::newRow("1280x800") << QRect(0, 0, 1280, 770) << QSize(896, 539);
    // Scale factor 2 on a 1280x800 screen: narrower than the designed 642 pixels.
    QTest::newRow("scale 2") << QRect(0, 0, 640, 385) << QSize(576, 347);
    // Here 70% of 800 × 500 would be 560 × 350, which is below the designed 642 × 375, and the
    // designed size is what is expected.
    QTest::newRow("designed size fits") << QRect(0, 0, 800, 500) << QSize(642, 375);
}

void TestWindowUse::firstStartFitsTheScreen() {
    QFETCH(QRect, available);
    QFETCH(QSize, size);
    const QRect first = WindowLayout::firstGeometry(available);
    QCOMPARE(first.size(), size);
    QVERIFY(available.contains(first));
    // The first size must also be at least as wide as the smallest size allowed for that area.
    QVERIFY(WindowLayout::smallestSize(available).width() <= size.width());
}

void TestWindowUse::layoutComesBackAfterRestart() {
    fx_->seed(fiveBooks());
    fx_->start();
    QRect geometry;
    QList<int> treeSizes;
    QList<int> listSizes;
    {
        TMainForm& form = fx_->form();
        // An inset rectangle that differs from the first layout, so a restored geometry cannot be
        // mistaken for the default one.
        geometry = available(form).adjusted(40, 30, -60, -50);
        form.setGeometry(geometry);
        QTRY_COMPARE(form.geometry(), geometry);
        // The tool bar put away stays away.
        form.MyShowToolBar->trigger();
        QVERIFY(form.ToolBar->isHidden());
        // Pending layout requests are handled first, so the splitters are laid out before new
        // sizes are set on them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        form.Splitter1->setSizes({300, geometry.width() - 300});
        form.Splitter2->setSizes({200, geometry.height() - 200});
        // The sizes are read back rather than taken from the values set, because a splitter may
        // adjust the sizes it is given.
        treeSizes = form.Splitter1->sizes();
        listSizes = form.Splitter2->sizes();
        // Sized by hand: the width survives later resizes and the restart.
        form.ListViewBook->header()->resizeSection(1, 123);
        // Column 1 of both lists is sized by hand. The narrower resize that follows must leave the
        // book list's column at 123.
        form.ListViewDownload->header()->resizeSection(1, 141);
        form.ListViewBook->header()->setSortIndicator(2, Qt::DescendingOrder);
        form.resize(geometry.width() - 10, geometry.height());
        QCOMPARE(form.ListViewBook->columnWidth(1), 123);
        form.resize(geometry.size());
    }
    fx_->stop();

    // The window's values live in a section of their own, apart from the settings.
    {
        QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvtdownload"));
        // The proxy section must not have gained a geometry key, and it must hold exactly eight
        // keys.
        file.beginGroup(QStringLiteral("proxy"));
        QVERIFY(!file.childKeys().contains(QStringLiteral("geometry")));
        QCOMPARE(file.childKeys().size(), 8); // the password is in the credential store
        file.endGroup();
        file.beginGroup(QStringLiteral("window"));
        // The window section holds the geometry but no DestDIR setting.
        QVERIFY(file.childKeys().contains(QStringLiteral("geometry")));
        QVERIFY(!file.childKeys().contains(QStringLiteral("DestDIR")));
    }

    fx_->start();
    TMainForm& form = fx_->form();
    // Every value set before the restart comes back: the geometry, the hidden tool bar with the
    // status bar still shown, the splitter sizes, both hand-sized columns, and the descending sort
    // on pages.
    QCOMPARE(form.geometry(), geometry);
    QVERIFY(form.ToolBar->isHidden());
    QVERIFY(!form.StatusBar->isHidden());
    QCOMPARE(form.Splitter1->sizes(), treeSizes);
    QCOMPARE(form.Splitter2->sizes(), listSizes);
    QCOMPARE(form.ListViewBook->columnWidth(1), 123);
    QCOMPARE(form.ListViewDownload->columnWidth(1), 141);
    QCOMPARE(form.ListViewBook->header()->sortIndicatorSection(), 2);
    QCOMPARE(form.ListViewBook->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // The kept sort applies to the next category shown.
    openNode(form, QStringLiteral("书库"));
    // Pages descending puts the text first, then 100, then the two books with 10 pages, with 9
    // last.
    QCOMPARE(bookTitles(form), texts({"第10册", "中国", "第2册", "安徽", "北京"}));
}

void TestWindowUse::damagedLayoutGivesTheFirstLayout() {
    {
        QSettings file(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvtdownload"));
        file.beginGroup(QStringLiteral("window"));
        // Every stored layout key gets the same ten-byte value, which the restore must reject, and
        // the by-hand flag is set as if the columns had been sized by hand.
        for (const char* key : {"geometry", "treeSplitter", "listSplitter", "treeColumns",
                                "downloadColumns", "bookColumns"})
            file.setValue(QLatin1String(key), QByteArray("\x01\xff garbage", 10));
        file.setValue(QStringLiteral("bookColumnsByHand"), QStringLiteral("true"));
    }
    fx_->seed(fiveBooks());
    fx_->start();
    TMainForm& form = fx_->form();
    // The damaged values produce no message box and leave the first-start geometry in place.
    QVERIFY(fx_->boxes.messages.isEmpty());
    QCOMPARE(form.geometry(), WindowLayout::firstGeometry(available(form)));
    // Columns that could not be restored share the width again.
    form.resize(form.width() - 40, form.height());
    openNode(form, QStringLiteral("书库"));
    // After shrinking the window by 40 pixels, the three columns together fill the viewport
    // exactly, even though the by-hand flag was stored.
    const int shared = form.ListViewBook->viewport()->width();
    int sum = 0;
    for (int column = 0; column < 3; ++column)
        sum += form.ListViewBook->columnWidth(column);
    QCOMPARE(sum, shared);
    // The stored sort was damaged as well, so the books come in catalogue order.
    QCOMPARE(bookTitles(form), texts({"中国", "北京", "安徽", "第10册", "第2册"}));
}

void TestWindowUse::bookListSorts_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("titles");
    // Pinyin, with the numbers inside titles in their order; pages as numbers, text last; rows
    // that compare equal in the order of their records.
    QTest::newRow("title") << 0 << int(Qt::AscendingOrder)
                           << texts({"安徽", "北京", "第2册", "第10册", "中国"});
    // Pages run 9, 10, 10, 100, then the text. 安徽 (ID 4) comes before 第2册 (ID 6) because both have
    // 10.
    QTest::newRow("pages") << 2 << int(Qt::AscendingOrder)
                           << texts({"北京", "安徽", "第2册", "中国", "第10册"});
    // Descending is the exact reverse of the ascending row, the tie included.
    QTest::newRow("pages, reversed")
        << 2 << int(Qt::DescendingOrder) << texts({"第10册", "中国", "第2册", "安徽", "北京"});
    // Section -1 clears the sort and gives the order of the record IDs, 2 to 6.
    QTest::newRow("cleared: the catalogue's order")
        << -1 << int(Qt::AscendingOrder) << texts({"中国", "北京", "安徽", "第10册", "第2册"});
}

void TestWindowUse::bookListSorts() {
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QStringList, titles);
    fx_->seed(fiveBooks());
    fx_->start();
    TMainForm& form = fx_->form();
    openNode(form, QStringLiteral("书库"));
    QHeaderView* header = form.ListViewBook->header();

    // The selected book stays selected whatever the order.
    form.ListViewBook->setCurrentIndex(
        form.ListViewBook->model()->index(bookTitles(form).indexOf(QStringLiteral("安徽")), 0));
    // Setting the indicator alone must re-sort the list, as the titles check below requires.
    header->setSortIndicator(column, Qt::SortOrder(order));
    QCOMPARE(bookTitles(form), titles);
    const QModelIndexList selected = form.ListViewBook->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().data().toString(), QStringLiteral("安徽"));
    // The current index must follow the selected row, so it ends up on the same index as the
    // selection.
    QCOMPARE(form.ListViewBook->currentIndex(), selected.first());
}

void TestWindowUse::headerClicksSortReverseAndRestore() {
    fx_->seed(fiveBooks());
    fx_->start();
    TMainForm& form = fx_->form();
    openNode(form, QStringLiteral("书库"));
    QHeaderView* header = form.ListViewBook->header();
    // Clicks 5 pixels into the title section, halfway down the header.
    const auto clickTitle = [header] {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(0) + 5, header->height() / 2));
    };
    const QStringList byTitle = texts({"安徽", "北京", "第2册", "第10册", "中国"});
    QStringList reversed = byTitle;
    std::reverse(reversed.begin(), reversed.end());

    clickTitle();
    QCOMPARE(header->sortIndicatorSection(), 0);
    const QStringList first = bookTitles(form);
    // The first click may sort in either direction, so both orders are accepted; the second click
    // must give the other one.
    QVERIFY(first == byTitle || first == reversed);
    clickTitle();
    QCOMPARE(bookTitles(form), first == byTitle ? reversed : byTitle);
    clickTitle();
    // A third click clears the sort (section -1) and brings back the catalogue order.
    QCOMPARE(header->sortIndicatorSection(), -1);
    QCOMPARE(bookTitles(form), texts({"中国", "北京", "安徽", "第10册", "第2册"}));
}

void TestWindowUse::enterOpensTheSelectedCategory() {
    fx_->seed(fiveBooks());
    fx_->start();
    TMainForm& form = fx_->form();
    focus(*form.TreeView);
    form.TreeView->setCurrentItem(node(form, QStringLiteral("书库")));
    // Return on the current tree item opens the category: its five books are listed, and the
    // status reports the refresh.
    QTest::keyClick(form.TreeView, Qt::Key_Return);
    QCOMPARE(bookTitles(form).size(), 5);
    QCOMPARE(statusText(form), QStringLiteral("书目刷新完毕"));
}

void TestWindowUse::enterAddsEverySelectedBook() {
    // The first two books are in the download list already.
    fx_->seed(fiveBooks(Rc::StateList()));
    fx_->start();
    TMainForm& form = fx_->form();
    openNode(form, QStringLiteral("书库"));
    focus(*form.ListViewBook);
    form.ListViewBook->selectAll();
    // A single Enter must handle all five selected rows.
    QTest::keyClick(form.ListViewBook, Qt::Key_Enter);

    // The list holds each book once, in catalogue order: the two listed before plus the three
    // added.
    QCOMPARE(column(form, DownloadListModel::ColTitle),
             texts({"中国", "北京", "安徽", "第10册", "第2册"}));
    // Two books refused by the duplicate rule, one box for both.
    QCOMPARE(fx_->boxes.messages.size(), 1);
    QCOMPARE(fx_->boxes.messages[0].kind, MessageKind::Warning);
    QCOMPARE(fx_->boxes.messages[0].text, Rc::ui(Rc::DownloadDuplicate()));
    // The selection is unchanged after Enter.
    QCOMPARE(form.ListViewBook->selectionModel()->selectedRows().size(), 5);
}

void TestWindowUse::enterAddsTheSelectedBooksInTheListsOrder() {
    fx_->seed(fiveBooks());
    fx_->start();
    TMainForm& form = fx_->form();
    openNode(form, QStringLiteral("书库"));
    form.ListViewBook->header()->setSortIndicator(0, Qt::DescendingOrder);
    // Descending by title, so the rows differ from the catalogue order.
    QCOMPARE(bookTitles(form), texts({"中国", "第10册", "第2册", "北京", "安徽"}));
    // Picked from the bottom up, one apart.
    QItemSelectionModel* selection = form.ListViewBook->selectionModel();
    // Rows 4, 2 and 0 are 安徽, 第2册 and 中国, selected in that order.
    for (const int row : {4, 2, 0})
        selection->select(form.ListViewBook->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    focus(*form.ListViewBook);
    QTest::keyClick(form.ListViewBook, Qt::Key_Return);

    // The books are added top to bottom as the list shows them, not in the order they were
    // selected.
    QCOMPARE(column(form, DownloadListModel::ColTitle), texts({"中国", "第2册", "安徽"}));
}

void TestWindowUse::enterConfirmsTheLocalSearch() {
    fx_->seed(fiveBooks());
    fx_->start();
    TMainForm& form = fx_->form();
    bool typedIntoTitle = false;
    fx_->answerNextDialog([&typedIntoTitle](QDialog& dialog) {
        // Until the dialog is active the main window's focus widget would take the keys. Not
        // qWaitForWindowActive: it takes a dialog for active as soon as it shows, while the main
        // window still is.
        if (!QTest::qWaitFor([&dialog] { return QApplication::activeWindow() == &dialog; }, 30000))
            return false;
        // The user types at once: the title has the focus.
        QWidget* typedInto = QApplication::focusWidget();
        // Recorded here and checked after the dialog has returned.
        typedIntoTitle = typedInto == static_cast<TLocalSearchForm&>(dialog).EditBookName;
        // As an input method commits a Chinese character.
        QInputMethodEvent typed;
        // A commit string reaches the line edit as typed text without any key event.
        typed.setCommitString(QStringLiteral("第"));
        QCoreApplication::sendEvent(typedInto, &typed);
        QTest::keyClick(typedInto, Qt::Key_Return);
        return false; // a dialog that Enter left open is cancelled
    });
    form.MyLocalSearch->trigger();
    // Exactly one dialog was shown, and the result below shows that the Return in the title box
    // ran the search.
    QCOMPARE(fx_->dialogsShown, 1);
    QVERIFY(typedIntoTitle);
    // Only the two titles that contain 第 are found.
    QCOMPARE(bookTitles(form), texts({"第10册", "第2册"}));
}

QTEST_MAIN(TestWindowUse)
#include "tst_windowuse.moc"
