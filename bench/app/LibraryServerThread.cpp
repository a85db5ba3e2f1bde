/*
 * Runs the demo library server on its own thread, where waitForPort blocks on a semaphore until
 * run has tried to listen.
 */
#include "bench/app/LibraryServerThread.h"

#include "tools/library-server/LibraryCatalogue.h"
#include "tools/library-server/LibraryServer.h"

#include <QHostAddress>

#include <cstdio>

LibraryServerThread::LibraryServerThread(QString root)
    : root_(std::move(root)) {}

quint16 LibraryServerThread::waitForPort() {
    ready_.acquire();
    return port_;
}

void LibraryServerThread::run() {
    library::LibraryCatalogue catalogue;
    QString error;
    // A load failure is only reported; the server starts anyway.
    if (!catalogue.load(root_, error))
        std::fprintf(stderr, "library: %s\n", qPrintable(error));
    library::LibraryServer server(std::move(catalogue), root_);
    if (server.listen(QHostAddress::LocalHost))
        port_ = server.serverPort();
    // Released even when listening failed, leaving port_ at 0.
    ready_.release();
    exec();
}
