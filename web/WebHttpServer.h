#pragma once

#include <QAbstractHttpServer>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

class QTcpSocket;
class WebEvents;
class WebGuard;
class WebHandler;
struct WebRequest;

// The web server over Qt's HTTP server: it turns each parsed request into a WebRequest for the
// handler and writes the answer back, keeps the event streams of the open pages, and bounds
// what a connection may hold (bytes of an unanswered request, time to send one, connections).
// Each answered request goes to the access log: address, method, path and status, never a
// cookie, a header or a body.
class WebHttpServer final : public QAbstractHttpServer {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebHttpServer)

public:
    using AccessLog = std::function<void(const QString& line)>;

    // All borrowed, outliving the server.
    WebHttpServer(WebHandler& handler, WebGuard& guard, WebEvents& events, AccessLog log,
                  QObject* parent = nullptr);
    ~WebHttpServer() override;

    // Listens on address and port (0: any free one), over TLS with `tls`. Returns the port;
    // throws qvt::Error with the system's reason when it cannot listen.
    quint16 start(const QHostAddress& address, quint16 port,
                  const std::optional<QSslConfiguration>& tls);

    // An unanswered request may hold this much; a connection that sends more is closed.
    static constexpr qint64 MaxRequestBytes = 96 * 1024;
    // A connection has this long to send a whole request (and the next after an answer).
    static constexpr int RequestTimeoutMs = 30000;
    static constexpr int MaxConnections = 256;
    static constexpr int MaxStreams = 32;
    static constexpr int MaxStreamsPerSession = 8;
    // A page that reads its events slower than they come is let go beyond this backlog.
    static constexpr qint64 MaxStreamBacklog = 4 * 1024 * 1024;
    static constexpr int HeartbeatMs = 15000;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Connection {
        qint64 pendingBytes = 0;
        QTimer* deadline = nullptr;
    };
    struct Stream {
        QPointer<QTcpSocket> socket;
        QByteArray session;
    };

    void watch(QTcpSocket* socket);
    void broadcast(const QByteArray& events);
    void heartbeat();
    void openStream(QTcpSocket* socket, const QByteArray& session);
    static WebRequest toWebRequest(const QHttpServerRequest& request, bool secure);

    WebHandler& handler_;
    WebGuard& guard_;
    WebEvents& events_;
    AccessLog log_;
    QHash<QTcpSocket*, Connection> connections_;
    std::vector<Stream> streams_;
    QTimer heartbeat_;
    bool tls_ = false;
};
