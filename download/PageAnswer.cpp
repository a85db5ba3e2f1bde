/*
 * Judges whether a finished HTTP exchange delivered the very file asked for, and whose fault it is
 * when it did not. One template, refusal, holds every check and reads header values through a
 * callable. The same rules therefore run over a stored PageAnswer's copied lists and over views
 * into the live component's headers. The live path gathers the four checked headers, and the two
 * validators when asked, in one call to ResponseHeaderValueViews. causeOf then sorts a failure by
 * status and transport error.
 */
#include "download/PageAnswer.h"

#include "net/THttpCli.h"
#include "texts/Rc.h"

#include <iterator>
#include <span>

namespace {

// Calls visit with each coding named in a header value ("gzip, chunked"), trimmed, until it
// returns false; false then. Views into the value: the check runs for every page.
template <typename Visit> bool eachCoding(QByteArrayView value, Visit visit) {
    // Splits at each comma, the last item being the rest of the value; empty items, as in
    // "gzip,,chunked", get no call, so an empty value passes.
    while (!value.isEmpty()) {
        const qsizetype comma = value.indexOf(',');
        const QByteArrayView item = (comma < 0 ? value : value.first(comma)).trimmed();
        value = comma < 0 ? QByteArrayView() : value.sliced(comma + 1);
        if (!item.isEmpty() && !visit(item))
            return false;
    }
    return true;
}

bool isHtml(QByteArrayView contentType) {
    // Parameters after ';' are dropped and the type compared without case: "Text/HTML;
    // charset=utf-8" is HTML, "application/xhtml+xml" is not.
    const qsizetype parameters = contentType.indexOf(';');
    return contentType.first(parameters < 0 ? contentType.size() : parameters)
               .trimmed()
               .compare("text/html", Qt::CaseInsensitive) == 0;
}

// Named in lower case, as codings are compared.
QString codingText(QByteArrayView coding) {
    return QString::fromLatin1(coding.toByteArray().toLower());
}

// In the order of headerNames and of the values array filled from it: a Field indexes both.
enum Field { ContentLength, ContentEncoding, TransferEncoding, ContentType, ETag, LastModified };

// values(field): every value of that header, as views.
template <typename Values>
QString refusal(int status, bool bodyComplete, qint64 bodyBytes, EmptyBody empty,
                const Values& values) {
    // The first check that fails gives the only reason returned; later ones are not looked at.
    if (status != 200)
        return Rc::ui(Rc::FailServerStatus()).arg(status);
    if (!bodyComplete)
        return Rc::ui(Rc::FailResponseCut());
    if (bodyBytes == 0 && empty == EmptyBody::Refused)
        return Rc::ui(Rc::FailAnswerEmpty());
    QString why;
    // Every announced length, in each Content-Length header and each comma-separated item of one,
    // must parse and equal the bytes received: with 1234 bytes, "1234, 1234" passes, while "1234,
    // 1235" or "abc" refuses, naming that item.
    for (const QByteArrayView value : values(ContentLength)) {
        eachCoding(value, [&](QByteArrayView announced) {
            bool ok = false;
            if (announced.toLongLong(&ok) == bodyBytes && ok)
                return true;
            why = Rc::ui(Rc::FailAnswerLength()).arg(bodyBytes).arg(codingText(announced));
            return false;
        });
        if (!why.isEmpty())
            return why;
    }
    // Coded bytes are not the file: we send no Accept-Encoding, and decode nothing.
    const auto coded = [&why](QByteArrayView coding, bool chunkedToo) {
        // identity passes in both headers, chunked only as a transfer coding: "Transfer-Encoding:
        // chunked" passes, "Content-Encoding: chunked" or "gzip" refuses.
        if (coding.compare("identity", Qt::CaseInsensitive) == 0 ||
            (chunkedToo && coding.compare("chunked", Qt::CaseInsensitive) == 0))
            return true;
        why = Rc::ui(Rc::FailAnswerCoded()).arg(codingText(coding));
        return false;
    };
    for (const QByteArrayView value : values(ContentEncoding)) {
        if (!eachCoding(value, [&](QByteArrayView coding) { return coded(coding, false); }))
            return why;
    }
    for (const QByteArrayView value : values(TransferEncoding)) {
        if (!eachCoding(value, [&](QByteArrayView coding) { return coded(coding, true); }))
            return why;
    }
    for (const QByteArrayView value : values(ContentType)) {
        if (isHtml(value))
            return Rc::ui(Rc::FailAnswerHtml());
    }
    return {};
}

// The four of the check first: a look-up without validators takes only those.
constexpr QByteArrayView headerNames[] = {
    "Content-Length", "Content-Encoding", "Transfer-Encoding", "Content-Type",
    "ETag",           "Last-Modified"};
// 4, as ContentType is the last checked header in Field.
constexpr std::size_t CheckedHeaders = ContentType + 1;

QString refusalOfHeaders(const THttpCli& http, EmptyBody empty, AnswerValidators* validators) {
    THttpCli::HeaderValueViews values[std::size(headerNames)];
    // Without validators only the first four names are looked up; the ETag and Last-Modified slots
    // stay default and are not read.
    const std::span names(headerNames, validators ? std::size(headerNames) : CheckedHeaders);
    http.ResponseHeaderValueViews(names, values);
    if (validators) {
        validators->etag = values[ETag].value(0);
        validators->lastModified = values[LastModified].value(0);
    }
    return refusal(
        http.StatusCode(), http.BodyComplete(), http.ReceivedBytes(), empty,
        [&values](Field field) -> const THttpCli::HeaderValueViews& { return values[field]; });
}

} // namespace

