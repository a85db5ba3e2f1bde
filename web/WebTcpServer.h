#pragma once

#include <QTcpServer>

#include <functional>

class QTcpSocket;

// A plain listening socket that shows each new connection to its owner before the HTTP server
// takes it, so the owner's limits come first.
class WebTcpServer final : public QTcpServer {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebTcpServer)

public:
    using Watch = std::function<void(QTcpSocket*)>;
    explicit WebTcpServer(Watch watch, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Watch watch_;
};
