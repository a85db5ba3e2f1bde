#pragma once

#include "tests/support/TestHttpServer.h"

#include <QThread>

// A TestHttpServer on a thread of its own, for measurements where the server must not share
// the event loop of the client under test. Script it before or while it runs; its connection
// handling stays on its thread.
class TestHttpServerThread final {
    Q_DISABLE_COPY_MOVE(TestHttpServerThread)

public:
    TestHttpServerThread();
    ~TestHttpServerThread();

    bool listen();
    TestHttpServer& server() { return *server_; }
    quint16 port() const { return port_; }
    QString baseUrl() const;

private:
    QThread thread_;
    TestHttpServer* server_;
    quint16 port_ = 0;
};
