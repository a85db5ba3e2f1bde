#include "tests/support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

#include <sys/socket.h>

// Per-socket state kept in connections_ and deleted when the socket disconnects.
struct TestHttpServer::Connection {
    // Set to 1 for the first accepted connection, 2 for the next, and copied into every request
    // that arrives on it.
    int number = 0;
    // Bytes received but not yet consumed as a complete request; pipelined requests wait here.
    QByteArray buffer;
    bool answering = false;       // a delayed or faulty answer holds back the requests behind it
    QTcpSocket* tunnel = nullptr; // after a CONNECT: where every byte goes, unread
};

namespace {

// Reason text for the status line; codes not listed, such as the 502 sent for a refused tunnel,
// get the generic word Status.
QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 407:
        return "Proxy Authentication Required";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// "http://host:port/a?b" -> "/a?b"; origin-form targets stay as they are.
QByteArray pathOf(const QByteArray& target) {
    const int scheme = target.indexOf("://");
    if (scheme < 0 || target.startsWith('/'))
        return target;
    const int slash = target.indexOf('/', scheme + 3);
    if (slash < 0)
        return QByteArrayLiteral("/");
    return target.mid(slash);
}

// Matches case-insensitively by lowering the response's header name, so lowerName must already be
// in lower case.
bool hasHeader(const TestResponse& response, const QByteArray& lowerName) {
    for (const auto& [name, value] : response.headers) {
        if (name.toLower() == lowerName)
            return true;
    }
    return false;
}

} // namespace

TestHttpServer::TestHttpServer(QObject* parent)
    : QObject(parent)
    , server_(new QTcpServer(this)) {
    connect(server_, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
}

TestHttpServer::~TestHttpServer() {
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        // Signals are cut first so that deleting the socket cannot run the disconnected slot on an
        // entry that is being deleted.
        disconnect(it.key(), nullptr, this, nullptr);
        delete it.key();
        delete it.value();
    }
}

bool TestHttpServer::listen() {
    // Up to 1000 accepted connections may wait in the queue before the server stops taking more.
    server_->setMaxPendingConnections(1000);
    // Port 0 lets the system pick a free port, which is remembered so comeBack can reopen the same
    // one.
    const bool listening = server_->listen(QHostAddress::LocalHost, 0);
    lastPort_ = server_->serverPort();
    return listening;
}

bool TestHttpServer::listenTls(const QByteArray& certificatePem, const QByteArray& keyPem) {
    // The key is loaded as EC, the type of the keys TestCertificateAuthority issues.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    configuration.setPrivateKey(QSslKey(keyPem, QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    auto* server = new QSslServer(this);
    server->setSslConfiguration(configuration);
    // Connections come out of the queue once their handshake is done.
    connect(server, &QSslServer::pendingConnectionAvailable, this,
            &TestHttpServer::onNewConnection);
    // The plain server is swapped out before listening, so the TLS server is the one that opens
    // the port.
    delete server_;
    server_ = server;
    tls_ = true;
    return listen();
}

quint16 TestHttpServer::port() const {
    return server_->serverPort();
}

// Meaningful only after listening has succeeded, because port() is 0 before that.
QString TestHttpServer::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(tls_ ? QLatin1String("https") : QLatin1String("http"))
        .arg(port());
}

QByteArray TestHttpServer::hostPort() const {
    return "127.0.0.1:" + QByteArray::number(port());
}

void TestHttpServer::setResponse(const QByteArray& pathAndQuery, const TestResponse& response) {
    QMutexLocker lock(&mutex_);
    standing_.insert(pathAndQuery, response);
}

// Queued answers for a path are used once each, first in first out, and take precedence over a
// standing answer for that path.
void TestHttpServer::enqueueResponse(const QByteArray& pathAndQuery, const TestResponse& response) {
    QMutexLocker lock(&mutex_);
    queued_[pathAndQuery].append(response);
}

