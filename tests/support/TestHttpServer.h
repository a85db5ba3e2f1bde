#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

// One scripted answer of TestHttpServer.
struct TestResponse {
    int status = 200;
    QByteArray body;
    // Extra headers, sent after the standard ones; a Content-Length or Content-Type given here
    // replaces the standard one (two Content-Length entries are both sent).
    QList<QPair<QByteArray, QByteArray>> headers;

    enum class Fault {
        None,
        CutBody,  // announce the full length, send part of the body, close the connection
        Reset,    // send the headers and part of the body, then reset the connection (RST)
        Stall,    // send the headers and part of the body, then nothing; the connection stays open
        NoAnswer, // read the request and never answer
        Endless,  // a chunked body that never ends: the body repeated for as long as it is read
        Trickle,  // send the headers at once, then the body one byte every trickleMs
    };
    Fault fault = Fault::None;
    // Body bytes sent before a CutBody, Reset or Stall fault; -1: half the body for CutBody
    // and Reset, none for Stall.
    int partialBytes = -1;
    int delayMs = 0;      // wait this long before answering
    int trickleMs = 500;  // for Trickle
    bool chunked = false; // send the body with chunked transfer coding instead of Content-Length
    bool close = false;   // close the connection after this answer

    static TestResponse ok(const QByteArray& body) { return TestResponse{200, body, {}}; }
    static TestResponse withStatus(int status) { return TestResponse{status, {}, {}}; }
    static TestResponse withFault(Fault fault, const QByteArray& body) {
        TestResponse response{200, body, {}};
        response.fault = fault;
        return response;
    }
    TestResponse withHeader(const QByteArray& name, const QByteArray& value) const {
        TestResponse response = *this;
        response.headers.append({name, value});
        return response;
    }
};

struct RecordedRequest {
    QByteArray method;
    QByteArray target; // as sent: origin form ("/a?b") or absolute form ("http://h:p/a?b")
    QByteArray path;   // path and query, also for absolute-form targets
    QByteArray version;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    int connection = 0;                   // 1-based number of the connection that carried it
};

// A scriptable HTTP/1.1 server on 127.0.0.1 for tests: keep-alive, many connections at once,
// faults on demand, optionally over TLS, and a forward-proxy mode with basic authentication
// (absolute-form requests, and CONNECT tunnels to any port of 127.0.0.1). Runs on the event
// loop of the thread that owns it; the configuration and the record are guarded, so a test
// may move it to a thread of its own (see TestHttpServerThread) and still script it.
class TestHttpServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TestHttpServer)

public:
    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    bool listen(); // 127.0.0.1, any free port
    // The same, over TLS with this certificate (PEM) and its private key (PEM).
    bool listenTls(const QByteArray& certificatePem, const QByteArray& keyPem);
    quint16 port() const;
    QString baseUrl() const;     // "http://127.0.0.1:<port>", or "https://..." over TLS
    QByteArray hostPort() const; // "127.0.0.1:<port>"

    // Answers are looked up by path and query: one-shot answers first, in order, then the
    // standing answer, then served folders, then the handler, else 404.
    void setResponse(const QByteArray& pathAndQuery, const TestResponse& response);
    void enqueueResponse(const QByteArray& pathAndQuery, const TestResponse& response);
    void setHandler(std::function<TestResponse(const RecordedRequest&)> handler);
    // Serves the files under folder for paths starting with urlPrefix ("/books/").
    void serveFolder(const QString& folder, const QByteArray& urlPrefix);

    // Acts as a forward proxy that demands basic Proxy-Authorization with these credentials.
    void setProxyCredentials(const QByteArray& user, const QByteArray& password);
    void setRefuseProxyCredentials(bool refuse); // 407 whatever is sent

    QList<RecordedRequest> requests() const;
    RecordedRequest lastRequest() const;
    void clearRequests();
    int requestCount(const QByteArray& pathAndQuery) const;
    int requestCount() const;
    int connectionCount() const; // accepted so far
    int openConnectionCount() const;

    // Closes every open connection at once, as a server restart would.
    void dropConnections();
    // The server vanishes: it stops listening (connections are refused) and drops every open
    // connection, until comeBack() listens again on the same port.
    void goAway();
    bool comeBack();
    // Until cleared, every request is answered with `response`, ahead of everything scripted
    // (a spell of 503s, say); the requests are still recorded.
    void setSpell(std::optional<TestResponse> response);

signals:
    void requestReceived(const QByteArray& pathAndQuery);
    void connectionAccepted();

private:
    struct Connection;

    void onNewConnection();
    bool startTunnel(QTcpSocket* socket, const QByteArray& authority);
    void onReadyRead(QTcpSocket* socket);
    void processBuffered(QTcpSocket* socket);
    TestResponse answerFor(const RecordedRequest& request);
    void sendResponse(QTcpSocket* socket, const RecordedRequest& request,
                      const TestResponse& response);
    void trickle(QTcpSocket* socket, const QByteArray& body, int intervalMs);
    bool folderResponse(const QByteArray& path, TestResponse& response) const;
    static void feedEndlessBody(QTcpSocket* socket, const QByteArray& body);

    QTcpServer* server_;
    bool tls_ = false;
    QHash<QTcpSocket*, Connection*> connections_;

    mutable QMutex mutex_; // guards everything below
    std::optional<TestResponse> spell_;
    QHash<QByteArray, TestResponse> standing_;
    QHash<QByteArray, QList<TestResponse>> queued_;
    std::function<TestResponse(const RecordedRequest&)> handler_;
    QList<QPair<QByteArray, QString>> folders_;
    QByteArray proxyAuthorization_; // expected header value; empty: no proxy check
    bool refuseProxy_ = false;
    QList<RecordedRequest> requests_;
    int connectionCount_ = 0;
    int openConnections_ = 0;
    quint16 lastPort_ = 0; // of the last listen(), for comeBack()
};
