#pragma once

#include <QHash>
#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

// Runs libcurl's multi interface on the event loop of one thread: socket notifiers and a
// timer call curl_multi_socket_action, so transfers need no thread of their own. Every
// THttpCli of a thread shares the thread's driver, and with it one pool of kept-alive
// connections; the driver lives while at least one component of the thread does. A transfer
// added while finished ones are reported (the next request of a connection) is set going at
// once, not on the next turn of the event loop. The thread's transfers also share their TLS
// sessions, so a new connection to a server already met resumes its session rather than
// doing the whole handshake again.
class CurlDriver final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CurlDriver)

public:
    // Called when a transfer added with add() has ended; the handle is already removed.
    using DoneCallback = void (*)(void* owner, CURLcode result);

    static std::shared_ptr<CurlDriver> forCurrentThread();
    // libcurl's set-up for the whole process, once. Call it on the thread that starts other
    // threads using libcurl, before they start: it must not run beside them, and what OpenSSL
    // keeps for the thread that runs it is never freed when that thread ends.
    static void initGlobal();
    ~CurlDriver() override;

    // The easy handle's CURLOPT_PRIVATE must point at owner.
    bool add(CURL* easy);
    void remove(CURL* easy);
    void setDoneCallback(DoneCallback callback) { done_ = callback; }
    // For CURLOPT_SHARE of every easy handle added here; used on this thread only.
    CURLSH* share() const { return share_; }
    // The time now, for transfers that note when data arrived: inside a call into curl, the
    // time the call began, so the dozen callbacks of one answer read the clock once.
    std::chrono::steady_clock::time_point now() const {
        return inCurl_ ? callStarted_ : std::chrono::steady_clock::now();
    }

private:
    struct SocketWatch;

    CurlDriver();
    static int onSocket(CURL* easy, curl_socket_t socket, int what, void* driver, void* watch);
    static int onTimer(CURLM* multi, long timeoutMs, void* driver);
    void socketAction(curl_socket_t socket, int events);
    int callCurl(curl_socket_t socket, int events);
    void collectFinished();
    void releaseRetired();
    static void release(SocketWatch* watch);

    CURLSH* share_;
    CURLM* multi_;
    QTimer timer_;
    // When the armed timer fires; curl moving its deadline later does not re-arm it: an early
    // call costs curl nothing, and it says when again.
    std::chrono::steady_clock::time_point timerDue_;
    bool inCurl_ = false;
    std::chrono::steady_clock::time_point callStarted_;
    bool acting_ = false;    // inside socketAction
    bool kickAgain_ = false; // curl asked to be called again at once meanwhile
    DoneCallback done_ = nullptr;
    QHash<curl_socket_t, SocketWatch*> watches_;
    int retired_ = 0; // watches marked retired during the action under way
};
