#pragma once

#include <QString>

namespace library {

// Writes a demo library folder: categories.tsv, books.tsv and one folder per book with its
// bookinfo.txt and page images (see README.md). The same options give the same library.
class LibraryGenerator final {
public:
    // Up to this many books the library has the demo's 35 categories; above it, a generated
    // tree of about one book list per BooksPerGeneratedList books joins them.
    static constexpr int DemoBooks = 1000;
    static constexpr int BooksPerGeneratedList = 40;
    // Books of a larger library with a folder and drawn pages; the rest are listed only.
    static constexpr int DrawnBooks = 300;

    struct Options {
        int books = 300;
        quint32 seed = 20261213;
        // Off: no book has a folder, every one is listed with its page count.
        bool drawPages = true;
    };

    struct Summary {
        int books = 0;
        int pages = 0;
        int categories = 0;
    };

    // dir must be missing or empty: nothing that is already there is overwritten. With pages, needs
    // a QGuiApplication for drawing the pages.
    static bool generate(const QString& dir, const Options& options, Summary& summary,
                         QString& error);
};

} // namespace library
