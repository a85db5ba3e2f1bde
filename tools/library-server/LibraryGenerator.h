#pragma once

#include <QString>

namespace library {

// Writes a demo library folder: categories.tsv, books.tsv and one folder per book with its
// bookinfo.txt and page images (see README.md). The same options give the same library.
class LibraryGenerator final {
public:
    struct Options {
        int books = 300;
        quint32 seed = 20261213;
    };

    struct Summary {
        int books = 0;
        int pages = 0;
    };

    // dir must be missing or empty: nothing that is already there is overwritten. Needs a
    // QGuiApplication for drawing the pages.
    static bool generate(const QString& dir, const Options& options, Summary& summary,
                         QString& error);
};

} // namespace library
