#pragma once

#include <QByteArray>

namespace library {

struct HttpRequest {
    QByteArray method;
    QByteArray target; // as sent, not decoded
    QByteArray host;   // the Host header, empty when absent
    // Where the request arrived ("127.0.0.1:8080"), for answers that need this server's address
    // when the Host header is missing or unusable.
    QByteArray localAuthority;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    // Set for answers after which the request stream cannot be trusted any more.
    bool closeConnection = false;
};

} // namespace library
