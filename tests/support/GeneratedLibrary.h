#pragma once

#include "tools/library-server/LibraryGenerator.h"
#include "tools/library-server/LibraryServer.h"

#include <QByteArrayList>
#include <QList>
#include <QString>

#include <memory>

// A demo library generated into a folder, without pages, and the demo server's own code to
// answer for it.
class GeneratedLibrary final {
public:
    // Check error() before use.
    GeneratedLibrary(const QString& root, int books);

    // Empty when the library was generated and loaded.
    QString error() const { return error_; }
    const library::LibraryGenerator::Summary& summary() const { return summary_; }
    // Not listening: respond() answers requests passed on, listen() serves on its own.
    library::LibraryServer& server() { return *server_; }
    // The books of books.tsv, in its order: id, category, title and author as UTF-8.
    QList<QByteArrayList> books() const;

private:
    QString root_;
    QString error_;
    library::LibraryGenerator::Summary summary_;
    std::unique_ptr<library::LibraryServer> server_;
};
