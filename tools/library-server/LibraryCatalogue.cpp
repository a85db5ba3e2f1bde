/*
 * Reads a library folder's categories.tsv and books.tsv into memory and builds the plain-text
 * answers from them. load parses both tables and checks ids, GB2312 texts, duplicates and
 * references, filling local lists and index maps. Only after every check passes does it move them
 * into the members, so a failed load leaves the old catalogue in place. m_roots, m_childrenOf and
 * m_booksOf hold positions in m_categories and m_books in file order. Each answer is two head
 * lines, five or seven lines per item and an END line, all ending in CRLF.
 */
#include "tools/library-server/LibraryCatalogue.h"

#include "tools/library-server/Gb2312Text.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <array>

namespace library {

namespace {

constexpr QByteArrayView lineEnd = "\r\n";
constexpr qsizetype maxIdLength = 64;

// Ids travel unencoded in the client's queries and name the book folders, so they are kept to
// characters that mean nothing in a URL or a path.
bool isValidId(QByteArrayView id) {
    if (id.isEmpty() || id.size() > maxIdLength)
        return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

// One non-comment line of a table, with its 1-based line number in the file kept for error
// messages.
struct TableRow {
    int lineNumber = 0;
    QStringList fields;
};

// Rows of fieldCount fields, or of one more where optionalLast is set.
bool readTable(const QString& path, qsizetype fieldCount, bool optionalLast, QList<TableRow>& rows,
               QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString());
        return false;
    }
    // Line numbers count every line, including skipped blank and # lines, so errors point at the
    // line as an editor shows it; the empty piece after a final newline is skipped as blank.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        // Fields are split on tabs only, so a field may hold spaces, and an empty field between
        // two tabs still counts.
        TableRow row{static_cast<int>(i + 1), QString::fromUtf8(line).split(QLatin1Char('\t'))};
        // For books.tsv, a fieldCount of 4 with optionalLast accepts 4 or 5 fields, while 3 or 6
        // fail with an error naming the line.
        if (row.fields.size() != fieldCount &&
            !(optionalLast && row.fields.size() == fieldCount + 1)) {
            error = QStringLiteral("%1 line %2: %3 fields separated by tabs expected, %4 found")
                        .arg(path)
                        .arg(row.lineNumber)
                        .arg(optionalLast
                                 ? QStringLiteral("%1 or %2").arg(fieldCount).arg(fieldCount + 1)
                                 : QString::number(fieldCount))
                        .arg(row.fields.size());
            return false;
        }
        rows.append(std::move(row));
    }
    return true;
}

QString rowError(const QString& path, const TableRow& row, const QString& what) {
    return QStringLiteral("%1 line %2: %3").arg(path).arg(row.lineNumber).arg(what);
}

bool idField(const QString& path, const TableRow& row, qsizetype field, QByteArray& id,
             QString& error) {
    // Ids are kept as UTF-8 bytes; since isValidId admits only ASCII, an accepted id is also plain
    // ASCII in every answer.
    id = row.fields[field].toUtf8();
    if (isValidId(id))
        return true;
    error = rowError(path, row,
                     QStringLiteral("id \"%1\" must be 1 to %2 letters, digits, '-' or '_'")
                         .arg(row.fields[field])
                         .arg(maxIdLength));
    return false;
}

bool textField(const QString& path, const TableRow& row, qsizetype field, QByteArray& text,
               QString& error) {
    // Texts are stored already converted, so the answers can send them as they are.
    const auto bytes = toGb2312(row.fields[field]);
    if (bytes) {
        text = *bytes;
        return true;
    }
    error =
        rowError(path, row,
                 QStringLiteral("\"%1\" holds a character outside GB2312").arg(row.fields[field]));
    return false;
}

void appendLine(QByteArray& answer, QByteArrayView line) {
    answer.append(line);
    answer.append(lineEnd);
}

// Two leading lines that the client skips; the item count helps a person reading an answer.
QByteArray answerHead(qsizetype items) {
    QByteArray answer;
    appendLine(answer, "qvtlogin");
    appendLine(answer, QByteArray::number(items));
    return answer;
}

void appendAnswerTail(QByteArray& answer) {
    appendLine(answer, "END");
}

} // namespace

