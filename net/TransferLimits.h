#pragma once

#include "net/LimitClock.h"
#include "net/RequestPacer.h"
#include "net/TokenBucket.h"
#include "settings/LimitSettings.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// The limits every connection of the program obeys together, whatever thread drives it: the
// rate of received bytes, the requests per second to one server, and the schedule that
// switches to the alternative rate or holds downloads back. A change applies at once, also to
// transfers under way. Waiting for a limit is never a failure: connections pause their
// transfers or delay their requests, and nothing else learns of it.
class TransferLimits final {
public:
    explicit TransferLimits(std::unique_ptr<LimitClock> clock = LimitClock::system());
    TransferLimits(const TransferLimits&) = delete;
    TransferLimits& operator=(const TransferLimits&) = delete;

    void apply(const LimitSettings& settings);
    LimitSettings settings() const;
    // Changes with every apply(): a wait computed before is to be asked for again.
    quint64 generation() const { return generation_.load(std::memory_order_acquire); }

    struct Admission {
        std::chrono::nanoseconds wait{0}; // 0: the request leaves now
        // The wait holds a moment taken for the request: once over, it leaves, unless the
        // generation changed meanwhile. Otherwise the schedule holds it back: ask again.
        bool reserved = false;
    };
    // Before a request to `server` (host and port) leaves. `scheduled`: a download's or a
    // catalogue mirror's request, which the schedule's hours without downloading hold back.
    Admission admitRequest(const QString& server, bool scheduled);
    // `bytes` have arrived: how long the transfer pauses before taking them; 0: at once. The
    // bytes are counted either way.
    std::chrono::nanoseconds admitBytes(qint64 bytes);
    // The receive buffer of a connection made while a rate limit holds, in bytes: what the
    // server may send ahead of the limit, kept small so that the line sees the limit too and no
    // burst; 0 when no rate limit holds (the system's).
    int receiveWindow() const;
    static constexpr int LeastReceiveWindow = 8 * 1024;
    static constexpr int LargestReceiveWindow = 1024 * 1024;
    // False while no rate limit can hold: the check costs nothing then.
    bool limitsBytes() const { return limitsBytes_.load(std::memory_order_relaxed); }
    // False while neither a request rate nor the schedule's hours without downloading can hold
    // a request back: admitRequest would let every request leave at once, and need not be asked.
    bool limitsRequests() const { return limitsRequests_.load(std::memory_order_relaxed); }

    struct Status {
        qint64 rate = 0;           // bytes per second in force now; 0: none
        bool rateHolding = false;  // it made a transfer wait within HoldingWindow
        double requests = 0;       // requests per second to one server; 0: none
        bool requestsHeld = false; // it delayed a request within HoldingWindow
        bool stopped = false;      // an hour without downloading
        QDateTime stoppedUntil;    // its end; invalid when the schedule has none
    };
    Status status() const;
    // What holds downloads back, for the status bar and the command line; empty: nothing.
    static QString statusText(const Status& status, const QDateTime& now);
    QDateTime now() const { return clock_->now(); }

    static constexpr std::chrono::seconds HoldingWindow{2};

private:
    // Reads the schedule's mode when it may have changed (force: now), and on a change sets the
    // rate that goes with it.
    void refreshLocked(std::chrono::nanoseconds now, bool force);

    const std::unique_ptr<LimitClock> clock_;
    mutable std::mutex mutex_;
    LimitSettings settings_;
    TokenBucket bucket_;
    RequestPacer pacer_;
    // The schedule's mode, read from the wall clock at most once a second.
    LimitSchedule::Mode mode_ = LimitSchedule::Mode::Normal;
    std::chrono::nanoseconds modeValidUntil_{0};
    bool modeKnown_ = false;
    std::chrono::nanoseconds lastByteWait_{-1};
    std::chrono::nanoseconds lastRequestWait_{-1};
    std::atomic<quint64> generation_{0};
    std::atomic<bool> limitsBytes_{false};
    std::atomic<bool> limitsRequests_{false};
};
