/*
 * Keeps the books in the order they were given, plus rows_, which maps each shown row to a book
 * index; data() reads through it, so a sort only rewrites rows_. setBooks swaps the books in and
 * calls arrange. arrange uses the catalogue's order, a cached ascending order, a sort done on the
 * spot or, for long lists, sortInBackground. reorder then moves the persistent indexes so that the
 * selection follows its books. Each arrange bumps arrangement_, and a worker result stamped with
 * an older value is dropped. setBooks clears the per-column orders cached in ascending_.
 */
#include "app/BookListModel.h"

#include "platform/CodePage.h"

#include <QCollator>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>

namespace {

// One collator per code page in each thread, so background sorts running at once each build their
// own. The map's nodes never move, so the reference stays valid.
const QCollator& collatorFor(unsigned codePage) {
    thread_local std::map<unsigned, QCollator> collators;
    auto it = collators.find(codePage);
    if (it == collators.end()) {
        QCollator collator(codePage == platform::SimplifiedChinese
                               ? QLocale(QLocale::Chinese, QLocale::China)
                               : QLocale(QLocale::Chinese, QLocale::Taiwan));
        // "第2册" before "第10册".
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        it = collators.emplace(codePage, std::move(collator)).first;
    }
    return it->second;
}

struct PageCount {
    bool isNumber = false;
    qlonglong pages = 0;
};

PageCount pageCountOf(const QString& text) {
    PageCount count;
    // toLongLong reports empty or non-numeric text through isNumber = false; pages is then 0 and
    // is never compared.
    count.pages = text.trimmed().toLongLong(&count.isNumber);
    return count;
}

QString shownText(const CatalogueItem& book, int column,
                  const BookListModel::DisplayText& displayText) {
    // Any column other than Title or Author reads the page bytes. An empty DisplayText leaves the
    // bytes unchanged before they are converted to Unicode.
    const QByteArray& bytes = column == BookListModel::Title
                                  ? book.itemName
                                  : (column == BookListModel::Author ? book.author : book.pages);
    return platform::toUnicode(displayText ? displayText(bytes) : bytes);
}

// The positions of `books` in ascending order of `column`; equal texts by record ID. Runs on
// any thread.
std::vector<int> ascendingOrder(const QList<CatalogueItem>& books, int column,
                                const BookListModel::DisplayText& displayText, unsigned codePage) {
    // Each text is converted once up front, not once per comparison.
    QStringList texts;
    std::vector<qint32> ids;
    texts.reserve(books.size());
    ids.reserve(std::size_t(books.size()));
    for (const CatalogueItem& book : books) {
        texts.append(shownText(book, column, displayText));
        ids.push_back(book.id);
    }
    // order starts as 0..n-1 and is sorted by what each index points at, so it comes out as book
    // indexes. For example, texts {"b","a","c"} give {1,0,2}.
    std::vector<int> order(std::size_t(texts.size()));
    std::iota(order.begin(), order.end(), 0);
    const auto byId = [&](int left, int right) {
        return ids[std::size_t(left)] < ids[std::size_t(right)];
    };
    if (column != BookListModel::Pages) {
        // A collation key compares many times faster than the texts.
        const QCollator& collator = collatorFor(codePage);
        std::vector<QCollatorSortKey> keys;
        keys.reserve(order.size());
        for (const QString& text : texts)
            keys.push_back(collator.sortKey(text));
        std::sort(order.begin(), order.end(), [&](int left, int right) {
            // QCollatorSortKey::compare returns 0 on equal keys, which falls through to the record
            // ID.
            if (const int byText = keys[std::size_t(left)].compare(keys[std::size_t(right)]))
                return byText < 0;
            return byId(left, right);
        });
        return order;
    }
    // Numbers first, in their order; any other text after them, in text order.
    std::vector<PageCount> counts;
    counts.reserve(order.size());
    for (const QString& text : texts)
        counts.push_back(pageCountOf(text));
    std::sort(order.begin(), order.end(), [&](int left, int right) {
        const PageCount& l = counts[std::size_t(left)];
        const PageCount& r = counts[std::size_t(right)];
        int byPages = 0;
        // "5" against "12" gives -1 (5 < 12). "12" against text that is not a number gives -1. Two
        // non-numbers are compared as plain text.
        if (l.isNumber != r.isNumber)
            byPages = l.isNumber ? -1 : 1;
        else if (l.isNumber)
            byPages = l.pages < r.pages ? -1 : (l.pages > r.pages ? 1 : 0);
        else
            byPages = texts[left].compare(texts[right]);
        if (byPages != 0)
            return byPages < 0;
        return byId(left, right);
    });
    return order;
}

} // namespace