bool LibraryCatalogue::load(const QString& root, QString& error) {
    const QDir dir(root);
    const QString categoriesPath = dir.filePath(QStringLiteral("categories.tsv"));
    const QString booksPath = dir.filePath(QStringLiteral("books.tsv"));

    QList<TableRow> categoryRows;
    QList<TableRow> bookRows;
    // Both tables are read whole first, so a line with the wrong field count in either file fails
    // the load before any id is checked.
    if (!readTable(categoriesPath, 4, false, categoryRows, error) ||
        !readTable(booksPath, 4, true, bookRows, error))
        return false;

    QList<Category> categories;
    QHash<QByteArray, qsizetype> categoryIndex;
    for (const TableRow& row : categoryRows) {
        Category category;
        bool kindOk = false;
        // The kind is parsed before the ids but reported after them, so a row with both a bad id
        // and a bad kind reports the id.
        category.kind = row.fields[2].toInt(&kindOk);
        if (!idField(categoriesPath, row, 0, category.id, error))
            return false;
        // A parent of "0" marks a root and skips the id check; any other parent must be a valid
        // id.
        if (row.fields[1] == QLatin1String("0"))
            category.parentId = "0";
        else if (!idField(categoriesPath, row, 1, category.parentId, error))
            return false;
        if (!kindOk) {
            error = rowError(categoriesPath, row,
                             QStringLiteral("kind \"%1\" is not an integer").arg(row.fields[2]));
            return false;
        }
        if (!textField(categoriesPath, row, 3, category.name, error))
            return false;
        if (categoryIndex.contains(category.id)) {
            error = rowError(categoriesPath, row,
                             QStringLiteral("category %1 is listed twice").arg(row.fields[0]));
            return false;
        }
        // A category's position in categories matches its row in categoryRows, which the parent
        // check uses for its error message.
        categoryIndex.insert(category.id, categories.size());
        categories.append(std::move(category));
    }

    QList<qsizetype> roots;
    QHash<QByteArray, QList<qsizetype>> childrenOf;
    // Parents are resolved in a second pass, so a category may be listed before its parent.
    for (qsizetype i = 0; i < categories.size(); ++i) {
        const Category& category = categories[i];
        if (category.parentId == "0") {
            roots.append(i);
            continue;
        }
        if (!categoryIndex.contains(category.parentId)) {
            error = rowError(categoriesPath, categoryRows[i],
                             QStringLiteral("parent category %1 is not listed")
                                 .arg(QString::fromLatin1(category.parentId)));
            return false;
        }
        childrenOf[category.parentId].append(i);
    }

    QList<Book> books;
    QSet<QByteArray> bookIds;
    QHash<QByteArray, QList<qsizetype>> booksOf;
    for (const TableRow& row : bookRows) {
        Book book;
        if (!idField(booksPath, row, 0, book.id, error) ||
            !idField(booksPath, row, 1, book.categoryId, error) ||
            !textField(booksPath, row, 2, book.title, error) ||
            !textField(booksPath, row, 3, book.author, error))
            return false;
        if (!categoryIndex.contains(book.categoryId)) {
            error = rowError(booksPath, row,
                             QStringLiteral("category %1 is not listed").arg(row.fields[1]));
            return false;
        }
        if (bookIds.contains(book.id)) {
            error = rowError(booksPath, row,
                             QStringLiteral("book %1 is listed twice").arg(row.fields[0]));
            return false;
        }
        // A fifth field gives the page count directly, for a book without a folder. Otherwise the
        // count comes from books/<id>/bookinfo.txt, a path built from an id already checked to
        // hold only letters, digits, '-' and '_'.
        if (row.fields.size() == 5) {
            bool ok = false;
            book.pages = row.fields[4].toInt(&ok);
            // toInt fails on empty text or on text like "12a", and a negative count is refused
            // too.
            if (!ok || book.pages < 0) {
                error = rowError(booksPath, row,
                                 QStringLiteral("page count \"%1\" is not a number of pages")
                                     .arg(row.fields[4]));
                return false;
            }
        } else {
            QFile info(dir.filePath(QStringLiteral("books/%1/bookinfo.txt").arg(row.fields[0])));
            if (!info.open(QIODevice::ReadOnly)) {
                error = rowError(booksPath, row,
                                 QStringLiteral("%1: cannot be read: %2")
                                     .arg(info.fileName(), info.errorString()));
                return false;
            }
            book.pages = pageCountOf(info.readAll());
        }
        bookIds.insert(book.id);
        // booksOf records the index the book is about to get in books, so it must come before the
        // append.
        booksOf[book.categoryId].append(books.size());
        books.append(std::move(book));
    }

    m_categories = std::move(categories);
    m_books = std::move(books);
    m_roots = std::move(roots);
    m_childrenOf = std::move(childrenOf);
    m_booksOf = std::move(booksOf);
    return true;
}