void TestHttpServer::setHandler(std::function<TestResponse(const RecordedRequest&)> handler) {
    QMutexLocker lock(&mutex_);
    handler_ = std::move(handler);
}

// A request whose path starts with urlPrefix is looked up as a file below folder; see
// folderResponse.
void TestHttpServer::serveFolder(const QString& folder, const QByteArray& urlPrefix) {
    QMutexLocker lock(&mutex_);
    folders_.append({urlPrefix, folder});
}

void TestHttpServer::setProxyCredentials(const QByteArray& user, const QByteArray& password) {
    QMutexLocker lock(&mutex_);
    // Stored as the exact header value to compare: Basic followed by the base64 of user:password.
    proxyAuthorization_ = "Basic " + (user + ':' + password).toBase64();
}

void TestHttpServer::setRefuseProxyCredentials(bool refuse) {
    QMutexLocker lock(&mutex_);
    // While this is set, every request is answered 407 whatever credentials it carries.
    refuseProxy_ = refuse;
}

QList<RecordedRequest> TestHttpServer::requests() const {
    QMutexLocker lock(&mutex_);
    return requests_;
}

RecordedRequest TestHttpServer::lastRequest() const {
    QMutexLocker lock(&mutex_);
    // With no request recorded yet, a default-constructed request is returned.
    return requests_.isEmpty() ? RecordedRequest{} : requests_.last();
}

void TestHttpServer::clearRequests() {
    QMutexLocker lock(&mutex_);
    requests_.clear();
}

// Compares the whole path, query included, so /a and /a?b are counted apart.
int TestHttpServer::requestCount(const QByteArray& pathAndQuery) const {
    QMutexLocker lock(&mutex_);
    int count = 0;
    for (const RecordedRequest& request : requests_) {
        if (request.path == pathAndQuery)
            ++count;
    }
    return count;
}

int TestHttpServer::requestCount() const {
    QMutexLocker lock(&mutex_);
    return int(requests_.size());
}

int TestHttpServer::connectionCount() const {
    QMutexLocker lock(&mutex_);
    return connectionCount_;
}

int TestHttpServer::openConnectionCount() const {
    QMutexLocker lock(&mutex_);
    return openConnections_;
}

void TestHttpServer::dropConnections() {
    // Works on a copy of the keys, because an aborted socket's disconnected slot removes the
    // socket from connections_.
    const auto sockets = connections_.keys();
    for (QTcpSocket* socket : sockets)
        socket->abort();
}

void TestHttpServer::goAway() {
    server_->close();
    dropConnections();
}

// True at once if still listening; otherwise it listens again on the last port, which fails if
// something else has taken that port.
bool TestHttpServer::comeBack() {
    return server_->isListening() || server_->listen(QHostAddress::LocalHost, lastPort_);
}

void TestHttpServer::setSpell(std::optional<TestResponse> response) {
    QMutexLocker lock(&mutex_);
    // While set, answerFor returns this response for every request ahead of every other rule;
    // std::nullopt clears it.
    spell_ = std::move(response);
}

void TestHttpServer::onNewConnection() {
    // Drains every pending socket, since one signal can stand for several connections.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        auto* connection = new Connection;
        {
            QMutexLocker lock(&mutex_);
            connection->number = ++connectionCount_;
            ++openConnections_;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connections_.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // take finds the entry only once, so the Connection is deleted once and the open count
            // falls once per connection.
            if (Connection* gone = connections_.take(socket)) {
                delete gone;
                QMutexLocker lock(&mutex_);
                --openConnections_;
            }
            socket->deleteLater();
        });
        emit connectionAccepted();
        // Bytes that arrived before readyRead was connected would otherwise wait for the next
        // readyRead, so they are handled now.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

