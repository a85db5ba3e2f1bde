/*
 * Drives WebGuard through a WebHandler built on it and reads each rule off the status that comes
 * back. init() gives every test function, and every row of refusedRequests, a new guard with a
 * fixed port, four host names and a password hash. That guard reads the time from now_, so tests
 * pass delays, lockouts and session idle time by adding milliseconds instead of waiting. request()
 * builds a loopback request that passes as it stands, and a test's headers replace or remove one
 * part of it. signIn() fills cookie_ and token_, and request() then adds them to every request it
 * builds, so tests that act as a signed-in user call it first.
 */
#include "web/PasswordHash.h"
#include "web/WebGuard.h"
#include "web/WebHandler.h"
#include "web/WebRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using Headers = QList<std::pair<QByteArray, QByteArray>>;
// Registers the header list with QMetaType so that QTest::addColumn<Headers> and QFETCH can carry
// it as a data column.
Q_DECLARE_METATYPE(Headers)

namespace {

// init() hashes this same text and login() sends it, so a sign-in with it succeeds unless a delay
// or a lockout holds it back.
const QString Password = QStringLiteral("correct horse");
constexpr quint16 Port = 8780;
// Host and Origin both name the configured port, so a default request passes the host and origin
// checks. Rows replace one of them to show a refusal.
const QByteArray Host = "127.0.0.1:8780";
const QByteArray Origin = "http://127.0.0.1:8780";
// Leaves a header out of the request.
const QByteArray None = "<none>";

// Returns the value of the first header whose name equals name exactly, or an empty array when
// there is none. The match is case-sensitive, so the tests look up lowercase names.
QByteArray headerOf(const WebResponse& response, const QByteArray& name) {
    for (const auto& [key, value] : response.headers)
        if (key == name)
            return value;
    return {};
}

} // namespace

// The rules of the web server as a table of requests: each refused request differs from one
// that passes in one thing only. The handler here has no API behind it, so a request that the
// guard lets through ends in 503.
class TestWebGuard : public QObject {
    Q_OBJECT

private slots:
    void init();

    void passwordIsKeptAsSaltedHash();
    void refusedRequests_data();
    void refusedRequests();
    void failedSignInsAreSlowedThenRefused();
    void sessionCookieAndLogout();
    void requestsOfOneAddressAreBounded();
    void withoutPasswordOnlyOriginAndTokenGuardChanges();

private:
    WebRequest request(const QByteArray& method, const QByteArray& path,
                       const Headers& headers = {}, const QByteArray& body = {}) const;
    // Signs in and keeps the session's cookie and token for the requests that follow.
    void signIn();
    WebResponse login(const QString& password, const QHostAddress& peer);

    // The only clock the guards see. Tests move it forward to pass retry delays, the lockout and
    // the session idle limit.
    qint64 now_ = 1000000;
    std::unique_ptr<WebGuard> guard_;
    // Built on *guard_ and declared after it, so it is destroyed before the guard it refers to.
    // init() replaces both together.
    std::unique_ptr<WebHandler> handler_;
    // Holds the name=value part of the session's set-cookie header. request() adds it as a cookie
    // whenever it is not empty.
    QByteArray cookie_;
    // The session's CSRF token. request() sends it on every POST, even when it is empty.
    QByteArray token_;
};

// QTest runs this before each test function and before each data row, so no failure count,
// session, cookie or token carries over from one case to the next.
void TestWebGuard::init() {
    WebGuard::Config config;
    config.port = Port;
    config.hosts = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"),
                    QStringLiteral("[::1]"), QStringLiteral("NAS.local")};
    // The 1000 shows up as the second field of the stored hash, as passwordIsKeptAsSaltedHash
    // checks.
    config.passwordHash = passwordhash::make(Password, 1000);
    // The guard reads the time only through this lambda, so moving now_ moves the guard's clock.
    guard_ = std::make_unique<WebGuard>(config, [this] { return now_; });
    handler_ = std::make_unique<WebHandler>(*guard_, nullptr);
    cookie_.clear();
    token_.clear();
}

