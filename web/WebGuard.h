#pragma once

#include "web/WebResponse.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QStringList>

#include <functional>
#include <optional>

struct WebRequest;

// What the web server lets through: requests of bounded size and rate, addressed to this
// server by a name it answers to (so a foreign name pointed at its address, DNS rebinding,
// reaches nothing), from a signed-in browser, and for a change, from this server's own page
// (Origin) with the session's token. Sign-in is by password, with failed attempts slowed and
// then refused for a while per address.
class WebGuard final {
public:
    struct Config {
        quint16 port = 0;
        // The names and address literals the page may be reached by, in lower case, an IPv6
        // address in brackets ("localhost", "127.0.0.1", "[::1]", "nas.local").
        QStringList hosts;
        // As passwordhash::make() keeps it; empty: no password, which only a server on the
        // loopback address may have.
        QByteArray passwordHash;
        bool tls = false;
    };
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    explicit WebGuard(Config config, Clock clock = {});

    static constexpr qsizetype MaxBodyBytes = 64 * 1024;
    static constexpr qsizetype MaxHeaderBytes = 16 * 1024;
    static constexpr int MaxHeaders = 64;
    static constexpr qsizetype MaxTargetBytes = 2048;
    // Each address (an IPv6 one by its /64 network) may send a burst of this many requests,
    // and then this many a second.
    static constexpr int BurstRequests = 120;
    static constexpr int RequestsPerSecond = 20;
    // Failed sign-ins of an address before each further one waits (1, 2, 4 ... 60 seconds),
    // and the count after which the address is refused for LockoutMs.
    static constexpr int FreeFailures = 3;
    static constexpr int MaxFailures = 10;
    static constexpr qint64 LockoutMs = 15 * 60 * 1000;
    // A session unused this long is gone; beyond MaxSessions the least recently used goes.
    static constexpr qint64 SessionIdleMs = 7LL * 24 * 3600 * 1000;
    static constexpr int MaxSessions = 64;

    // The port actually listened on, once it is known.
    void setPort(quint16 port) { config_.port = port; }

    bool passwordRequired() const { return !config_.passwordHash.isEmpty(); }
    QByteArray cookieName() const;

    // The refusal of a request no handler may see: too large, too many from its address, or
    // for a host this server is not. Nothing when it may go on.
    std::optional<WebResponse> screen(const WebRequest& request);
    // The request belongs to a signed-in browser (any, when no password is set).
    bool signedIn(const WebRequest& request);
    // The refusal of a request that changes something unless it comes from this server's own
    // page and carries the session's token (header X-CSRF-Token).
    std::optional<WebResponse> checkChange(const WebRequest& request) const;
    // POST of {"password": ...}: a session cookie, or a refusal.
    WebResponse login(const WebRequest& request);
    WebResponse logout(const WebRequest& request);
    // The token the page sends with each change; empty when the request is not signed in.
    QByteArray csrfToken(const WebRequest& request) const;
    // Names the session of a signed-in request, for its event streams; empty when none.
    QByteArray sessionOf(const WebRequest& request) const;
    bool sessionValid(const QByteArray& session) const;

private:
    struct Session {
        QByteArray csrf;
        qint64 lastUsedMs = 0;
    };
    struct Bucket {
        double tokens = 0;
        qint64 lastMs = 0;
    };
    struct Failures {
        int count = 0;
        qint64 blockedUntilMs = 0;
        qint64 lastMs = 0;
    };

    static QByteArray addressKey(const QHostAddress& peer);
    bool hostAllowed(const QByteArray& host) const;
    bool takeToken(const QByteArray& key);
    const Session* sessionFor(const WebRequest& request) const;
    void dropIdleSessions();
    QByteArray cookie(const QByteArray& value, qint64 maxAgeSeconds) const;

    Config config_;
    Clock clock_;
    // When no password is set, the one token of every page of this run.
    QByteArray localCsrf_;
    QHash<QByteArray, Session> sessions_;
    QHash<QByteArray, Bucket> buckets_;
    QHash<QByteArray, Failures> failures_;
};
