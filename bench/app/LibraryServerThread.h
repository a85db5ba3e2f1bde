#pragma once

#include <QSemaphore>
#include <QString>
#include <QThread>

// The demo library server on a thread of its own, so that its answers take nothing from the
// window's event loop. quit() and wait() end it.
class LibraryServerThread final : public QThread {
public:
    // root: a library folder as the demo server reads it.
    explicit LibraryServerThread(QString root);

    // The port it listens on once it has loaded the library; 0 when it could not listen.
    quint16 waitForPort();

protected:
    void run() override;

private:
    QString root_;
    quint16 port_ = 0;
    QSemaphore ready_;
};
