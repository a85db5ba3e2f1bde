#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>

#include <utility>

// One request as the HTTP library parsed it, and all that the handlers read of it: nothing here
// reaches the network or the file system, so handlers can be driven without a socket.
struct WebRequest {
    QByteArray method; // upper case: "GET", "POST", ...
    QByteArray path;   // percent-encoded as sent, without the query
    QByteArray query;  // percent-encoded, without the '?'
    // Names in lower case, values as sent, in the order sent.
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QHostAddress peer;
    bool secure = false; // arrived over TLS

    // The value of the first header of this name (lower case); empty when there is none.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    // The value of a cookie of the Cookie headers; empty when there is none.
    QByteArray cookie(QByteArrayView name) const;
    // A value of the query, decoded; empty when absent.
    QString queryValue(const QString& name) const;
};
