#include "tools/library-server/LibraryServer.h"

#include "tools/library-server/HttpConnection.h"

#include <QTcpSocket>

#include <optional>

namespace library {

namespace {

// Content type of every servlet answer; the catalogue text is declared as GB2312.
constexpr QByteArrayView answerType = "text/plain; charset=GB2312";

// Returns the percent-decoded value of the first pair whose name equals key, with names compared
// still encoded; a name with no "=" gives an empty value rather than nothing. Example: query
// "cat_id=7&row_from=3" with key "row_from" gives "3", and with key "row_to" gives nothing.
std::optional<QByteArray> queryValue(QByteArrayView query, QByteArrayView key) {
    for (const QByteArray& pair : query.toByteArray().split('&')) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArrayView name =
            equals < 0 ? QByteArrayView(pair) : QByteArrayView(pair).first(equals);
        if (name == key)
            return QByteArray::fromPercentEncoding(equals < 0 ? QByteArray()
                                                              : pair.mid(equals + 1));
    }
    return std::nullopt;
}

// The Host header ends up inside the answer lines, so only what a host and port can hold is
// taken from it: anything else could add lines or point the client elsewhere.
bool isPlainAuthority(QByteArrayView host) {
    if (host.isEmpty() || host.size() > 255)
        return false;
    for (const char c : host)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              c == '-' || c == '.' || c == '_' || c == ':' || c == '[' || c == ']'))
            return false;
    return true;
}

HttpResponse badRequest(QByteArrayView why) {
    return {400, "text/plain", why.toByteArray() + '\n', false};
}

} // namespace

LibraryServer::LibraryServer(LibraryCatalogue catalogue, const QString& root, QObject* parent)
    : QTcpServer(parent)
    , m_catalogue(std::move(catalogue))
    , m_files(root) {
    // Benchmarks open 40 connections at once.
    setListenBacklogSize(128);
}

void LibraryServer::incomingConnection(qintptr socketDescriptor) {
    auto* socket = new QTcpSocket;
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    new HttpConnection(
        socket, [this](const HttpRequest& request) { return respond(request); },
        [this](const HttpRequest& request) {
            // Servlet requests are never held back; every other target waits m_fileDelayMs, so
            // --delay slows files only.
            return request.target.startsWith(servletPath) ? 0 : m_fileDelayMs;
        },
        this);
}

HttpResponse LibraryServer::respond(const HttpRequest& request) {
    const QByteArray& target = request.target;
    // Targets such as "*" or an absolute URL are refused with 400 rather than looked up.
    if (!target.startsWith('/'))
        return badRequest("Only paths starting with \"/\" are served.");
    const qsizetype question = target.indexOf('?');
    // The query is split off here: servlet commands read it, while files are looked up by path
    // alone. Example: "/qvtlogin/servlet/getcat?cat_id=7" gives the command "getcat" and the query
    // "cat_id=7".
    const QByteArray path = question < 0 ? target : target.left(question);
    if (path.startsWith(servletPath)) {
        const QByteArrayView query =
            question < 0 ? QByteArrayView() : QByteArrayView(target).sliced(question + 1);
        return servletAnswer(QByteArrayView(path).sliced(servletPath.size()), query, request);
    }
    return m_files.get(path);
}

HttpResponse LibraryServer::servletAnswer(QByteArrayView command, QByteArrayView query,
                                          const HttpRequest& request) const {
    if (command == "getroots")
        return {200, answerType.toByteArray(), m_catalogue.rootsAnswer(), false};
    const QByteArray categoryId = queryValue(query, "cat_id").value_or(QByteArray());
    if (command == "getcat")
        return {200, answerType.toByteArray(), m_catalogue.categoriesAnswer(categoryId), false};
    if (command == "getbook") {
        // Without row_from and row_to the whole list is asked for, from row 1 to the largest
        // qint64; a key with no number, such as "row_to=" or "row_to=x", makes a 400.
        qint64 rows[2] = {1, std::numeric_limits<qint64>::max()};
        const QByteArrayView keys[2] = {"row_from", "row_to"};
        for (int i = 0; i < 2; ++i) {
            const auto value = queryValue(query, keys[i]);
            if (!value)
                continue;
            bool ok = false;
            rows[i] = value->toLongLong(&ok);
            if (!ok)
                return badRequest(keys[i].toByteArray() + " must be an integer.");
        }
        return {200, answerType.toByteArray(),
                m_catalogue.booksAnswer(categoryId, rows[0], rows[1], pageBaseFor(request)), false};
    }
    return {404, "text/plain", "No such servlet request.\n", false};
}

QByteArray LibraryServer::pageBaseFor(const HttpRequest& request) const {
    if (!m_publicUrl.isEmpty())
        return m_publicUrl;
    const QByteArray& authority =
        isPlainAuthority(request.host) ? request.host : request.localAuthority;
    return "http://" + authority + '/';
}

} // namespace library