BookListModel::BookListModel(QObject* parent)
    : QAbstractTableModel(parent)
    , bookIcon_(QStringLiteral(":/icons/book.svg")) {}

void BookListModel::setDisplayText(DisplayText displayText) {
    displayText_ = std::move(displayText);
}

BookListModel::~BookListModel() = default;

void BookListModel::setBooks(QList<CatalogueItem> books) {
    // The books count as the same only when the same IDs stand at the same positions; the same
    // books in another order take the reset branch.
    const bool sameBooks = books.size() == books_.size() &&
                           std::equal(books.cbegin(), books.cend(), books_.cbegin(),
                                      [](const CatalogueItem& left, const CatalogueItem& right) {
                                          return left.id == right.id;
                                      });
    // Each cached order rests on the old texts, so every one is dropped, even when only the texts
    // changed.
    for (std::optional<std::vector<int>>& ascending : ascending_)
        ascending.reset();
    if (sameBooks) {
        // The rows keep their order until the new texts are sorted; only the rows whose texts
        // changed are shown again (a view walks every row of a change).
        QList<int> changed;
        for (int book = 0; book < books.size(); ++book) {
            const CatalogueItem& was = books_[book];
            const CatalogueItem& is = books[book];
            if (was.itemName != is.itemName || was.author != is.author || was.pages != is.pages)
                changed.append(book);
        }
        swapInBooks(books);
        if (!changed.isEmpty()) {
            // rowOf inverts rows_. For rows_ {2,0,1} it is {1,2,0}, so changed book 0 maps to row
            // 1.
            std::vector<int> rowOf(rows_.size());
            for (std::size_t row = 0; row < rows_.size(); ++row)
                rowOf[std::size_t(rows_[row])] = int(row);
            for (int& book : changed)
                book = rowOf[std::size_t(book)];
            std::sort(changed.begin(), changed.end());
            // Runs of consecutive rows share one signal: rows {3,4,5,9} emit 3..5 and then 9..9.
            for (qsizetype first = 0; first < changed.size();) {
                qsizetype last = first;
                while (last + 1 < changed.size() && changed[last + 1] == changed[last] + 1)
                    ++last;
                emit dataChanged(index(changed[first], 0), index(changed[last], ColumnCount - 1));
                first = last + 1;
            }
        }
    } else {
        beginResetModel();
        swapInBooks(books);
        // Starts the new books in the catalogue's order; arrange below re-sorts them if a sort is
        // in force.
        rows_.resize(std::size_t(books_.size()));
        std::iota(rows_.begin(), rows_.end(), 0);
        endResetModel();
    }
    arrange();
}

void BookListModel::swapInBooks(QList<CatalogueItem>& books) {
    // After the swap, `books` holds the former list. Below the threshold it is freed when setBooks
    // returns. At or above it, it is moved into a pool task and destroyed on a worker.
    books_.swap(books);
    // Freeing 100,000 books' texts would hold the window for tens of milliseconds.
    if (books.size() >= backgroundSortFrom_)
        QThreadPool::globalInstance()->start([gone = std::move(books)] {});
}

void BookListModel::sort(int column, Qt::SortOrder order) {
    // Any negative column passes and selects the catalogue's order in arrange.
    if (column >= ColumnCount)
        return;
    sortColumn_ = column;
    sortOrder_ = order;
    arrange();
}

