// Requests to the web page's handlers from any bytes, as the HTTP library hands them over: a
// request line, headers (cookies among them) and a body, several requests split at a 0x1e byte.
// The first byte picks TLS, a password and the peer's address. With a password the target
// signs in first; "$C" in the input stands for that session's cookie, "$T" for its token.
// Every answer carries the security headers; nothing succeeds for a host this server is not,
// no API answer succeeds without a session, and no change without this server's Origin and a
// token.
#include "web/PasswordHash.h"
#include "web/WebGuard.h"
#include "web/WebHandler.h"
#include "web/WebRequest.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>

namespace {

constexpr quint16 Port = 8780;
const QStringList Hosts{QStringLiteral("127.0.0.1"), QStringLiteral("localhost"),
                        QStringLiteral("[::1]")};

const QByteArray& passwordHash() {
    static const QByteArray hash = passwordhash::make(QStringLiteral("pw"), 1);
    return hash;
}

QByteArray headerOf(const WebResponse& response, QByteArrayView name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name)
            return value;
    }
    return {};
}

WebRequest parsed(const QByteArray& raw, const QHostAddress& peer, bool tls) {
    WebRequest request;
    request.peer = peer;
    request.secure = tls;
    qsizetype headEnd = raw.indexOf("\r\n\r\n");
    qsizetype bodyStart = headEnd + 4;
    if (headEnd < 0) {
        headEnd = raw.indexOf("\n\n");
        bodyStart = headEnd + 2;
    }
    const QByteArray head = headEnd < 0 ? raw : raw.first(headEnd);
    request.body = headEnd < 0 ? QByteArray() : raw.sliced(bodyStart);
    QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.takeFirst().trimmed().split(' ');
    request.method = first.value(0);
    const QByteArray target = first.value(1);
    const qsizetype query = target.indexOf('?');
    request.path = query < 0 ? target : target.first(query);
    request.query = query < 0 ? QByteArray() : target.sliced(query + 1);
    for (const QByteArray& line : std::as_const(lines)) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append(
                {line.first(colon).trimmed().toLower(), line.sliced(colon + 1).trimmed()});
    }
    return request;
}

bool hostIsOurs(const WebRequest& request) {
    const QByteArray host = request.header("host").trimmed().toLower();
    for (const QString& name : Hosts) {
        if (host.startsWith(name.toLatin1() + ':') || host == name.toLatin1())
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    passwordHash();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const bool tls = data[0] & 1;
    const bool password = data[0] & 2;
    static const QHostAddress Peers[] = {
        QHostAddress(QStringLiteral("127.0.0.1")), QHostAddress(QStringLiteral("::1")),
        QHostAddress(QStringLiteral("192.168.1.20")), QHostAddress(QStringLiteral("2001:db8::7"))};
    const QHostAddress& peer = Peers[(data[0] >> 2) % 4];

    WebGuard::Config config;
    config.port = Port;
    config.hosts = Hosts;
    config.tls = tls;
    if (password)
        config.passwordHash = passwordHash();
    qint64 now = 1'000'000;
    WebGuard guard(config, [&now] { return now; });
    WebHandler handler(guard, nullptr);
    const QByteArray origin = (tls ? "https://" : "http://") + QByteArray("127.0.0.1:8780");

    // Signed in as the page does it, so that the input can reach what lies behind.
    QByteArray cookie, token;
    QList<QByteArray> sessions;
    if (password) {
        WebRequest login;
        login.method = "POST";
        login.path = "/api/login";
        login.peer = QHostAddress(QStringLiteral("127.0.0.1"));
        login.secure = tls;
        login.headers = {{"host", "127.0.0.1:8780"}, {"origin", origin}};
        login.body = R"({"password":"pw"})";
        const WebResponse signedIn = handler.handle(login);
        if (signedIn.status != 200)
            __builtin_trap();
        cookie = headerOf(signedIn, "set-cookie").split(';').first();
        sessions.append(cookie.mid(cookie.indexOf('=') + 1));
        WebRequest session = login;
        session.method = "GET";
        session.path = "/api/session";
        session.body.clear();
        session.headers.append({"cookie", cookie});
        token = QJsonDocument::fromJson(handler.handle(session).body)
                    .object()
                    .value(QStringLiteral("csrf"))
                    .toString()
                    .toLatin1();
        if (token.isEmpty())
            __builtin_trap();
    }

    QByteArray input(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    input.replace("$C", cookie).replace("$T", token);
    for (const QByteArray& raw : input.split('\x1e')) {
        now += 10;
        const WebRequest request = parsed(raw, peer, tls);
        const WebResponse response = handler.handle(request);
        if (response.status < 100 || response.status > 599 ||
            headerOf(response, "content-security-policy").isEmpty() ||
            headerOf(response, "x-content-type-options") != "nosniff" ||
            (request.method == "HEAD" && !response.body.isEmpty()))
            __builtin_trap();
        const QByteArray issued = headerOf(response, "set-cookie");
        if (!issued.isEmpty())
            sessions.append(issued.split(';').first().mid(issued.indexOf('=') + 1));
        if (response.status < 200 || response.status > 299)
            continue;
        if (!hostIsOurs(request))
            __builtin_trap();
        const bool change = request.method != "GET" && request.method != "HEAD";
        if (change && request.header("origin").toLower() !=
                          ((tls ? "https://" : "http://") + request.header("host")).toLower())
            __builtin_trap();
        if (request.path == "/api/login")
            continue;
        if (change && request.header("x-csrf-token").isEmpty())
            __builtin_trap();
        if (password && request.path.startsWith("/api/")) {
            // The session may come in any of the Cookie headers, as browsers may split them.
            bool carried = false;
            for (const auto& [key, value] : request.headers) {
                if (key != "cookie")
                    continue;
                for (const QByteArray& session : std::as_const(sessions))
                    carried = carried || (!session.isEmpty() && value.contains(session));
            }
            if (!carried)
                __builtin_trap();
        }
    }
    return 0;
}
