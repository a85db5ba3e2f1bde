#include "net/CurlDriver.h"

#include <QSocketNotifier>
#include <QThreadStorage>

#ifdef QVT_HAVE_OPENSSL
#include <openssl/crypto.h>
#endif

#include <mutex>
#include <utility>

struct CurlDriver::SocketWatch {
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
    // curl let go of the socket during an action; most often it takes it up again for the next
    // request before the action ends, and the notifiers are kept as they are.
    bool retired = false;
};

namespace {

// Weak, so the driver goes away with the last component of its thread.
thread_local std::weak_ptr<CurlDriver> threadDriver;

void releaseNotifier(std::unique_ptr<QSocketNotifier>& notifier) {
    if (!notifier)
        return;
    // It may be the one whose activation is running right now.
    notifier->setEnabled(false);
    notifier.release()->deleteLater();
}

} // namespace

void CurlDriver::release(SocketWatch* watch) {
    releaseNotifier(watch->read);
    releaseNotifier(watch->write);
    delete watch;
}

std::shared_ptr<CurlDriver> CurlDriver::forCurrentThread() {
    std::shared_ptr<CurlDriver> driver = threadDriver.lock();
    if (!driver) {
        driver.reset(new CurlDriver);
        threadDriver = driver;
    }
    return driver;
}

void CurlDriver::initGlobal() {
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlDriver::CurlDriver() {
    initGlobal();
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlDriver::onSocket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlDriver::onTimer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);

    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });
}

CurlDriver::~CurlDriver() {
    curl_multi_cleanup(multi_);
    // Sockets that the clean-up closed without reporting them.
    for (SocketWatch* watch : std::as_const(watches_))
        release(watch);
    // Last: the connections closed above may still have used it.
    curl_share_cleanup(share_);
#ifdef QVT_HAVE_OPENSSL
    // The random generators OpenSSL made for this thread's TLS are not always freed when the
    // thread ends; the next driver of the thread makes them again.
    OPENSSL_thread_stop();
#endif
}

bool CurlDriver::add(CURL* easy) {
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK)
        return false;
    // Added by the handler of a finished transfer: the request goes out now, before the
    // handler's other work (its finished transfers are collected by the action under way).
    if (acting_ && std::exchange(kickAgain_, false))
        callCurl(CURL_SOCKET_TIMEOUT, 0);
    return true;
}

void CurlDriver::remove(CURL* easy) {
    curl_multi_remove_handle(multi_, easy);
}

int CurlDriver::onSocket(CURL*, curl_socket_t socket, int what, void* driverPtr, void* watchPtr) {
    auto* driver = static_cast<CurlDriver*>(driverPtr);
    auto* watch = static_cast<SocketWatch*>(watchPtr);
    if (what == CURL_POLL_REMOVE) {
        if (watch) {
            curl_multi_assign(driver->multi_, socket, nullptr);
            if (driver->acting_) {
                // Nothing polls before the action ends, when a socket still retired goes.
                if (!std::exchange(watch->retired, true))
                    ++driver->retired_;
            } else {
                driver->watches_.remove(socket);
                CurlDriver::release(watch);
            }
        }
        return 0;
    }
    if (!watch) {
        watch = driver->watches_.value(socket);
        if (watch) {
            if (std::exchange(watch->retired, false))
                --driver->retired_;
        } else {
            watch = new SocketWatch;
            driver->watches_.insert(socket, watch);
        }
        curl_multi_assign(driver->multi_, socket, watch);
    }
    const bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    auto arm = [driver, socket](std::unique_ptr<QSocketNotifier>& notifier, bool wanted,
                                QSocketNotifier::Type type, int event) {
        if (!wanted) {
            if (notifier)
                notifier->setEnabled(false);
            return;
        }
        if (!notifier) {
            notifier = std::make_unique<QSocketNotifier>(qintptr(socket), type);
            connect(notifier.get(), &QSocketNotifier::activated, driver,
                    [driver, socket, event] { driver->socketAction(socket, event); });
        }
        notifier->setEnabled(true);
    };
    arm(watch->read, wantRead, QSocketNotifier::Read, CURL_CSELECT_IN);
    arm(watch->write, wantWrite, QSocketNotifier::Write, CURL_CSELECT_OUT);
    return 0;
}

int CurlDriver::onTimer(CURLM*, long timeoutMs, void* driverPtr) {
    auto* driver = static_cast<CurlDriver*>(driverPtr);
    if (timeoutMs == 0 && driver->acting_) {
        driver->timer_.stop();
        driver->kickAgain_ = true;
        return 0;
    }
    if (timeoutMs < 0) {
        driver->timer_.stop();
        return 0;
    }
    // Asked about once a request while answers come quickly, mostly for a later time than
    // the one armed.
    const auto due = driver->now() + std::chrono::milliseconds(timeoutMs);
    if (driver->timer_.isActive() && driver->timerDue_ <= due)
        return 0;
    driver->timerDue_ = due;
    driver->timer_.start(int(timeoutMs)); // 0: on the next turn of the event loop
    return 0;
}

void CurlDriver::socketAction(curl_socket_t socket, int events) {
    // A handler of a finished transfer may release the thread's last component, and with it
    // the driver.
    const std::shared_ptr<CurlDriver> keep = threadDriver.lock();
    acting_ = true;
    callCurl(socket, events);
    collectFinished();
    // Bounded: past it, the timer takes over on the next turn of the event loop.
    for (int round = 0; kickAgain_ && round < 8; ++round) {
        kickAgain_ = false;
        callCurl(CURL_SOCKET_TIMEOUT, 0);
        collectFinished();
    }
    acting_ = false;
    releaseRetired();
    if (kickAgain_) {
        kickAgain_ = false;
        timerDue_ = std::chrono::steady_clock::now();
        timer_.start(0);
    }
}

int CurlDriver::callCurl(curl_socket_t socket, int events) {
    const bool outer = !std::exchange(inCurl_, true);
    if (outer)
        callStarted_ = std::chrono::steady_clock::now();
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    if (outer)
        inCurl_ = false;
    return running;
}

void CurlDriver::releaseRetired() {
    // Most often every socket let go of was taken up again for the next request.
    if (std::exchange(retired_, 0) == 0)
        return;
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (it.value()->retired) {
            release(it.value());
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
}

void CurlDriver::collectFinished() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        void* owner = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &owner);
        curl_multi_remove_handle(multi_, easy);
        if (done_ && owner)
            done_(owner, result);
    }
}
