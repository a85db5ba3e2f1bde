#pragma once

#include "tools/library-server/HttpMessage.h"
#include "tools/library-server/LibraryCatalogue.h"
#include "tools/library-server/StaticFiles.h"

#include <QTcpServer>

namespace library {

// The stand-in for the library: the catalogue servlet under servletPath and the book folders
// (and every other file of the library folder) as static files. Runs on the thread that
// creates it.
class LibraryServer final : public QTcpServer {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LibraryServer)

public:
    static constexpr QByteArrayView servletPath = "/qvtlogin/servlet/";

    LibraryServer(LibraryCatalogue catalogue, const QString& root, QObject* parent = nullptr);

    // The absolute URL, ending with "/", under which clients reach the library folder; the
    // first-page addresses of the book lists start with it. When none is set, they are built
    // from each request's Host header.
    void setPublicUrl(const QByteArray& url) { m_publicUrl = url; }
    // Holds each file's answer back this long, as a slow library would; servlet answers are
    // not held.
    void setFileDelay(int milliseconds) { m_fileDelayMs = milliseconds; }

    HttpResponse respond(const HttpRequest& request);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    HttpResponse servletAnswer(QByteArrayView command, QByteArrayView query,
                               const HttpRequest& request) const;
    QByteArray pageBaseFor(const HttpRequest& request) const;

    LibraryCatalogue m_catalogue;
    StaticFiles m_files;
    QByteArray m_publicUrl;
    int m_fileDelayMs = 0;
};

} // namespace library
