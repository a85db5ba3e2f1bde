#pragma once

#include <QHash>
#include <QString>

#include <chrono>

// Spaces the requests to each server so that no more than a given number per second leave:
// each request takes the next free moment of its server. Not thread-safe: its owner locks.
class RequestPacer final {
public:
    // 0: no limit. Forgets the moments taken so far.
    void setRate(double requestsPerSecond);
    double rate() const { return rate_; }

    // Takes the next moment for a request to `server` and returns how long until it comes;
    // 0: at once.
    std::chrono::nanoseconds reserve(const QString& server, std::chrono::nanoseconds now);

private:
    double rate_ = 0;
    std::chrono::nanoseconds interval_{0};
    QHash<QString, std::chrono::nanoseconds> next_; // the next free moment, per server
};
