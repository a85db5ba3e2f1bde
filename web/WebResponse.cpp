/*
 * Builds the common answers: compact JSON with a UTF-8 content type, an {"error": ...} object, and
 * a redirect.
 */
#include "web/WebResponse.h"

#include <QJsonDocument>

WebResponse WebResponse::json(const QJsonObject& object, int status) {
    WebResponse response;
    response.status = status;
    response.contentType = "application/json; charset=utf-8";
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

WebResponse WebResponse::error(int status, const QString& message) {
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

WebResponse WebResponse::redirect(const QByteArray& location) {
    WebResponse response;
    // 303 makes the browser follow with a GET, whatever the method of the request; the body and
    // content type stay empty.
    response.status = 303;
    response.addHeader("location", location);
    return response;
}