WebRequest TestWebGuard::request(const QByteArray& method, const QByteArray& path,
                                 const Headers& headers, const QByteArray& body) const {
    WebRequest request;
    request.method = method;
    // Splits at the first '?'. For example, "/api/search?title=x" gives path "/api/search" and
    // query "title=x", and a path with no '?' gets an empty query.
    const qsizetype query = path.indexOf('?');
    request.path = query < 0 ? path : path.left(query);
    request.query = query < 0 ? QByteArray() : path.mid(query + 1);
    request.peer = QHostAddress(QStringLiteral("127.0.0.1"));
    request.body = body;
    Headers all{{"host", Host}};
    if (method == "POST")
        all << std::pair<QByteArray, QByteArray>("origin", Origin)
            << std::pair<QByteArray, QByteArray>("x-csrf-token", token_);
    if (!cookie_.isEmpty())
        all << std::pair<QByteArray, QByteArray>("cookie", "theme=dark; " + cookie_);
    // All the removals happen before any of the additions, so a test header is never removed by
    // another test header of the same name.
    for (const auto& [name, value] : headers) {
        const auto same = [&name](const auto& header) { return header.first == name; };
        all.erase(std::remove_if(all.begin(), all.end(), same), all.end());
    }
    for (const auto& header : headers)
        if (header.second != None)
            all << header;
    request.headers = all;
    return request;
}

// Posts {"password": password} to /api/login through request(), so Origin, token and any cookie
// are present. Only the peer is changed, which lets the failure counts be kept per address.
WebResponse TestWebGuard::login(const QString& password, const QHostAddress& peer) {
    WebRequest request =
        this->request("POST", "/api/login", {},
                      QJsonDocument(QJsonObject{{QStringLiteral("password"), password}}).toJson());
    request.peer = peer;
    return handler_->handle(request);
}

// Keeps the text before the first ';' of set-cookie as the cookie. With that cookie, GET
// /api/session answers with the CSRF token in the JSON field csrf, and the token must be 64
// characters long.
void TestWebGuard::signIn() {
    const WebResponse response = login(Password, QHostAddress(QStringLiteral("127.0.0.1")));
    QCOMPARE(response.status, 200);
    cookie_ = headerOf(response, "set-cookie").split(';').first();
    const WebResponse session = handler_->handle(request("GET", "/api/session"));
    QCOMPARE(session.status, 200);
    token_ = QJsonDocument::fromJson(session.body)
                 .object()
                 .value(QStringLiteral("csrf"))
                 .toString()
                 .toLatin1();
    QCOMPARE(token_.size(), 64);
}

// Two hashes of one password differ, yet both match it, so each stored hash carries whatever it
// needs to be checked.
void TestWebGuard::passwordIsKeptAsSaltedHash() {
    const QByteArray first = passwordhash::make(Password, 1000);
    const QByteArray second = passwordhash::make(Password, 1000);
    QVERIFY(first.startsWith("pbkdf2-sha256$1000$"));
    QVERIFY(!first.contains(Password.toUtf8()));
    QVERIFY(first != second); // salted
    QVERIFY(passwordhash::matches(Password, first));
    QVERIFY(passwordhash::matches(Password, second));
    QVERIFY(!passwordhash::matches(QStringLiteral("correct horsf"), first));
    QVERIFY(!passwordhash::matches(QString(), first));
    // A damaged hash is no hash: it lets nobody in, not even with an empty password.
    for (const QByteArray& damaged :
         {QByteArray(), QByteArray("pbkdf2-sha256$1000$$"), first.left(first.size() - 4),
          QByteArray(first).replace("$1000$", "$0$"), QByteArray(first).replace("$1000$", "$x$"),
          QByteArray(first).replace("pbkdf2-sha256", "plain")}) {
        QVERIFY2(!passwordhash::wellFormed(damaged), damaged.constData());
        QVERIFY(!passwordhash::matches(Password, damaged));
    }
}