// Tunnels the connection to 127.0.0.1 at the port of `authority` ("host:port"), as a proxy does
// for https; false when the authority names another host.
bool TestHttpServer::startTunnel(QTcpSocket* socket, const QByteArray& authority) {
    const int colon = authority.lastIndexOf(':');
    const QByteArray host = authority.left(colon);
    bool ok = false;
    const quint16 port = authority.mid(colon + 1).toUShort(&ok);
    if (colon < 0 || !ok || (host != "127.0.0.1" && host != "localhost"))
        return false;
    Connection* connection = connections_.value(socket);
    // Parented to the client socket, so it is deleted together with it.
    auto* upstream = new QTcpSocket(socket);
    connection->tunnel = upstream;
    connection->buffer.clear();
    // The 200 reply goes out only once the upstream connection is up; from then on bytes are
    // copied both ways without parsing.
    connect(upstream, &QTcpSocket::connected, socket,
            [socket] { socket->write("HTTP/1.1 200 Connection established\r\n\r\n"); });
    connect(upstream, &QTcpSocket::readyRead, socket,
            [socket, upstream] { socket->write(upstream->readAll()); });
    connect(upstream, &QTcpSocket::disconnected, socket,
            [socket] { socket->disconnectFromHost(); });
    // An error before connecting, such as a refused port, closes the client; errors on an
    // established tunnel are left to the disconnected slot.
    connect(upstream, &QTcpSocket::errorOccurred, socket, [socket, upstream] {
        if (upstream->state() != QAbstractSocket::ConnectedState)
            socket->disconnectFromHost();
    });
    upstream->connectToHost(QHostAddress::LocalHost, port);
    return true;
}

void TestHttpServer::onReadyRead(QTcpSocket* socket) {
    Connection* connection = connections_.value(socket);
    if (!connection)
        return;
    // Tunnelled bytes may be TLS, so they are forwarded without being parsed.
    if (connection->tunnel) {
        connection->tunnel->write(socket->readAll());
        return;
    }
    connection->buffer += socket->readAll();
    processBuffered(socket);
}

void TestHttpServer::processBuffered(QTcpSocket* socket) {
    Connection* connection = connections_.value(socket);
    while (connection && !connection->answering) {
        // Nothing is parsed until the blank line that ends the head has arrived.
        const int end = connection->buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = connection->buffer.left(end).split('\n');
        RecordedRequest request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        request.version = requestLine.value(2);
        request.path = pathOf(request.target);
        request.connection = connection->number;
        // Header names are lowered and values trimmed; lines with no colon, or starting with one,
        // are skipped.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        // A missing Content-Length reads as 0. For example, a head ending at offset 100 with
        // Content-Length 20 needs 124 buffered bytes before the request is consumed.
        const qsizetype bodyLength = request.headers.value("content-length").toLongLong();
        if (connection->buffer.size() < end + 4 + bodyLength)
            return;
        connection->buffer.remove(0, end + 4 + bodyLength);

        // answerFor records the request, so refused and tunnelled requests also appear in
        // requests().
        const TestResponse response = answerFor(request);
        // A CONNECT refused with 407 does not take this branch and is answered like any other
        // request.
        if (request.method == "CONNECT" && response.status == 200) {
            emit requestReceived(request.target);
            if (startTunnel(socket, request.target))
                return;
            // Answers 502 when the tunnel target is not the loopback host.
            sendResponse(socket, request, TestResponse::withStatus(502));
            return;
        }
        emit requestReceived(request.path);
        // A slot of requestReceived may have closed the connection.
        connection = connections_.value(socket);
        if (!connection)
            return;

        // Marking the connection as answering keeps later pipelined requests in the buffer until
        // this answer is written; the guard and the map check skip the answer if the socket has
        // gone in the meantime.
        if (response.delayMs > 0 || response.fault != TestResponse::Fault::None) {
            connection->answering = true;
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(response.delayMs, this, [this, guard, request, response] {
                if (guard && connections_.contains(guard))
                    sendResponse(guard, request, response);
            });
            return;
        }
        sendResponse(socket, request, response);
        // sendResponse can close the connection and remove its entry, which ends the loop.
        connection = connections_.value(socket);
    }
}

