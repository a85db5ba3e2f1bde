#pragma once

#include "catalogue/CatalogueBrowser.h"

#include <QAbstractTableModel>
#include <QCollatorSortKey>
#include <QIcon>

#include <functional>
#include <optional>
#include <vector>

// The book list: the books of a category or a search, shown in the catalogue's order or sorted
// by a column. Texts are converted for display when a row is shown or a column sorted, not when
// the books arrive, so a category of 100,000 books opens at the cost of its rows.
//
// Sorting follows the language of the program: page counts as numbers (numbers first), titles
// and authors in the order of the system's collation (pinyin on a simplified-Chinese system),
// rows that compare equal by their record ID, so every sort comes out the same. A long list is
// sorted on a worker thread and shows its former order until then, so the window never waits
// for it.
class BookListModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BookListModel)

public:
    enum Column { Title, Author, Pages, ColumnCount };
    static constexpr int RecordIdRole = Qt::UserRole;

    // Catalogue bytes to the bytes shown (GB2312 to BIG5 on a traditional-Chinese system).
    // Called on a worker thread too, even after the model is gone: it owns what it reads.
    using DisplayText = std::function<QByteArray(const QByteArray&)>;

    explicit BookListModel(QObject* parent = nullptr);
    ~BookListModel() override;

    // Before any books are shown; none: the bytes as they are.
    void setDisplayText(DisplayText displayText);

    // Shows `books`, given in the catalogue's order, in the order of the sort in force. The
    // same books again (a refresh of the category shown) change the rows in place and keep the
    // selection; others replace the rows.
    void setBooks(QList<CatalogueItem> books);
    // column -1: the catalogue's order. Keeps the selection and the current row.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return sortColumn_; }
    Qt::SortOrder sortOrder() const { return sortOrder_; }
    // A sort of a list this long or longer goes to a worker thread.
    void setBackgroundSortFrom(int books) { backgroundSortFrom_ = books; }
    // True while the rows wait for a sort on the worker thread.
    bool sorting() const { return sorting_; }

    qint32 recordId(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
signals:
    // A sort on the worker thread has put the rows in order.
    void sorted();

private:
    // Makes `books` the books shown; they are given the former ones, which go on a worker.
    void swapInBooks(QList<CatalogueItem>& books);
    // Puts the rows in the order of the sort in force, at once or when the worker has it.
    void arrange();
    void sortInBackground(int column);
    // Makes `order` the rows' order, moving the selection and current row with their books.
    void reorder(std::vector<int> order);
    // `ascending` made the order in force.
    std::vector<int> orderFor(const std::vector<int>& ascending) const;

    DisplayText displayText_;
    QIcon bookIcon_;
    QList<CatalogueItem> books_;
    std::vector<int> rows_; // row -> index into books_
    // The books in ascending order of each column, made at its first sort and kept until the
    // books change: reversing or sorting by it again costs a copy.
    std::optional<std::vector<int>> ascending_[ColumnCount];
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    int backgroundSortFrom_ = 10000;
    bool sorting_ = false;
    // Counts the orders asked for: a worker's result for an older one is dropped.
    quint64 arrangement_ = 0;
};
