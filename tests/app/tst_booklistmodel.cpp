// The book list's model: the orders of its sorts, at once and on the worker thread, and rows
// updated in place when the category shown is shown again.

#include "app/BookListModel.h"
#include "platform/CodePage.h"

#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <memory>

namespace {

// Builds one catalogue row: title and author pass through platform::fromUnicode, so they are held
// as code-page bytes like real catalogue text, while the page count stays raw bytes and reaches
// the model unchanged, spaces and all.
CatalogueItem book(qint32 id, const char* title, const char* author, const char* pages) {
    return {id, platform::fromUnicode(QString::fromUtf8(title)),
            platform::fromUnicode(QString::fromUtf8(author)), QByteArray(pages)};
}

// Equal titles (12, 16) and authors that differ only in case (11, 12) go by record ID.
QList<CatalogueItem> sevenBooks() {
    // The IDs run from 10 to 16 in list order, so the catalogue's order expected for column -1 is
    // simply the IDs ascending.
    return {book(10, "中国", "Wang", "100"), book(11, "北京", "li", "9"),
            book(12, "安徽", "Li", " 10 "),  book(13, "第10册", "Zhao", "未知"),
            book(14, "第2册", "an", "10"),   book(15, "史记", "Chen 2", "-"),
            book(16, "安徽", "Chen 10", "7")};
}

QList<qint32> shownIds(const BookListModel& model) {
    QList<qint32> ids;
    for (int row = 0; row < model.rowCount(); ++row)
        ids << model.index(row, 0).data(BookListModel::RecordIdRole).toInt();
    return ids;
}

// Takes the list by value, so the caller's expected order stays intact. An exact reverse means
// tied books swap too, e.g. 16 above 12 in the descending title row.
QList<qint32> reversed(QList<qint32> ids) {
    std::reverse(ids.begin(), ids.end());
    return ids;
}

// A synchronous sort has already finished when sort() returns, so the spy is made only while one
// still runs, and then a single sorted signal within 10 seconds is awaited; the last check holds
// on both paths.
void waitForSort(BookListModel& model) {
    if (model.sorting()) {
        QSignalSpy sorted(&model, &BookListModel::sorted);
        QVERIFY(sorted.wait(10000));
    }
    QVERIFY(!model.sorting());
}

} // namespace

class TestBookListModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("QVT_CODEPAGE", "936"); }
    void sortOrders_data();
    void sortOrders();
    void shownAgainUpdatesChangedRowsInPlace();
    void otherBooksReplaceTheRows();
    void aLaterOrderWinsOverAPendingSort();
    void aModelGoneWhileItsSortRuns();
};

void TestBookListModel::sortOrders_data() {
    QTest::addColumn<bool>("background");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QList<qint32>>("ids");

    // Following the row names: the equal titles 12 and 16 lead in ID order, and 14's volume 2
    // precedes 13's volume 10 because the number in a volume name compares as a number.
    const QList<qint32> byTitle{12, 16, 11, 14, 13, 15, 10};
    // "an" (14) comes first, and "Chen 2" (15) precedes "Chen 10" (16) since 2 < 10; "li" (11) and
    // "Li" (12) tie once case is ignored and go by ID.
    const QList<qint32> byAuthor{14, 15, 16, 11, 12, 10, 13};
    // Numbers in their order, then other texts in text order.
    const QList<qint32> byPages{16, 11, 12, 14, 10, 15, 13};
    for (const bool background : {false, true}) {
        const auto row = [background](const char* name) -> QTestData& {
            return QTest::addRow("%s%s", name, background ? ", on the worker" : "") << background;
        };
        row("title: pinyin, numbers in volume names") << 0 << int(Qt::AscendingOrder) << byTitle;
        row("title reversed, ties reversed too")
            << 0 << int(Qt::DescendingOrder) << reversed(byTitle);
        row("author: case ignored, numbers as numbers") << 1 << int(Qt::AscendingOrder) << byAuthor;
        // Traced on sevenBooks: 7 (16), 9 (11), then " 10 " trimmed (12) and "10" (14) tie and go
        // by ID, 100 (10), and last the texts "-" (15) and 13's.
        row("pages: numbers first, trimmed") << 2 << int(Qt::AscendingOrder) << byPages;
        row("pages reversed") << 2 << int(Qt::DescendingOrder) << reversed(byPages);
        row("the catalogue's order")
            << -1 << int(Qt::AscendingOrder) << QList<qint32>{10, 11, 12, 13, 14, 15, 16};
    }
}

