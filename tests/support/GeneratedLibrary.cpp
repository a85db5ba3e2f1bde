/*
 * Generates a demo library into a folder without drawing pages, loads its catalogue and builds a
 * LibraryServer over it. books() reads the generated books.tsv back as tab-split fields.
 */
#include "tests/support/GeneratedLibrary.h"

#include "tools/library-server/LibraryCatalogue.h"

#include <QFile>

GeneratedLibrary::GeneratedLibrary(const QString& root, int books)
    : root_(root) {
    library::LibraryGenerator::Options options;
    options.books = books;
    options.drawPages = false;
    library::LibraryCatalogue catalogue;
    // The server is made only when both generation and loading succeed; otherwise server_ stays
    // null.
    if (library::LibraryGenerator::generate(root, options, summary_, error_) &&
        catalogue.load(root, error_))
        server_ = std::make_unique<library::LibraryServer>(std::move(catalogue), root);
}

QList<QByteArrayList> GeneratedLibrary::books() const {
    QFile list(root_ + QStringLiteral("/books.tsv"));
    QList<QByteArrayList> books;
    if (!list.open(QIODevice::ReadOnly))
        return books;
    // Skips blank lines and lines starting with '#'. An unreadable file gives an empty list.
    for (const QByteArray& line : list.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            books.append(line.split('\t'));
    return books;
}