// Columns: method, path, headers to change, body size, whether the session cookie is kept, and
// expected status. The statuses group the rules: 401 for no session, 303 for the page without one,
// 403 for origin or token, 421 for host, 413, 414 and 431 for size limits, 405 for method and 404
// for path.
void TestWebGuard::refusedRequests_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("status");

    const auto row = [](const char* name, const QByteArray& method, const QByteArray& path,
                        const Headers& headers, int bodyBytes, bool signedIn, int status) {
        QTest::newRow(name) << method << path << headers << bodyBytes << signedIn << status;
    };
    // What passes: the guard hands it on (and no API answers here).
    row("allowed change", "POST", "/api/list/start", {}, 2, true, 503);
    row("allowed read", "GET", "/api/list", {}, 0, true, 503);
    row("allowed by configured name", "POST", "/api/list/start",
        {{"host", "nas.local:8780"}, {"origin", "http://nas.local:8780"}}, 2, true, 503);
    // A body of exactly MaxBodyBytes passes, while one byte more gets 413 further down, so the
    // limit includes its own value.
    row("allowed big body", "POST", "/api/list/add", {}, int(WebGuard::MaxBodyBytes), true, 503);

    row("no password: read", "GET", "/api/list", {}, 0, false, 401);
    row("no password: change", "POST", "/api/list/start", {}, 2, false, 401);
    // The page is answered with a redirect rather than 401, and refusedRequests checks that it
    // points to /login.
    row("no password: page", "GET", "/", {}, 0, false, 303);
    row("no password: events", "GET", "/api/events", {}, 0, false, 401);
    // With signedIn false the real cookie is cleared, so this well-formed but never-issued session
    // value is the only cookie, and it is refused just as no cookie is.
    row("forged session cookie", "GET", "/api/list",
        {{"cookie", "qvtsession=" + QByteArray(64, 'a')}}, 0, false, 401);

    row("foreign origin", "POST", "/api/list/start", {{"origin", "http://evil.example"}}, 2, true,
        403);
    row("origin of another port", "POST", "/api/list/start", {{"origin", "http://127.0.0.1:8781"}},
        2, true, 403);
    row("origin over https", "POST", "/api/list/start", {{"origin", "https://127.0.0.1:8780"}}, 2,
        true, 403);
    row("null origin", "POST", "/api/list/start", {{"origin", "null"}}, 2, true, 403);
    // None removes the header entirely, and a POST without Origin is refused just as one with a
    // foreign Origin is.
    row("no origin", "POST", "/api/list/start", {{"origin", None}}, 2, true, 403);
    row("foreign origin at login", "POST", "/api/login", {{"origin", "http://evil.example"}}, 2,
        false, 403);
    row("no token", "POST", "/api/list/start", {{"x-csrf-token", None}}, 2, true, 403);
    row("wrong token", "POST", "/api/list/start", {{"x-csrf-token", QByteArray(64, '0')}}, 2, true,
        403);
    // The token is still sent but the cookie is gone, and the answer is 401 rather than 403, so a
    // missing session is reported ahead of the token.
    row("token without session", "POST", "/api/list/start", {{"cookie", None}}, 2, true, 401);

    row("foreign host", "GET", "/api/list", {{"host", "evil.example:8780"}}, 0, true, 421);
    // Here Host and Origin agree with each other, but the name is not configured, so the answer is
    // 421. Matching Origin to Host is not enough.
    row("rebound name", "POST", "/api/list/start",
        {{"host", "evil.example:8780"}, {"origin", "http://evil.example:8780"}}, 2, true, 421);
    row("host of another port", "GET", "/api/list", {{"host", "127.0.0.1:80"}}, 0, true, 421);
    // Host must carry the configured port: a bare address is refused, as is ":80".
    row("host without port", "GET", "/api/list", {{"host", "127.0.0.1"}}, 0, true, 421);
    row("no host", "GET", "/api/list", {{"host", None}}, 0, true, 421);
    row("host with user part", "GET", "/api/list", {{"host", "127.0.0.1:8780@evil.example"}}, 0,
        true, 421);
    row("empty host", "GET", "/api/list", {{"host", ""}}, 0, true, 421);

    row("oversized body", "POST", "/api/list/add", {}, int(WebGuard::MaxBodyBytes) + 1, true, 413);
    // The announced content-length decides on its own: the real body is 2 bytes, but a huge or
    // malformed announced length still gets 413.
    row("oversized announced body", "POST", "/api/list/add", {{"content-length", "99999999999"}}, 2,
        true, 413);
    row("bad announced length", "POST", "/api/list/add", {{"content-length", "12x"}}, 2, true, 413);
    // A single header of 20000 bytes exceeds the header limit and gets 431.
    row("oversized header", "GET", "/api/list", {{"x-filler", QByteArray(20000, 'x')}}, 0, true,
        431);
    // A path of 3001 characters gets 414 before any lookup of the file.
    row("long address", "GET", "/" + QByteArray(3000, 'a'), {}, 0, true, 414);

    row("put", "PUT", "/api/list/start", {}, 2, true, 405);
    row("delete", "DELETE", "/api/list/start", {}, 2, true, 405);
    row("trace", "TRACE", "/", {}, 0, true, 405);
    // /api/login answers only POST.
    row("login read", "GET", "/api/login", {}, 0, true, 405);

    // Each path tries to reach past the served files with dot segments, percent-encoded dots or
    // slashes, a NUL, a doubled slash, a change of case or other spellings of file names. Every
    // one of them ends in 404, and the path also serves as the row's name.
    for (const char* path :
         {"/../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "//etc/passwd", "/app.js/..", "/app.js%00",
          "/./app.js", "/APP.JS", "/web/index.html", "/:/web/index.html", "/index.html",
          "/..%2fapp.js", "/login/../app.js", "/%2fetc%2fpasswd"})
        QTest::newRow(path) << QByteArray("GET") << QByteArray(path) << Headers() << 0 << true
                            << 404;
}

