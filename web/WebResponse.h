#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <utility>

// What a handler answers. An event stream is no finished answer: the server sends the status
// and headers and then keeps the connection for the events of the session.
struct WebResponse {
    int status = 200;
    QByteArray contentType;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool eventStream = false;

    // A JSON object with the status.
    static WebResponse json(const QJsonObject& object, int status = 200);
    // {"error": message}: a refusal the page shows as it stands.
    static WebResponse error(int status, const QString& message);
    static WebResponse redirect(const QByteArray& location);
    // name in lower case.
    void addHeader(const QByteArray& name, const QByteArray& value) {
        headers.append({name, value});
    }
};
