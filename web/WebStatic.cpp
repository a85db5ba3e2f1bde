/*
 * Serves a fixed table of resources compiled into the program, found by exact path, and tells
 * which of them may be loaded before sign-in.
 */
#include "web/WebStatic.h"

#include <QFile>

namespace webstatic {

namespace {

struct StaticFile {
    const char* path;
    const char* resource;
    const char* contentType;
    bool isPublic;
};

// isPublic is false only for the main page and its script.
constexpr StaticFile Files[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8", false},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8", false},
    {"/login", ":/web/login.html", "text/html; charset=utf-8", true},
    {"/login.js", ":/web/login.js", "text/javascript; charset=utf-8", true},
    {"/style.css", ":/web/style.css", "text/css; charset=utf-8", true},
    {"/icon.svg", ":/web/icon.svg", "image/svg+xml", true},
};

// Exact byte comparison with no normalising: "/index.html" or "/App.js" finds nothing.
const StaticFile* find(const QByteArray& path) {
    for (const StaticFile& file : Files)
        if (path == file.path)
            return &file;
    return nullptr;
}

} // namespace

std::optional<WebResponse> file(const QByteArray& path) {
    const StaticFile* found = find(path);
    if (!found)
        return std::nullopt;
    QFile resource(QString::fromLatin1(found->resource));
    // A listed resource that cannot be opened is answered as if the path were unknown.
    if (!resource.open(QIODevice::ReadOnly))
        return std::nullopt;
    WebResponse response;
    response.contentType = found->contentType;
    // The status stays at its default of 200.
    response.body = resource.readAll();
    return response;
}

bool isPublic(const QByteArray& path) {
    const StaticFile* found = find(path);
    return found && found->isPublic;
}

} // namespace webstatic