// Signs in first so that cookie_ and token_ are real, then drops the cookie for rows with signedIn
// false. The token stays, so those rows fail on the missing session alone.
void TestWebGuard::refusedRequests() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(Headers, headers);
    QFETCH(int, bodyBytes);
    QFETCH(bool, signedIn);
    QFETCH(int, status);
    signIn();
    if (!signedIn)
        cookie_.clear();
    // Builds valid JSON of exactly bodyBytes bytes: braces around bodyBytes - 2 spaces. For
    // example, 2 gives "{}" and 5 gives "{   }", and 0 sends no body.
    const QByteArray body = bodyBytes > 0 ? "{" + QByteArray(bodyBytes - 2, ' ') + "}" : "";
    const WebResponse response = handler_->handle(request(method, path, headers, body));
    QCOMPARE(response.status, status);
    if (status == 303)
        QCOMPARE(headerOf(response, "location"), QByteArray("/login"));
    // Every answer, refusals too, forbids framing and guessing its type.
    QVERIFY(headerOf(response, "content-security-policy").contains("frame-ancestors 'none'"));
    QCOMPARE(headerOf(response, "x-content-type-options"), QByteArray("nosniff"));
}

// Failures are counted per address. After FreeFailures wrong passwords, every attempt is held off
// with 429 and Retry-After until the delay passes. At MaxFailures the address is locked out for
// LockoutMs.
void TestWebGuard::failedSignInsAreSlowedThenRefused() {
    const QHostAddress attacker(QStringLiteral("192.0.2.7"));
    const QHostAddress neighbour(QStringLiteral("2001:db8::1"));
    const QHostAddress sameNetwork(QStringLiteral("2001:db8::2"));
    for (int i = 0; i < WebGuard::FreeFailures; ++i)
        QCOMPARE(login(QStringLiteral("guess"), attacker).status, 401);
    // Now each attempt waits, the right password too.
    WebResponse response = login(Password, attacker);
    // The right password still gets 429 here, so the delay is checked before the password.
    QCOMPARE(response.status, 429);
    // The first delay is one second. After the next failure it grows to two, as the check below
    // shows.
    QCOMPARE(headerOf(response, "retry-after"), QByteArray("1"));
    // Waiting exactly the announced second is enough for the next attempt to be judged on its
    // password.
    now_ += 1000;
    QCOMPARE(login(QStringLiteral("guess"), attacker).status, 401);
    QCOMPARE(headerOf(login(Password, attacker), "retry-after"), QByteArray("2"));
    // Another address is not held up; an IPv6 one answers for its /64 network.
    QCOMPARE(login(Password, neighbour).status, 200);
    // Waiting out each delay, an address comes to the last failure it is allowed; from then on
    // it is refused for a while, however long it waits within that while.
    for (int i = 0; i < WebGuard::MaxFailures; ++i) {
        // Each guess gets 401, so 60 s is more than any delay reached here, and each guess adds
        // one failure.
        now_ += 60000;
        QCOMPARE(login(QStringLiteral("guess"), neighbour).status, 401);
    }
    // The lockout reached through neighbour also holds sameNetwork, although that address has
    // never failed.
    QCOMPARE(login(Password, sameNetwork).status, 429);
    // Starts at FreeFailures + 1 because the first address already has that many failures: the
    // FreeFailures guesses plus the one after the first delay. The loop therefore brings it to
    // exactly MaxFailures.
    for (int i = WebGuard::FreeFailures + 1; i < WebGuard::MaxFailures; ++i) {
        now_ += 60000;
        QCOMPARE(login(QStringLiteral("guess"), attacker).status, 401);
    }
    // One second short of LockoutMs after the last failure the address is still refused, and the
    // following second frees it.
    now_ += WebGuard::LockoutMs - 1000;
    QCOMPARE(login(Password, attacker).status, 429);
    // The lockout's JSON error text must contain the fixed substring given here.
    QVERIFY(QJsonDocument::fromJson(login(Password, attacker).body)
                .object()
                .value(QStringLiteral("error"))
                .toString()
                .contains(QStringLiteral("分钟")));
    now_ += 1000;
    QCOMPARE(login(Password, attacker).status, 200);
    // A success clears the count.
    QCOMPARE(login(QStringLiteral("guess"), attacker).status, 401);
    // A single failure after a success is below FreeFailures, so no delay applies yet.
    QCOMPARE(login(Password, attacker).status, 200);
}

