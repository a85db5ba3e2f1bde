#include "download/PageAnswer.h"

#include "net/THttpCli.h"
#include "texts/Rc.h"

#include <algorithm>

namespace {

// Every coding named in a list of header values ("gzip, chunked"), in lower case.
QByteArrayList codings(const QByteArrayList& values) {
    QByteArrayList names;
    for (const QByteArray& value : values) {
        for (const QByteArray& item : value.split(',')) {
            const QByteArray name = item.trimmed().toLower();
            if (!name.isEmpty())
                names.append(name);
        }
    }
    return names;
}

bool isHtml(const QByteArray& contentType) {
    const qsizetype parameters = contentType.indexOf(';');
    return contentType.left(parameters < 0 ? contentType.size() : parameters)
               .trimmed()
               .compare("text/html", Qt::CaseInsensitive) == 0;
}

} // namespace

PageAnswer PageAnswer::of(const THttpCli& http) {
    PageAnswer answer;
    answer.status = http.StatusCode();
    answer.bodyComplete = http.BodyComplete();
    answer.bodyBytes = http.ReceivedBytes();
    answer.contentLength = http.ResponseHeader("Content-Length");
    answer.contentEncoding = http.ResponseHeader("Content-Encoding");
    answer.transferEncoding = http.ResponseHeader("Transfer-Encoding");
    answer.contentType = http.ResponseHeader("Content-Type");
    return answer;
}

QString refusalOf(const PageAnswer& answer, EmptyBody empty) {
    if (answer.status != 200)
        return Rc::ui(Rc::FailServerStatus()).arg(answer.status);
    if (!answer.bodyComplete)
        return Rc::ui(Rc::FailResponseCut());
    if (answer.bodyBytes == 0 && empty == EmptyBody::Refused)
        return Rc::ui(Rc::FailAnswerEmpty());
    for (const QByteArray& announced : codings(answer.contentLength)) {
        bool ok = false;
        if (announced.toLongLong(&ok) != answer.bodyBytes || !ok)
            return Rc::ui(Rc::FailAnswerLength())
                .arg(answer.bodyBytes)
                .arg(QString::fromLatin1(announced));
    }
    // Coded bytes are not the file: we send no Accept-Encoding, and decode nothing.
    for (const QByteArray& coding : codings(answer.contentEncoding)) {
        if (coding != "identity")
            return Rc::ui(Rc::FailAnswerCoded()).arg(QString::fromLatin1(coding));
    }
    for (const QByteArray& coding : codings(answer.transferEncoding)) {
        if (coding != "identity" && coding != "chunked")
            return Rc::ui(Rc::FailAnswerCoded()).arg(QString::fromLatin1(coding));
    }
    if (std::any_of(answer.contentType.begin(), answer.contentType.end(), isHtml))
        return Rc::ui(Rc::FailAnswerHtml());
    return {};
}