void TestBookListModel::sortOrders() {
    QFETCH(bool, background);
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QList<qint32>, ids);
    BookListModel model;
    // With 1 the seven books go to the worker, which the check after sort() requires; 1000 is the
    // threshold the synchronous rows use.
    model.setBackgroundSortFrom(background ? 1 : 1000);
    model.setBooks(sevenBooks());
    // The selected book stays selected whatever the order.
    QItemSelectionModel selection(&model);
    // Row 2 holds ID 12 before sorting; the checks at the end look for 12, not row 2, so selection
    // and current index must follow the book to its new row.
    selection.setCurrentIndex(model.index(2, 0),
                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

    model.sort(column, Qt::SortOrder(order));
    if (background && column >= 0)
        QVERIFY(model.sorting());
    waitForSort(model);
    QCOMPARE(shownIds(model), ids);
    QCOMPARE(selection.selectedRows().size(), 1);
    QCOMPARE(selection.selectedRows().first().data(BookListModel::RecordIdRole).toInt(), 12);
    QCOMPARE(selection.currentIndex().data(BookListModel::RecordIdRole).toInt(), 12);
}

void TestBookListModel::shownAgainUpdatesChangedRowsInPlace() {
    BookListModel model;
    model.setBooks(sevenBooks());
    // No background threshold is set here, and row 0 is read right away, so this sort must be done
    // when sort() returns.
    model.sort(BookListModel::Title);
    QItemSelectionModel selection(&model);
    selection.select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(model.index(0, 0).data(BookListModel::RecordIdRole).toInt(), 12);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    // A refresh renamed "中国" (row 6); the other books come back as they were.
    QList<CatalogueItem> refreshed = sevenBooks();
    // Index 0 is ID 10, which the title order shows on the last row, row 6.
    refreshed[0].itemName = platform::fromUnicode(QStringLiteral("阿房宫"));
    model.setBooks(refreshed);

    // The same seven IDs keep the rows: no reset, and exactly one dataChanged whose top-left and
    // bottom-right are both row 6.
    QCOMPARE(resets.count(), 0);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes[0][0].value<QModelIndex>().row(), 6);
    QCOMPARE(changes[0][1].value<QModelIndex>().row(), 6);
    // Sorted again: "阿房宫" (a) comes first.
    QCOMPARE(shownIds(model), (QList<qint32>{10, 12, 16, 11, 14, 13, 15}));
    QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("阿房宫"));
    QCOMPARE(model.index(0, 0).data(Qt::DecorationRole).isNull(), false);
    QCOMPARE(selection.selectedRows().size(), 1);
    QCOMPARE(selection.selectedRows().first().data(BookListModel::RecordIdRole).toInt(), 12);
}

void TestBookListModel::otherBooksReplaceTheRows() {
    BookListModel model;
    model.setBooks(sevenBooks());
    model.sort(BookListModel::Pages, Qt::DescendingOrder);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // Other IDs reset the model once, and the descending pages sort still applies: 50 pages (31)
    // above 5 (30).
    model.setBooks({book(30, "甲", "", "5"), book(31, "乙", "", "50")});
    QCOMPARE(resets.count(), 1);
    // Still in the sort in force.
    QCOMPARE(shownIds(model), (QList<qint32>{31, 30}));
    model.setBooks({});
    QCOMPARE(model.rowCount(), 0);
}

void TestBookListModel::aLaterOrderWinsOverAPendingSort() {
    BookListModel model;
    model.setBackgroundSortFrom(1);
    model.setBooks(sevenBooks());
    QSignalSpy sorted(&model, &BookListModel::sorted);

    // Back to the catalogue's order before the worker answers: its order is not shown.
    model.sort(BookListModel::Title);
    // The title sort goes to the worker; switching back to the catalogue's order at once must drop
    // its result whenever it arrives.
    model.sort(-1);
    // Other books while a sort of the former ones runs: they are sorted, not the former order.
    model.sort(BookListModel::Author);
    // Books replaced while the author sort of the seven runs: the new pair is sorted by author,
    // "a" (41) above "b" (40).
    model.setBooks({book(40, "丙", "b", "1"), book(41, "丁", "a", "2")});
    // Waiting for the pool lets every worker task finish before waitForSort delivers results, so a
    // late result of a dropped sort would show in the count.
    QThreadPool::globalInstance()->waitForDone();
    waitForSort(model);
    QCOMPARE(sorted.count(), 1);
    QCOMPARE(shownIds(model), (QList<qint32>{41, 40}));

    model.sort(BookListModel::Title);
    model.sort(-1);
    // With the pool idle and queued events processed, the abandoned title sort adds no sorted
    // signal and the IDs stay in catalogue order.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(sorted.count(), 1);
    QCOMPARE(shownIds(model), (QList<qint32>{40, 41}));
}

void TestBookListModel::aModelGoneWhileItsSortRuns() {
    // The window closed while a long list is sorted and its former books are freed.
    auto model = std::make_unique<BookListModel>();
    model->setBackgroundSortFrom(1);
    model->setDisplayText([](const QByteArray& text) { return text + "!"; });
    model->setBooks(sevenBooks());
    model->sort(BookListModel::Author);
    model->setBooks({book(40, "丙", "b", "1")});
    model.reset();
    QThreadPool::globalInstance()->waitForDone();
    // The test has no checks: it passes if the worker's end, and the events it queued after the
    // former books were replaced and the model destroyed, run without crashing.
    QCoreApplication::processEvents();
}

QTEST_MAIN(TestBookListModel)
#include "tst_booklistmodel.moc"
