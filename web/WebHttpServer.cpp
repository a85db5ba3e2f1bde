/*
 * Joins Qt's HTTP server to the handler. Each accepted socket is watched with a request deadline
 * and a byte limit; each parsed request becomes a WebRequest, is answered by the handler and
 * written back, or, as an event stream, is held open. Open streams are listed with their session;
 * events from WebEvents and a periodic heartbeat are written to each, and streams whose session
 * has ended or that fall behind are closed. Per-socket records go when the socket is destroyed.
 */
#include "web/WebHttpServer.h"

#include "platform/Error.h"
#include "web/WebEvents.h"
#include "web/WebGuard.h"
#include "web/WebHandler.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"
#include "web/WebTcpServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

namespace {

// Any method not listed becomes "UNKNOWN", which the handler refuses with 405.
QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Connect:
        return "CONNECT";
    case QHttpServerRequest::Method::Trace:
        return "TRACE";
    default:
        break;
    }
    return "UNKNOWN";
}

} // namespace

WebHttpServer::WebHttpServer(WebHandler& handler, WebGuard& guard, WebEvents& events, AccessLog log,
                             QObject* parent)
    : QAbstractHttpServer(parent)
    , handler_(handler)
    , guard_(guard)
    , events_(events)
    , log_(std::move(log)) {
    connect(&events_, &WebEvents::ready, this, &WebHttpServer::broadcast);
    heartbeat_.setInterval(HeartbeatMs);
    connect(&heartbeat_, &QTimer::timeout, this, &WebHttpServer::heartbeat);
    heartbeat_.start();
}

WebHttpServer::~WebHttpServer() {
    // An open stream never ends by itself, so its socket is cut when the server goes.
    for (const Stream& stream : streams_)
        if (stream.socket)
            stream.socket->abort();
}

quint16 WebHttpServer::start(const QHostAddress& address, quint16 port,
                             const std::optional<QSslConfiguration>& tls) {
    tls_ = tls.has_value();
    QTcpServer* server = nullptr;
    if (tls) {
        // Under TLS a socket is watched from the start of its handshake, so a client that never
        // finishes it still meets the deadline.
        auto* ssl = new QSslServer(this);
        ssl->setSslConfiguration(*tls);
        connect(ssl, &QSslServer::startedEncryptionHandshake, this,
                [this](QSslSocket* socket) { watch(socket); });
        server = ssl;
    } else {
        server = new WebTcpServer([this](QTcpSocket* socket) { watch(socket); }, this);
    }
    if (!server->listen(address, port)) {
        const QString reason = server->errorString();
        // The server is deleted before the throw, so a failed start leaves no listener behind.
        delete server;
        throw qvt::Error(QStringLiteral("cannot listen on %1 port %2: %3")
                             .arg(address.toString())
                             .arg(port)
                             .arg(reason));
    }
    bind(server);
    // The port actually bound, which differs from the one asked for when that was 0.
    return server->serverPort();
}

void WebHttpServer::watch(QTcpSocket* socket) {
    // Beyond the limit a new socket is cut at once rather than queued.
    if (connections_.size() >= MaxConnections) {
        socket->abort();
        return;
    }
    Connection connection;
    // Parented to the socket so it goes with it; a connection that sends no complete request in
    // time is aborted.
    connection.deadline = new QTimer(socket);
    connection.deadline->setSingleShot(true);
    connection.deadline->setInterval(RequestTimeoutMs);
    connect(connection.deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
    connection.deadline->start();
    connections_.insert(socket, connection);
    // The record goes when the socket is destroyed, so later lookups never find a stale entry.
    connect(socket, &QObject::destroyed, this, [this, socket] { connections_.remove(socket); });
    // Connected before the HTTP server's own reader, so a request that grows too large is cut
    // off before it is read any further.
    connect(socket, &QIODevice::readyRead, this, [this, socket] {
        const auto it = connections_.find(socket);
        if (it == connections_.end())
            return;
        // Bytes since the last answered request; handleRequest() resets the count, so the limit is
        // per request, not per connection.
        it->pendingBytes += socket->bytesAvailable();
        if (it->pendingBytes > MaxRequestBytes) {
            if (log_)
                log_(QStringLiteral("%1 request over %2 bytes: connection closed")
                         .arg(socket->peerAddress().toString())
                         .arg(MaxRequestBytes));
            socket->abort();
        }
    });
}

WebRequest WebHttpServer::toWebRequest(const QHttpServerRequest& request, bool secure) {
    WebRequest web;
    web.method = methodName(request.method());
    const QUrl url = request.url();
    web.path = url.path(QUrl::FullyEncoded).toLatin1();
    web.query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const auto& [name, value] : request.headers())
        web.headers.append(std::pair(name.toLower(), value));
    web.body = request.body();
    web.peer = request.remoteAddress();
    web.secure = secure;
    return web;
}

