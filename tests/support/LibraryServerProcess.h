#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The demo library server program (tools/library-server) run beside a test: a library generated
// into a folder, then served on a free port of 127.0.0.1 until the object goes.
class LibraryServerProcess final {
public:
    explicit LibraryServerProcess(QString program);
    ~LibraryServerProcess();
    LibraryServerProcess(const LibraryServerProcess&) = delete;
    LibraryServerProcess& operator=(const LibraryServerProcess&) = delete;

    // A library of `books` books into folder; false when the generator failed.
    bool generate(const QString& folder, int books) const;
    // Serves folder with the server's further options; returns the servlet's address as
    // qvthost.dat takes it, or empty when the server did not start.
    QByteArray serve(const QString& folder, const QStringList& options = {});

private:
    QString program_;
    std::unique_ptr<QProcess> process_;
};