// Every request is recorded, then the first matching rule answers: spell, proxy credentials,
// CONNECT, queued, standing, folder, handler, and finally 404.
TestResponse TestHttpServer::answerFor(const RecordedRequest& request) {
    std::function<TestResponse(const RecordedRequest&)> handler;
    {
        QMutexLocker lock(&mutex_);
        requests_.append(request);
        if (spell_)
            return *spell_;
        // Once credentials are set, they are required on every request, not only on proxied ones.
        if (refuseProxy_ || (!proxyAuthorization_.isEmpty() &&
                             request.headers.value("proxy-authorization") != proxyAuthorization_)) {
            TestResponse denied = TestResponse::withStatus(407);
            denied.body = "proxy authentication required";
            denied.headers.append({QByteArrayLiteral("Proxy-Authenticate"),
                                   QByteArrayLiteral("Basic realm=\"test proxy\"")});
            return denied;
        }
        if (request.method == "CONNECT")
            return TestResponse::withStatus(200);
        auto queued = queued_.find(request.path);
        if (queued != queued_.end() && !queued->isEmpty())
            return queued->takeFirst();
        auto standing = standing_.constFind(request.path);
        if (standing != standing_.constEnd())
            return *standing;
        TestResponse fromFolder;
        if (folderResponse(request.path, fromFolder))
            return fromFolder;
        // The handler is copied under the lock and called after the lock is released, so a slow
        // handler does not hold it.
        handler = handler_;
    }
    if (handler)
        return handler(request);
    TestResponse notFound = TestResponse::withStatus(404);
    notFound.body = "not found";
    return notFound;
}

bool TestHttpServer::folderResponse(const QByteArray& path, TestResponse& response) const {
    // The query is cut off before matching, so /files/a.txt?v=2 looks up a.txt under the /files/
    // prefix.
    const QByteArray plainPath =
        path.left(path.indexOf('?') >= 0 ? path.indexOf('?') : path.size());
    for (const auto& [prefix, folder] : folders_) {
        if (!plainPath.startsWith(prefix))
            continue;
        const QString relative =
            QString::fromUtf8(QByteArray::fromPercentEncoding(plainPath.mid(prefix.size())));
        // Canonical paths resolve links and .., and are empty for anything that does not exist.
        // The file must lie strictly below the root, so /files/../x and the root itself are
        // skipped.
        const QString root = QDir(folder).canonicalPath();
        const QString file = QFileInfo(QDir(folder).filePath(relative)).canonicalFilePath();
        if (root.isEmpty() || file.isEmpty() || !file.startsWith(root + QLatin1Char('/')))
            continue;
        QFile source(file);
        if (!source.open(QIODevice::ReadOnly))
            continue;
        // The first folder that holds the file wins, in the order serveFolder was called.
        response = TestResponse::ok(source.readAll());
        return true;
    }
    return false;
}