bool WebHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const WebRequest web = toWebRequest(request, tls_);
    // The handler may wait for the catalogue server in an event loop, where the socket may go.
    const QPointer<QTcpSocket> alive(socket);
    const WebResponse response = handler_.handle(web);
    if (log_)
        log_(QStringLiteral("%1 %2 %3 %4")
                 .arg(web.peer.toString(), QString::fromLatin1(web.method),
                      QString::fromLatin1(web.path))
                 .arg(response.status));
    // The socket may have gone or disconnected while the handler waited; there is then nowhere to
    // write, and the request still counts as handled.
    if (!alive || socket->state() != QAbstractSocket::ConnectedState)
        return true;
    if (const auto it = connections_.find(socket); it != connections_.end()) {
        // A kept-alive connection gets a fresh deadline and byte count for its next request.
        it->pendingBytes = 0;
        it->deadline->start();
    }

    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(response.status));
    if (!response.contentType.isEmpty())
        responder.writeHeader("content-type", response.contentType);
    for (const auto& [name, value] : response.headers)
        responder.writeHeader(name, value);
    // Only a successful stream is held open: the list and status go out first, with no
    // content-length, and the socket joins the broadcast list.
    if (response.eventStream && response.status == 200) {
        // Asks a proxy in front not to hold back the stream's data.
        responder.writeHeader("x-accel-buffering", "no");
        responder.writeBody(events_.initial());
        // The session is recorded so broadcast() can close the stream once it expires or signs
        // out.
        openStream(socket, guard_.sessionOf(web));
        return true;
    }
    responder.writeHeader("content-length", QByteArray::number(response.body.size()));
    responder.writeBody(response.body);
    return true;
}

void WebHttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    // A request not taken by handleRequest() gets a bare 404.
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

void WebHttpServer::openStream(QTcpSocket* socket, const QByteArray& session) {
    // The deadline stops: a stream stays open until broadcast(), the limits below or the client
    // end it.
    if (const auto it = connections_.find(socket); it != connections_.end())
        it->deadline->stop();
    // Entries whose socket is gone are dropped first, so the counts below are of live streams.
    std::erase_if(streams_, [](const Stream& stream) { return !stream.socket; });
    const auto sameSession = [&session](const Stream& stream) { return stream.session == session; };
    // A page reloaded many times leaves streams behind; the oldest go first.
    if (std::count_if(streams_.begin(), streams_.end(), sameSession) >= MaxStreamsPerSession) {
        // Streams are appended in order, so the first match is this session's oldest.
        const auto oldest = std::find_if(streams_.begin(), streams_.end(), sameSession);
        oldest->socket->abort();
        streams_.erase(oldest);
    }
    // The overall limit then drops the oldest stream of any session.
    if (streams_.size() >= std::size_t(MaxStreams)) {
        streams_.front().socket->abort();
        streams_.erase(streams_.begin());
    }
    streams_.push_back({socket, session});
}

void WebHttpServer::broadcast(const QByteArray& events) {
    // One pass writes to the live streams and removes the rest.
    std::erase_if(streams_, [this, &events](const Stream& stream) {
        if (!stream.socket)
            return true;
        // Signed out or expired, or too slow to read what it was sent.
        if (!guard_.sessionValid(stream.session) ||
            stream.socket->bytesToWrite() > MaxStreamBacklog) {
            stream.socket->abort();
            return true;
        }
        stream.socket->write(events);
        return false;
    });
}

// Runs every HeartbeatMs from construction, so streams of an expired session are closed even when
// no events come.
void WebHttpServer::heartbeat() {
    // A comment line: the page ignores it, and a connection gone away shows as an error.
    broadcast(": \n\n");
}