// Checks the cookie's attributes over plain HTTP, that logging out and idle time each end a
// session, and that a TLS guard names and marks its cookie differently.
void TestWebGuard::sessionCookieAndLogout() {
    WebResponse response = login(Password, QHostAddress(QStringLiteral("127.0.0.1")));
    const QByteArray cookie = headerOf(response, "set-cookie");
    // Without TLS the cookie may not be marked Secure, because browsers do not send Secure cookies
    // over plain http.
    QVERIFY2(cookie.startsWith("qvtsession=") && cookie.contains("; HttpOnly") &&
                 cookie.contains("; SameSite=Strict") && cookie.contains("; Path=/") &&
                 !cookie.contains("Secure"),
             cookie.constData());
    // Logs in again, and cookie_ now holds a fresh session's cookie.
    signIn();
    QCOMPARE(handler_->handle(request("GET", "/api/list")).status, 503);
    // Signing out needs the token as any change does.
    QCOMPARE(handler_->handle(request("POST", "/api/logout", {{"x-csrf-token", None}})).status,
             403);
    // This request carries both cookie and token, so the logout goes through.
    response = handler_->handle(request("POST", "/api/logout"));
    QCOMPARE(response.status, 200);
    // Max-Age=0 makes the browser delete the cookie. The 401 that follows shows the server has
    // dropped the session too.
    QVERIFY(headerOf(response, "set-cookie").contains("Max-Age=0"));
    QCOMPARE(handler_->handle(request("GET", "/api/list")).status, 401);

    // A session unused for long is gone.
    signIn();
    // One millisecond past SessionIdleMs since the session's last request is enough to end it.
    now_ += WebGuard::SessionIdleMs + 1;
    QCOMPARE(handler_->handle(request("GET", "/api/list")).status, 401);

    // Under TLS the cookie is Secure and bound to this host.
    WebGuard::Config config;
    config.port = Port;
    config.hosts = {QStringLiteral("127.0.0.1")};
    config.passwordHash = passwordhash::make(Password, 1000);
    config.tls = true;
    // A second guard, built with tls set, that lives only in this test. Its login must come with
    // an https Origin and secure set.
    WebGuard tls(config, [this] { return now_; });
    WebRequest secure = request("POST", "/api/login", {{"origin", "https://127.0.0.1:8780"}},
                                "{\"password\":\"correct horse\"}");
    secure.secure = true;
    response = WebHandler(tls, nullptr).handle(secure);
    QCOMPARE(response.status, 200);
    // Browsers accept a __Host- cookie only when it is Secure, has Path=/ and has no Domain, which
    // binds it to this host.
    QVERIFY(headerOf(response, "set-cookie").startsWith("__Host-qvtsession="));
    QVERIFY(headerOf(response, "set-cookie").endsWith("; Secure"));
    // Under TLS the answer also sets Strict-Transport-Security.
    QVERIFY(!headerOf(response, "strict-transport-security").isEmpty());
}

