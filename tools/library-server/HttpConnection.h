#pragma once

#include "tools/library-server/HttpMessage.h"

#include <QObject>
#include <QTimer>

#include <functional>

class QTcpSocket;

namespace library {

// One client connection: reads HTTP/1.x requests (pipelined or one after another on a kept-alive
// connection), hands each to the handler and writes the answers in order. Deletes itself when
// the connection ends.
class HttpConnection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpConnection)

public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    // How long the answer to a request is held back, in milliseconds; 0 sends it at once.
    using Delay = std::function<int(const HttpRequest&)>;

    // Takes ownership of socket, which must be connected. Requests are read one after another
    // while an answer is held back, so answers keep their order.
    HttpConnection(QTcpSocket* socket, Handler handler, Delay delay = {},
                   QObject* parent = nullptr);

    static constexpr qsizetype maxHeadSize = 16 * 1024;
    static constexpr int idleTimeoutMs = 60 * 1000;

private:
    void processInput();
    // Returns false when no complete request head is buffered yet.
    bool takeRequest();
    void send(const HttpResponse& response, bool head, bool keepAlive);
    void refuse(int status);
    void close();

    QTcpSocket* m_socket;
    Handler m_handler;
    Delay m_delay;
    bool m_holding = false; // an answer is held back
    QByteArray m_localAuthority;
    QByteArray m_input;
    qint64 m_bodyToSkip = 0;
    bool m_closing = false;
    QTimer m_idleTimer;
};

} // namespace library