// Copies every value of the four checked headers, so the answer does not depend on the component's
// header storage; no validators are kept.
PageAnswer PageAnswer::of(const THttpCli& http) {
    PageAnswer answer;
    answer.status = http.StatusCode();
    answer.bodyComplete = http.BodyComplete();
    answer.bodyBytes = http.ReceivedBytes();
    answer.contentLength = http.ResponseHeader(headerNames[ContentLength]);
    answer.contentEncoding = http.ResponseHeader(headerNames[ContentEncoding]);
    answer.transferEncoding = http.ResponseHeader(headerNames[TransferEncoding]);
    answer.contentType = http.ResponseHeader(headerNames[ContentType]);
    return answer;
}

QString refusalOf(const PageAnswer& answer, EmptyBody empty) {
    // In Field order, so an index from ContentLength to ContentType picks the matching list; the
    // validator fields are never asked for on this path.
    const QByteArrayList* const fields[] = {&answer.contentLength, &answer.contentEncoding,
                                            &answer.transferEncoding, &answer.contentType};
    return refusal(answer.status, answer.bodyComplete, answer.bodyBytes, empty,
                   [&fields](Field field) -> const QByteArrayList& { return *fields[field]; });
}

QString refusalOf(const THttpCli& http, EmptyBody empty) {
    return refusalOfHeaders(http, empty, nullptr);
}

QString refusalOf(const THttpCli& http, AnswerValidators& validators) {
    return refusalOfHeaders(http, EmptyBody::Refused, &validators);
}

FailureCause causeOf(quint16 error, const PageAnswer& answer) {
    // A refused authentication (at the server or its proxy) refuses every page alike.
    const bool serverTrouble = answer.status == 401 || answer.status == 407 ||
                               answer.status == 429 ||
                               (answer.status >= 500 && answer.status < 600);
    // Tested before the transport error, so a 503 that also ran over the size bound is still the
    // server's.
    if (serverTrouble)
        return FailureCause::Server;
    if (error == THttpCli::ErrorTooLarge)
        return FailureCause::Page;
    // Any other transport error, or a 200 whose body was cut, is the server's; what remains, such
    // as a 404 or a complete answer that refusalOf turns down, is the page's.
    if (error != THttpCli::ErrorNone || !answer.bodyComplete)
        return FailureCause::Server;
    return FailureCause::Page;
}