// Sends twice BurstRequests reads without moving now_, so they all fall in one instant. The check
// asks only that fewer than BurstRequests of them pass, not for an exact count, and the next read
// gets 429. One second later reads pass again.
void TestWebGuard::requestsOfOneAddressAreBounded() {
    signIn();
    int passed = 0;
    for (int i = 0; i < 2 * WebGuard::BurstRequests; ++i)
        passed += handler_->handle(request("GET", "/api/list")).status == 503 ? 1 : 0;
    QVERIFY2(passed < WebGuard::BurstRequests, QByteArray::number(passed).constData());
    QCOMPARE(handler_->handle(request("GET", "/api/list")).status, 429);
    now_ += 1000;
    QCOMPARE(handler_->handle(request("GET", "/api/list")).status, 503);
}

// With no passwordHash in Config, reads need no sign-in and GET /api/session still hands out a
// CSRF token. POSTs are checked on Origin and token, and every request is checked on Host.
void TestWebGuard::withoutPasswordOnlyOriginAndTokenGuardChanges() {
    WebGuard::Config config;
    config.port = Port;
    config.hosts = {QStringLiteral("127.0.0.1")};
    WebGuard open(config, [this] { return now_; });
    WebHandler handler(open, nullptr);
    // cookie_ is empty after init(), so every request here comes without a session.
    QCOMPARE(handler.handle(request("GET", "/api/list")).status, 503);
    const WebResponse session = handler.handle(request("GET", "/api/session"));
    token_ = QJsonDocument::fromJson(session.body)
                 .object()
                 .value(QStringLiteral("csrf"))
                 .toString()
                 .toLatin1();
    QCOMPARE(handler.handle(request("POST", "/api/list/start")).status, 503);
    QCOMPARE(handler.handle(request("POST", "/api/list/start", {{"origin", "http://evil.example"}}))
                 .status,
             403);
    QCOMPARE(handler.handle(request("POST", "/api/list/start", {{"x-csrf-token", None}})).status,
             403);
    QCOMPARE(handler.handle(request("GET", "/api/list", {{"host", "evil.example:8780"}})).status,
             421);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestWebGuard)
#include "tst_webguard.moc"