void TestHttpServer::sendResponse(QTcpSocket* socket, const RecordedRequest& request,
                                  const TestResponse& response) {
    using Fault = TestResponse::Fault;
    Connection* connection = connections_.value(socket);
    if (!connection)
        return;
    if (response.fault == Fault::NoAnswer)
        return;

    const QByteArray connectionHeader = request.headers.value("connection").toLower();
    // For HTTP/1.1 the connection stays open unless either side asks to close it; for HTTP/1.0 it
    // stays open only with Connection: keep-alive.
    const bool keepAlive = !response.close && connectionHeader != "close" &&
                           (request.version == "HTTP/1.1" || connectionHeader == "keep-alive");

    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      reasonPhrase(response.status) + "\r\n";
    // Endless bodies are always chunked, since they can have no length.
    const bool chunked = response.chunked || response.fault == Fault::Endless;
    if (chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else if (!hasHeader(response, "content-length"))
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    // Defaults are added only when the response lacks them, and the response's own headers follow
    // them.
    if (!hasHeader(response, "content-type"))
        head += "Content-Type: application/octet-stream\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";

    const bool headOnly = request.method == "HEAD";
    // Trickle writes the whole head at once, then the body one byte every trickleMs.
    if (response.fault == Fault::Trickle && !headOnly) {
        socket->write(head);
        trickle(socket, response.body, response.trickleMs);
        return;
    }
    qsizetype bodyBytes = headOnly ? 0 : response.body.size();
    // Faulty bodies are shortened to partialBytes when that is set, capped at the body size;
    // otherwise Stall sends none and the other faults send half. For example, a 10-byte CutBody
    // without partialBytes sends 5 bytes.
    if (!headOnly && response.fault != Fault::None && response.fault != Fault::Endless) {
        const qsizetype fallback = response.fault == Fault::Stall ? 0 : bodyBytes / 2;
        bodyBytes = response.partialBytes >= 0 ? qMin<qsizetype>(response.partialBytes, bodyBytes)
                                               : fallback;
    }
    QByteArray wire = head;
    if (chunked && !headOnly) {
        if (bodyBytes > 0)
            wire +=
                QByteArray::number(bodyBytes, 16) + "\r\n" + response.body.left(bodyBytes) + "\r\n";
        if (response.fault == Fault::None)
            wire += "0\r\n\r\n";
    } else {
        wire += response.body.left(bodyBytes);
    }
    socket->write(wire);

    switch (response.fault) {
    case Fault::None:
        // Clearing the mark lets parsing continue; pipelined requests are picked up by a
        // zero-delay call posted on the socket, which is dropped if the socket is deleted first.
        connection->answering = false;
        if (!keepAlive) {
            // Marked again so that no further buffered request is parsed while the socket closes.
            connection->answering = true;
            socket->disconnectFromHost();
            return;
        }
        // Requests pipelined behind a delayed answer are waiting in the buffer.
        if (!connection->buffer.isEmpty())
            QTimer::singleShot(0, socket, [this, socket] { processBuffered(socket); });
        return;
    case Fault::CutBody:
        // A normal close after the partial body, so the client sees a body shorter than announced.
        socket->disconnectFromHost();
        return;
    case Fault::Reset: {
        // Flushed first so the head and partial body leave before the reset.
        socket->flush();
        // A zero linger time turns the close into a reset.
        const linger hard{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket->abort();
        return;
    }
    case Fault::Endless:
        if (!headOnly)
            feedEndlessBody(socket, response.body);
        return;
    // These leave the connection open and marked as answering, so nothing more on it is answered.
    case Fault::Stall:
    case Fault::NoAnswer:
    case Fault::Trickle:
        return;
    }
}

void TestHttpServer::feedEndlessBody(QTcpSocket* socket, const QByteArray& body) {
    const QByteArray chunk = QByteArray::number(qMax<qsizetype>(1, body.size()), 16) + "\r\n" +
                             (body.isEmpty() ? QByteArray("x") : body) + "\r\n";
    // Refilled whenever the client has taken most of what was sent; ends with the connection.
    const auto refill = [socket, chunk] {
        // Keeps at least 256 KiB queued in the socket.
        while (socket->bytesToWrite() < 256 * 1024)
            socket->write(chunk);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    refill();
}

void TestHttpServer::trickle(QTcpSocket* socket, const QByteArray& body, int intervalMs) {
    // Parented to the socket, so the ticks stop when the socket is deleted.
    auto* timer = new QTimer(socket);
    // Shared so that every run of the copied lambda sees the same count. For example, a 3-byte
    // body at 100 ms intervals is sent in three ticks and the fourth stops the timer, while the
    // connection stays open.
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
        if (*sent >= body.size()) {
            timer->stop();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
    });
    timer->start(intervalMs);
}
