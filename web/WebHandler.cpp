/*
 * Answers one parsed request. handle() lets the guard screen it, has route() choose by method and
 * path, and adds the security headers to every answer, refusals included. In route() the order
 * matters: sign-in and the public files are reached without a session, and everything after the
 * signedIn() check also has to pass checkChange() before logout, the session info, the event
 * stream, the API or the other files.
 */
#include "web/WebHandler.h"

#include "web/WebApi.h"
#include "web/WebGuard.h"
#include "web/WebRequest.h"
#include "web/WebStatic.h"

#include <QJsonObject>

namespace {

// Only this server's own files and requests: no inline script, no framing by another site.
constexpr const char* ContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

// Strict-Transport-Security is added only under TLS; its max-age is one year in seconds.
void addSecurityHeaders(WebResponse& response, bool tls) {
    response.addHeader("content-security-policy", ContentSecurityPolicy);
    response.addHeader("x-content-type-options", "nosniff");
    response.addHeader("x-frame-options", "DENY");
    response.addHeader("referrer-policy", "no-referrer");
    // No answer is stored by the browser or any cache between.
    response.addHeader("cache-control", "no-store");
    if (tls)
        response.addHeader("strict-transport-security", "max-age=31536000");
}

} // namespace

WebHandler::WebHandler(WebGuard& guard, WebApi* api)
    : guard_(guard)
    , api_(api) {}

WebResponse WebHandler::handle(const WebRequest& request) {
    const std::optional<WebResponse> refusal = guard_.screen(request);
    // A refusal skips routing entirely, so a rate-limited request never reaches sign-in or the
    // API.
    WebResponse response = refusal ? *refusal : route(request);
    addSecurityHeaders(response, request.secure);
    if (request.method == "HEAD")
        response.body.clear();
    return response;
}

WebResponse WebHandler::route(const WebRequest& request) {
    const QByteArray& path = request.path;
    const bool read = request.method == "GET" || request.method == "HEAD";
    // Only GET, HEAD and POST pass; anything else is refused before any sign-in check.
    if (!read && request.method != "POST")
        return WebResponse::error(405, QStringLiteral("不支持此请求方法"));
    if (path == "/api/login") {
        if (read)
            return WebResponse::error(405, QStringLiteral("不支持此请求方法"));
        // The sign-in needs a matching Origin before the password is tried; checkChange() does not
        // ask it for a token.
        if (const std::optional<WebResponse> refusal = guard_.checkChange(request))
            return *refusal;
        return guard_.login(request);
    }
    // The public files, such as the sign-in page, must load before a session exists.
    if (read && webstatic::isPublic(path))
        return *webstatic::file(path);

    if (!guard_.signedIn(request)) {
        if (path.startsWith("/api/"))
            return WebResponse::error(401, QStringLiteral("请先登录"));
        // A page without a session is redirected to sign in; an API call gets a 401 its script can
        // read.
        return WebResponse::redirect("/login");
    }
    if (const std::optional<WebResponse> refusal = guard_.checkChange(request))
        return *refusal;
    if (path == "/api/logout") {
        if (read)
            return WebResponse::error(405, QStringLiteral("不支持此请求方法"));
        return guard_.logout(request);
    }
    // The page reads its CSRF token here, to send with each change.
    if (path == "/api/session" && read)
        return WebResponse::json(
            {{QStringLiteral("csrf"), QString::fromLatin1(guard_.csrfToken(request))},
             {QStringLiteral("password"), guard_.passwordRequired()}});
    // An empty answer marked as a stream; the HTTP server writes the first events and keeps the
    // socket open.
    if (path == "/api/events" && read) {
        WebResponse stream;
        stream.contentType = "text/event-stream; charset=utf-8";
        stream.eventStream = true;
        return stream;
    }
    if (path.startsWith("/api/")) {
        if (!api_)
            return WebResponse::error(503, QStringLiteral("服务不可用"));
        return api_->handle(request);
    }
    // Any other read is tried as a file of the page before the 404.
    if (read)
        if (std::optional<WebResponse> file = webstatic::file(path))
            return *file;
    return WebResponse::error(404, QStringLiteral("没有这个页面"));
}
