#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace library {

// The catalogue of a library folder, held in memory with its texts already in GB2312, and the
// servlet's three answers built from it. See README.md for the files it is read from.
class LibraryCatalogue final {
public:
    struct Category {
        QByteArray id;
        QByteArray parentId; // "0" for a root category
        int kind = 0;
        QByteArray name;
    };
    struct Book {
        QByteArray id;
        QByteArray categoryId;
        QByteArray title;
        QByteArray author;
        int pages = 0;
    };

    // Replaces the catalogue by the one of the library folder root. On failure the catalogue is
    // left as it was and error names the file and line at fault.
    bool load(const QString& root, QString& error);

    qsizetype categoryCount() const { return m_categories.size(); }
    qsizetype bookCount() const { return m_books.size(); }

    QByteArray rootsAnswer() const;
    QByteArray categoriesAnswer(const QByteArray& categoryId) const;
    // Rows are counted from 1 in the category's book order, both ends included. Each book's
    // first-page address is pageBase (an absolute URL ending with "/") + "books/<id>/" + the
    // name of the first text page.
    QByteArray booksAnswer(const QByteArray& categoryId, qint64 rowFrom, qint64 rowTo,
                           const QByteArray& pageBase) const;

    // Sums the page counts of a book information file; negative counts list no pages.
    static int pageCountOf(const QByteArray& bookInfo);

private:
    QByteArray categoryLines(const QList<qsizetype>& indexes) const;

    QList<Category> m_categories;
    QList<Book> m_books;
    QList<qsizetype> m_roots;
    QHash<QByteArray, QList<qsizetype>> m_childrenOf;
    QHash<QByteArray, QList<qsizetype>> m_booksOf;
};

} // namespace library