// Each category gives five lines: id, name, parent id, kind and a child count. For kind 2 the
// count is its number of books; for any other kind it is its number of subcategories.
QByteArray LibraryCatalogue::categoryLines(const QList<qsizetype>& indexes) const {
    QByteArray answer = answerHead(indexes.size());
    for (const qsizetype index : indexes) {
        const Category& category = m_categories[index];
        const auto children = category.kind == 2 ? m_booksOf.value(category.id).size()
                                                 : m_childrenOf.value(category.id).size();
        appendLine(answer, category.id);
        appendLine(answer, category.name);
        appendLine(answer, category.parentId);
        appendLine(answer, QByteArray::number(category.kind));
        appendLine(answer, QByteArray::number(children));
    }
    appendAnswerTail(answer);
    return answer;
}

QByteArray LibraryCatalogue::rootsAnswer() const {
    return categoryLines(m_roots);
}

QByteArray LibraryCatalogue::categoriesAnswer(const QByteArray& categoryId) const {
    // value() gives an empty list for an unknown or childless category, so the answer has no
    // items.
    return categoryLines(m_childrenOf.value(categoryId));
}

QByteArray LibraryCatalogue::booksAnswer(const QByteArray& categoryId, qint64 rowFrom, qint64 rowTo,
                                         const QByteArray& pageBase) const {
    const QList<qsizetype> rows = m_booksOf.value(categoryId);
    // Clamps the request to the list. With 4 books, rows 0 to 10 give first 1, last 4 and count 4,
    // while rows 5 to 9 give last 4, below first 5, and count 0.
    const qint64 first = std::max<qint64>(rowFrom, 1);
    const qint64 last = std::min<qint64>(rowTo, rows.size());
    const qsizetype count = last >= first ? static_cast<qsizetype>(last - first + 1) : 0;

    QByteArray answer = answerHead(count);
    answer.reserve(answer.size() + count * (pageBase.size() + 120));
    // Each book gives seven lines: id, category, title, author, page count, first-page address and
    // row number. A pageBase of P/ with id 7 gives P/books/7/T00001_00.QVT.
    for (qsizetype row = first; row < first + count; ++row) {
        const Book& book = m_books[rows[row - 1]];
        appendLine(answer, book.id);
        appendLine(answer, book.categoryId);
        appendLine(answer, book.title);
        appendLine(answer, book.author);
        appendLine(answer, QByteArray::number(book.pages));
        answer.append(pageBase);
        answer.append("books/");
        answer.append(book.id);
        appendLine(answer, "/T00001_00.QVT");
        appendLine(answer, QByteArray::number(row));
    }
    appendAnswerTail(answer);
    return answer;
}

int LibraryCatalogue::pageCountOf(const QByteArray& bookInfo) {
    // These are the five sections whose page counts make up a book. For each key, only the first
    // line starting with it counts.
    static constexpr std::array<QByteArrayView, 5> keys = {"fore_cover_number", "preface_number",
                                                           "back_cover_number", "content_number",
                                                           "text_number"};
    const QList<QByteArray> lines = bookInfo.split('\n');
    int total = 0;
    for (const QByteArrayView key : keys) {
        for (const QByteArray& line : lines) {
            if (!line.startsWith(key))
                continue;
            // As the client reads it: the key, one separator character, then the value.
            const int count = line.mid(key.size() + 1).trimmed().toInt();
            total += std::max(count, 0);
            break;
        }
    }
    return total;
}

} // namespace library