void BookListModel::arrange() {
    // Bumping the counter makes a worker still running for an earlier order drop its result.
    // sorting_ goes back to false because the new order may not need a worker.
    ++arrangement_;
    sorting_ = false;
    if (sortColumn_ < 0) {
        std::vector<int> catalogue(std::size_t(books_.size()));
        std::iota(catalogue.begin(), catalogue.end(), 0);
        reorder(std::move(catalogue));
        return;
    }
    std::optional<std::vector<int>>& ascending = ascending_[sortColumn_];
    // Only a column not yet cached goes to the worker. A cached one is reordered at once, even for
    // a long list.
    if (!ascending && books_.size() >= backgroundSortFrom_) {
        sortInBackground(sortColumn_);
        return;
    }
    if (!ascending)
        ascending = ascendingOrder(books_, sortColumn_, displayText_, platform::systemCodePage());
    reorder(orderFor(*ascending));
}

void BookListModel::sortInBackground(int column) {
    // The worker task holds the promise and fills it; the watcher observes its future on this
    // thread.
    auto promise = std::make_shared<QPromise<std::vector<int>>>();
    // Goes with the model, which then hears no more of the worker.
    auto* watcher = new QFutureWatcher<std::vector<int>>(this);
    const quint64 arrangement = arrangement_;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, column, arrangement] {
        watcher->deleteLater();
        // Drops a result meant for an older arrange, or a future that finished with no result.
        if (arrangement != arrangement_ || watcher->future().resultCount() == 0)
            return;
        // The result is cached, so reversing or choosing this column again costs only a copy.
        ascending_[column] = watcher->future().result();
        sorting_ = false;
        reorder(orderFor(*ascending_[column]));
        emit sorted();
    });
    watcher->setFuture(promise->future());
    sorting_ = true;
    // The worker reads copies: the books stay as they are while the model shows others.
    QThreadPool::globalInstance()->start([promise, books = books_, column,
                                          displayText = displayText_,
                                          codePage = platform::systemCodePage()] {
        promise->start();
        promise->addResult(ascendingOrder(books, column, displayText, codePage));
        promise->finish();
    });
}

std::vector<int> BookListModel::orderFor(const std::vector<int>& ascending) const {
    std::vector<int> order = ascending;
    // The order is total (ties go by record ID), so descending is ascending backwards.
    if (sortOrder_ == Qt::DescendingOrder)
        std::reverse(order.begin(), order.end());
    return order;
}

void BookListModel::reorder(std::vector<int> order) {
    // When the order is unchanged, for example re-sorting a list already in that order, no layout
    // signals are sent.
    if (order == rows_)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // newRowOf inverts the new order: book index to new row.
    std::vector<int> newRowOf(order.size());
    for (std::size_t row = 0; row < order.size(); ++row)
        newRowOf[std::size_t(order[row])] = int(row);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& old : before)
        after.append(index(newRowOf[std::size_t(rows_[std::size_t(old.row())])], old.column()));
    changePersistentIndexList(before, after);
    // rows_ is replaced only after the mapping above, which reads the old order.
    rows_ = std::move(order);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

qint32 BookListModel::recordId(int row) const {
    // row must lie in 0..rowCount()-1; nothing here checks it.
    return books_[rows_[std::size_t(row)]].id;
}

int BookListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int BookListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BookListModel::data(const QModelIndex& index, int role) const {
    // Rows past the end return no data.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int book = rows_[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return shownText(books_[book], index.column(), displayText_);
    case Qt::DecorationRole:
        // Only the Title column shows the book icon.
        return index.column() == Title ? QVariant(bookIcon_) : QVariant();
    case RecordIdRole:
        return books_[book].id;
    default:
        return {};
    }
}

QVariant BookListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case Title:
        return QStringLiteral("书名");
    case Author:
        return QStringLiteral("作者");
    case Pages:
        return QStringLiteral("页数");
    default:
        return {};
    }
}
