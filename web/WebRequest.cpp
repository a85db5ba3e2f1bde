/*
 * Reads headers, cookies and query values out of the parsed request by a linear search in which
 * the first match wins.
 */
#include "web/WebRequest.h"

#include <QUrlQuery>

QByteArray WebRequest::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers)
        if (key == name)
            return value;
    return {};
}

bool WebRequest::hasHeader(QByteArrayView name) const {
    for (const auto& header : headers)
        if (header.first == name)
            return true;
    return false;
}

QByteArray WebRequest::cookie(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        // Compared case-sensitively, so this relies on header names being stored in lower case.
        if (key != "cookie")
            continue;
        for (const QByteArray& pair : value.split(';')) {
            const QByteArray trimmed = pair.trimmed();
            const qsizetype equals = trimmed.indexOf('=');
            // equals > 0 skips pairs with no '=' or an empty name; e.g. " a=b=c" trims to "a=b=c"
            // and yields "b=c" for the name "a".
            if (equals > 0 && QByteArrayView(trimmed).first(equals) == name)
                return trimmed.mid(equals + 1);
        }
    }
    return {};
}

QString WebRequest::queryValue(const QString& name) const {
    return QUrlQuery(QString::fromLatin1(query)).queryItemValue(name, QUrl::FullyDecoded);
}
