#pragma once

#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

class THttpCli;

// What a finished exchange delivered, as far as deciding whether it is the file asked for goes.
struct PageAnswer {
    int status = 0;
    bool bodyComplete = false;
    qint64 bodyBytes = 0; // written to the receiving stream
    QByteArrayList contentLength;
    QByteArrayList contentEncoding;
    QByteArrayList transferEncoding;
    QByteArrayList contentType;

    // The answer of the component's last exchange, which must have ended without an error code.
    static PageAnswer of(const THttpCli& http);
};

// Whether an answer without body can be what was asked for: a page never is, a catalogue list
// with nothing in it is.
enum class EmptyBody { Refused, Accepted };

// Empty when the answer is the file itself: status 200, a body that is complete, not empty and
// exactly as long as announced, in no coding we did not ask for (we ask for none), and not an
// HTML page, which is a server's error page (a login page, a proxy's notice) whatever its
// status. Otherwise why it is not.
QString refusalOf(const PageAnswer& answer, EmptyBody empty = EmptyBody::Refused);
// The same of the component's last exchange, reading its headers in place: what every page pays.
QString refusalOf(const THttpCli& http, EmptyBody empty = EmptyBody::Refused);

// The validators of a page's answer: views into the component's headers, valid until its next
// request starts; empty when the answer has none.
struct AnswerValidators {
    QByteArrayView etag;
    QByteArrayView lastModified;
};
// The same of a page's answer, taking the first of its validators in the same pass over the
// headers: a page recorded costs no second look at them.
QString refusalOf(const THttpCli& http, AnswerValidators& validators);

// Whose fault an exchange that did not bring the page is. The server's as a whole when it is in
// trouble (no answer, a cut or stalled transfer, 429, 5xx, an authentication refused with 401 or
// 407): the host waits for it. The page's when the server answers but not with this page (any
// other 4xx, a 200 that is not the page, a page over the bound): the others go on.
enum class FailureCause { Server, Page };
// error: the exchange's code of OnRequestDone (see THttpCli), not ErrorAborted.
FailureCause causeOf(quint16 error, const PageAnswer& answer);
