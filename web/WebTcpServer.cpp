/*
 * Wraps each accepted descriptor in a socket owned by the server, shows it to the owner's watch
 * callback, and then queues it for the HTTP server.
 */
#include "web/WebTcpServer.h"

#include <QTcpSocket>

WebTcpServer::WebTcpServer(Watch watch, QObject* parent)
    : QTcpServer(parent)
    , watch_(std::move(watch)) {}

void WebTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    watch_(socket);
    addPendingConnection(socket);
}
