/*
 * Owns a TestHttpServer that lives on a dedicated QThread. listen() runs on that thread and blocks
 * the caller until it returns. Destruction stops the thread, and the thread's finished signal
 * schedules the server's deletion.
 */
#include "tests/support/TestHttpServerThread.h"

#include <QMetaObject>

TestHttpServerThread::TestHttpServerThread()
    : server_(new TestHttpServer) {
    thread_.setObjectName(QStringLiteral("test http server"));
    server_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, server_, &QObject::deleteLater);
    thread_.start();
}

TestHttpServerThread::~TestHttpServerThread() {
    thread_.quit();
    thread_.wait();
}

bool TestHttpServerThread::listen() {
    bool listening = false;
    QMetaObject::invokeMethod(
        server_,
        [this, &listening] {
            // The caller stays blocked until this lambda returns, so it sees listening and port_
            // only after both have been written.
            listening = server_->listen();
            port_ = server_->port();
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

QString TestHttpServerThread::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}
