/*
 * Decides which web requests may go on and keeps the sign-in state. screen() checks sizes, then a
 * per-address token bucket, then the Host header, before any handler runs. signedIn(), csrfToken()
 * and checkChange() then read the session table, keyed by a random cookie token, which login()
 * fills and logout() and dropIdleSessions() empty. Failed sign-ins are counted per address in a
 * separate table that sets growing waits. Every time comes from the injected clock, so a test can
 * drive it.
 */
#include "web/WebGuard.h"

#include "web/PasswordHash.h"
#include "web/WebRequest.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>

namespace {

// 32 random bytes become 64 hex characters, the length sessionFor() checks before any lookup.
constexpr int TokenBytes = 32;

QByteArray randomToken() {
    QByteArray bytes(TokenBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toHex();
}

// The time taken does not tell how many leading bytes matched.
bool sameToken(const QByteArray& a, const QByteArray& b) {
    // An empty token never matches, so a request without a session, whose expected token is empty,
    // cannot pass by sending no header.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool changes(const QByteArray& method) {
    // Every method but GET and HEAD counts as a change, so even methods the router later refuses
    // must pass the origin and token checks.
    return method != "GET" && method != "HEAD";
}

WebResponse tooMany(qint64 waitMs, const QString& message) {
    WebResponse response = WebResponse::error(429, message);
    // Retry-After is in whole seconds, rounded up: 50 ms gives 1, 1500 ms gives 2.
    response.addHeader("retry-after", QByteArray::number((waitMs + 999) / 1000));
    return response;
}

} // namespace

WebGuard::WebGuard(Config config, Clock clock)
    : config_(std::move(config))
    , clock_(clock ? std::move(clock) : Clock([] { return QDeadlineTimer::current().deadline(); }))
    , localCsrf_(randomToken()) {
    // The Host header is lowered before comparison, so the allowed names are lowered once here.
    for (QString& host : config_.hosts)
        host = host.toLower();
}

QByteArray WebGuard::cookieName() const {
    // Under TLS the browser then takes the cookie only when it is Secure, for the whole site,
    // from this host alone.
    return config_.tls ? "__Host-qvtsession" : "qvtsession";
}

QByteArray WebGuard::addressKey(const QHostAddress& peer) {
    bool v4 = false;
    const quint32 ipv4 = peer.toIPv4Address(&v4);
    if (v4)
        return QHostAddress(ipv4).toString().toLatin1();
    // One holder of an IPv6 network has all of its /64 at hand.
    Q_IPV6ADDR address = peer.toIPv6Address();
    // Zeroing the last 8 bytes keeps the /64 prefix: 2001:db8:1:2:aa:bb:cc:dd becomes
    // 2001:db8:1:2:: with "/64" appended.
    std::fill(address.c + 8, address.c + 16, quint8(0));
    return QHostAddress(address).toString().toLatin1() + "/64";
}

bool WebGuard::hostAllowed(const QByteArray& host) const {
    QByteArray name = host.trimmed().toLower();
    quint16 port = config_.tls ? 443 : 80;
    const qsizetype colon = name.lastIndexOf(':');
    // A colon separates a port only when it follows any closing bracket: "[::1]" keeps its colons,
    // "[::1]:8080" splits at the last one.
    if (colon >= 0 && colon > name.lastIndexOf(']')) {
        bool ok = false;
        const uint number = name.mid(colon + 1).toUInt(&ok);
        if (!ok || number > 65535)
            return false;
        port = quint16(number);
        name.truncate(colon);
    }
    // Name and port must both match: with port 8080 configured, a bare "localhost" means port 80
    // and is refused.
    return port == config_.port && !name.isEmpty() &&
           config_.hosts.contains(QString::fromLatin1(name));
}

bool WebGuard::takeToken(const QByteArray& key) {
    const qint64 now = clock_();
    // Pruning only past 10000 addresses bounds memory without a scan per request; a bucket that
    // would refill to the full burst is no different from a new one.
    if (buckets_.size() > 10000) {
        // Forget the addresses that have their whole burst back: they lose nothing.
        for (auto it = buckets_.begin(); it != buckets_.end();)
            it = (now - it->lastMs) * RequestsPerSecond / 1000 + it->tokens >= BurstRequests
                     ? buckets_.erase(it)
                     : std::next(it);
    }
    auto it = buckets_.find(key);
    if (it == buckets_.end())
        it = buckets_.insert(key, Bucket{double(BurstRequests), now});
    // Refill is 20 per second, capped at 120: an empty bucket holds 10 tokens again after 500 ms.
    it->tokens = std::min<double>(BurstRequests, it->tokens + double(now - it->lastMs) *
                                                                  RequestsPerSecond / 1000.0);
    it->lastMs = now;
    // A refused request updates lastMs but takes nothing, so the fractional refill keeps accruing.
    if (it->tokens < 1)
        return false;
    it->tokens -= 1;
    return true;
}

std::optional<WebResponse> WebGuard::screen(const WebRequest& request) {
    // Size checks come before the rate limit, so an oversized request spends none of its address's
    // tokens.
    if (request.path.size() + request.query.size() > MaxTargetBytes)
        return WebResponse::error(414, QStringLiteral("请求地址太长"));
    qsizetype headerBytes = 0;
    for (const auto& [name, value] : request.headers)
        headerBytes += name.size() + value.size() + 4;
    if (request.headers.size() > MaxHeaders || headerBytes > MaxHeaderBytes)
        return WebResponse::error(431, QStringLiteral("请求头太大"));
    bool lengthOk = true;
    const QByteArray length = request.header("content-length");
    // A Content-Length that is not a number clears lengthOk and is refused like a large one.
    if (request.body.size() > MaxBodyBytes ||
        (!length.isEmpty() && length.toLongLong(&lengthOk) > MaxBodyBytes) || !lengthOk)
        return WebResponse::error(413, QStringLiteral("请求内容太大"));
    if (!takeToken(addressKey(request.peer)))
        return tooMany(1000 / RequestsPerSecond, QStringLiteral("请求太频繁，请稍后再试"));
    // Exactly one Host, naming this server: a page of another site whose name was pointed at
    // this address (DNS rebinding) names its own.
    const qsizetype hosts =
        std::count_if(request.headers.cbegin(), request.headers.cend(),
                      [](const auto& header) { return header.first == "host"; });
    if (hosts != 1 || !hostAllowed(request.header("host")))
        return WebResponse::error(421, QStringLiteral("此服务器不以该名称提供服务"));
    return std::nullopt;
}

const WebGuard::Session* WebGuard::sessionFor(const WebRequest& request) const {
    const QByteArray token = request.cookie(cookieName());
    // A cookie of the wrong length cannot be a token, so the table is not searched.
    if (token.size() != 2 * TokenBytes)
        return nullptr;
    const auto it = sessions_.constFind(token);
    if (it == sessions_.cend() || clock_() - it->lastUsedMs > SessionIdleMs)
        return nullptr;
    return &*it;
}

bool WebGuard::signedIn(const WebRequest& request) {
    if (!passwordRequired())
        return true;
    if (!sessionFor(request))
        return false;
    // sessionFor() only reads, so this is the one place a session's idle time is renewed.
    sessions_[request.cookie(cookieName())].lastUsedMs = clock_();
    return true;
}

QByteArray WebGuard::csrfToken(const WebRequest& request) const {
    // Without a password every page of this run shares the one token made at construction.
    if (!passwordRequired())
        return localCsrf_;
    const Session* session = sessionFor(request);
    return session ? session->csrf : QByteArray();
}

QByteArray WebGuard::sessionOf(const WebRequest& request) const {
    if (!passwordRequired())
        return "local";
    return sessionFor(request) ? request.cookie(cookieName()) : QByteArray();
}

bool WebGuard::sessionValid(const QByteArray& session) const {
    // Without a password every stream is named "local", as sessionOf() gives it.
    if (!passwordRequired())
        return session == "local";
    const auto it = sessions_.constFind(session);
    return it != sessions_.cend() && clock_() - it->lastUsedMs <= SessionIdleMs;
}

std::optional<WebResponse> WebGuard::checkChange(const WebRequest& request) const {
    if (!changes(request.method))
        return std::nullopt;
    // A browser names the page a request comes from; only this server's own may change things.
    const QByteArray expected = (config_.tls ? "https://" : "http://") + request.header("host");
    // Compared without case; a request lacking Origin is refused, since an empty header never
    // equals the scheme and host.
    if (request.header("origin").toLower() != expected.toLower())
        return WebResponse::error(403, QStringLiteral("请求来自其他网站，已拒绝"));
    // A sign-in has no session and so no token yet; the Origin check above still applies to it.
    if (request.path == "/api/login")
        return std::nullopt;
    if (!sameToken(request.header("x-csrf-token"), csrfToken(request)))
        return WebResponse::error(403, QStringLiteral("请求缺少有效的令牌，请重新载入页面"));
    return std::nullopt;
}

void WebGuard::dropIdleSessions() {
    const qint64 now = clock_();
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = now - it->lastUsedMs > SessionIdleMs ? sessions_.erase(it) : std::next(it);
    // After the expired ones go, the least recently used are dropped until one more fits, so the
    // table never exceeds MaxSessions.
    while (sessions_.size() >= MaxSessions) {
        const auto oldest = std::min_element(
            sessions_.begin(), sessions_.end(),
            [](const Session& a, const Session& b) { return a.lastUsedMs < b.lastUsedMs; });
        sessions_.erase(oldest);
    }
}

QByteArray WebGuard::cookie(const QByteArray& value, qint64 maxAgeSeconds) const {
    // SameSite=Strict keeps the browser from sending the cookie with requests begun on other
    // sites; HttpOnly hides it from the page's scripts.
    return cookieName() + '=' + value + "; Path=/; Max-Age=" + QByteArray::number(maxAgeSeconds) +
           "; HttpOnly; SameSite=Strict" + (config_.tls ? "; Secure" : "");
}

WebResponse WebGuard::login(const WebRequest& request) {
    if (!passwordRequired())
        return WebResponse::json({{QStringLiteral("ok"), true}});
    const qint64 now = clock_();
    const QByteArray key = addressKey(request.peer);
    // Pruned only past 10000 addresses; an entry idle longer than LockoutMs is dropped and its
    // count starts over.
    if (failures_.size() > 10000) {
        for (auto it = failures_.begin(); it != failures_.end();)
            it = now - it->lastMs > LockoutMs ? failures_.erase(it) : std::next(it);
    }
    // While blocked the password is not checked at all; a lockout's wait is told in minutes
    // rounded up, a shorter one in seconds.
    if (const auto it = failures_.constFind(key);
        it != failures_.cend() && now < it->blockedUntilMs)
        return tooMany(
            it->blockedUntilMs - now,
            it->count >= MaxFailures
                ? QStringLiteral("登录失败次数过多，请 %1 分钟后再试")
                      .arg((it->blockedUntilMs - now + 59999) / 60000)
                : QStringLiteral("请 %1 秒后再试").arg((it->blockedUntilMs - now + 999) / 1000));

    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (!passwordhash::matches(password, config_.passwordHash)) {
        Failures& failed = failures_[key];
        failed.count += 1;
        failed.lastMs = now;
        // Failures 1 and 2 set no wait; the 3rd waits 1 s, the 4th 2 s, the 5th 4 s, up to 32 s at
        // the 8th and the 60 s cap from the 9th; the 10th refuses for 15 minutes.
        if (failed.count >= MaxFailures)
            failed.blockedUntilMs = now + LockoutMs;
        else if (failed.count >= FreeFailures)
            failed.blockedUntilMs =
                now + std::min<qint64>(1000LL << (failed.count - FreeFailures), 60000);
        return WebResponse::error(401, QStringLiteral("密码不正确"));
    }
    failures_.remove(key);
    // Room is made before inserting, so the new session is never the one dropped.
    dropIdleSessions();
    const QByteArray token = randomToken();
    // The cookie token and the CSRF token are drawn separately, so knowing one tells nothing of
    // the other.
    sessions_.insert(token, Session{randomToken(), now});
    WebResponse response = WebResponse::json({{QStringLiteral("ok"), true}});
    // The cookie lasts as long as the idle limit: 604800 seconds, seven days.
    response.addHeader("set-cookie", cookie(token, SessionIdleMs / 1000));
    return response;
}

WebResponse WebGuard::logout(const WebRequest& request) {
    // Only a live session is removed; an unknown or expired cookie is ignored.
    if (sessionFor(request))
        sessions_.remove(request.cookie(cookieName()));
    WebResponse response = WebResponse::json({{QStringLiteral("ok"), true}});
    if (passwordRequired())
        response.addHeader("set-cookie", cookie("", 0));
    return response;
}
