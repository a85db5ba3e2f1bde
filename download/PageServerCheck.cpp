/*
 * Checks whether a book's stored pages still match what the server holds, over a pool of THttpCli
 * connections driven by a local event loop. Each connection takes the next unasked page and sends
 * a conditional HEAD. When that tells nothing, the same connection follows with a one-byte ranged
 * GET. Each answer becomes a Finding that is tallied into the verdict before the connection takes
 * the next page. The lambdas in run share next, answered and busy, and the loop ends when the last
 * busy connection finds no page left or a stop is requested.
 */
#include "download/PageServerCheck.h"

#include "download/BookInfo.h"
#include "net/ProxySetup.h"
#include "net/THttpCli.h"
#include "texts/Rc.h"

#include <QBuffer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

using bookmanifest::PageRecord;

namespace {

// AskRange marks an inconclusive HEAD answer that the ranged request must follow; ofRange never
// returns it.
enum class Finding { Unchanged, Changed, Gone, Unknown, AskRange, Failed };

std::optional<qint64> decimal(QByteArrayView digits) {
    // At most 18 digits, so the value always fits in qint64; signs, spaces and an empty value give
    // no length: "5000" is 5000, "-1" or "5 000" nothing.
    if (digits.isEmpty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return digits.toLongLong();
}

Finding byLength(std::optional<qint64> length, qint64 size) {
    if (!length)
        return Finding::Unknown;
    return *length == size ? Finding::Unchanged : Finding::Changed;
}

// "W/" marks a weak validator; the rest names the content all the same.
QByteArrayView opaque(QByteArrayView tag) {
    return tag.startsWith("W/") ? tag.sliced(2) : tag;
}

Finding ofHead(const THttpCli& http, const PageRecord& record) {
    const int status = http.StatusCode();
    // 304 answers the If-None-Match or If-Modified-Since sent with the HEAD.
    if (status == 304)
        return Finding::Unchanged;
    if (status == 404 || status == 410)
        return Finding::Gone;
    if (status == 405 || status == 501)
        return Finding::AskRange; // no HEAD here
    if (status < 200 || status >= 300)
        return Finding::Failed;
    // A server that ignores the conditions still says what it holds.
    const QByteArray etag = http.ResponseHeader("ETag").value(0);
    // Only when both sides hold an ETag does it decide alone, with the weak mark stripped from
    // each: a stored W/"abc" matches an answered "abc".
    if (!record.etag.isEmpty() && !etag.isEmpty())
        return opaque(etag) == opaque(record.etag) ? Finding::Unchanged : Finding::Changed;
    const QByteArray modified = http.ResponseHeader("Last-Modified").value(0);
    // A differing Last-Modified proves a change, but an equal one proves nothing, so the length is
    // still compared below.
    if (!record.lastModified.isEmpty() && !modified.isEmpty() && modified != record.lastModified)
        return Finding::Changed;
    const std::optional<qint64> length = decimal(http.ResponseHeader("Content-Length").value(0));
    return length ? byLength(length, record.size) : Finding::AskRange;
}

// The answer to "Range: bytes=0-0".
Finding ofRange(const THttpCli& http, const PageRecord& record) {
    const int status = http.StatusCode();
    if (status == 404 || status == 410)
        return Finding::Gone;
    if (status == 206 || status == 416) {
        // "bytes 0-0/LENGTH", or "bytes */LENGTH" for a range beyond the end.
        const QByteArray range = http.ResponseHeader("Content-Range").value(0);
        const qsizetype slash = range.lastIndexOf('/');
        return byLength(slash < 0 ? std::nullopt : decimal(QByteArrayView(range).sliced(slash + 1)),
                        record.size);
    }
    // The range was ignored and the whole page came, so its received length is compared, but only
    // when the body arrived whole.
    if (status == 200)
        return http.BodyComplete() ? byLength(http.ReceivedBytes(), record.size) : Finding::Failed;
    return Finding::Failed;
}

// One connection and the page it asks about.
struct Asking {
    std::unique_ptr<THttpCli> http;
    QBuffer body; // of a server that ignores the range
    qsizetype page = -1;
    bool ranged = false;
};

} // namespace

bool ServerVerdict::unchangedAll() const {
    // An interrupted check is never all unchanged, even with no page found changed so far.
    return !interrupted && changed.isEmpty() && gone.isEmpty() && unknown.isEmpty() &&
           failed.isEmpty();
}

PageServerCheck::PageServerCheck(Settings settings, quint32 connections)
    : settings_(std::move(settings))
    , connections_(std::max<quint32>(1, connections)) {}

ServerVerdict PageServerCheck::run(const QString& firstPageAddress,
                                   const QList<PageRecord>& pages) {
    requireUsableProxy(settings_);
    // The page name is cut off: all but the last PageNameLength characters of the first page's
    // address are kept; a shorter address leaves an empty base.
    const QString base = firstPageAddress.left(
        std::max<qsizetype>(0, firstPageAddress.size() - bookinfo::PageNameLength));
    ServerVerdict verdict;
    verdict.pages = quint32(pages.size());
    // With no pages no connection would ever bring busy to zero, so the verdict returns before the
    // loop starts.
    if (pages.isEmpty())
        return verdict;

    QEventLoop loop;
    qsizetype next = 0;
    quint32 answered = 0;
    // Connections still holding a page; the one that finds no page left and brings this to zero
    // quits the loop.
    std::size_t busy = 0;

    const auto ask = [&](Asking& asking, bool ranged) {
        const PageRecord& record = pages.at(asking.page);
        THttpCli& http = *asking.http;
        asking.ranged = ranged;
        http.URL = base + record.name;
        QByteArrayList headers;
        // The ranged form asks for one byte with a GET and sends no conditions; the plain form is
        // a HEAD carrying the stored validators.
        if (ranged) {
            headers.append(QByteArrayLiteral("Range: bytes=0-0"));
        } else {
            if (!record.etag.isEmpty())
                headers.append("If-None-Match: " + record.etag);
            if (!record.lastModified.isEmpty())
                headers.append("If-Modified-Since: " + record.lastModified);
        }
        http.setRequestHeaders(headers);
        http.setHeadOnly(!ranged);
        // A server that ignores the range sends the whole page: a larger one is changed.
        http.setMaxBodyBytes(ranged ? record.size + 1 : 0);
        // Emptied for every request, so a body already held never mixes into the next; it is
        // opened only when a body is expected.
        asking.body.close();
        asking.body.setData(QByteArray());
        if (ranged)
            asking.body.open(QIODevice::WriteOnly);
        http.setReceiveStream(ranged ? &asking.body : nullptr);
        http.GetASync();
    };
    const auto askNext = [&](Asking& asking) {
        if (next >= pages.size()) {
            asking.page = -1;
            if (--busy == 0)
                loop.quit();
            return;
        }
        // Pages go out in order to whichever connection finishes first, so the verdict's lists are
        // appended as answers arrive.
        asking.page = next++;
        ask(asking, false);
    };
    const auto answer = [&](Asking& asking, quint16 error) {
        const PageRecord& record = pages.at(asking.page);
        const THttpCli& http = *asking.http;
        Finding finding = Finding::Failed;
        // A transport error gives Failed, except a ranged answer over size + 1 bytes, which means
        // a page larger than the one stored: Changed.
        if (error == THttpCli::ErrorNone)
            finding = asking.ranged ? ofRange(http, record) : ofHead(http, record);
        else if (error == THttpCli::ErrorTooLarge && asking.ranged)
            finding = Finding::Changed;
        // The page is asked again, ranged, on the same connection, and is neither counted nor
        // reported as answered yet.
        if (finding == Finding::AskRange && !asking.ranged) {
            ask(asking, true);
            return;
        }
        switch (finding) {
        case Finding::Unchanged:
            ++verdict.unchanged;
            break;
        case Finding::Changed:
            verdict.changed.append(record.name);
            break;
        case Finding::Gone:
            verdict.gone.append(record.name);
            break;
        case Finding::Unknown:
        case Finding::AskRange:
            verdict.unknown.append(record.name);
            break;
        case Finding::Failed: {
            // The transport error's text, or for a 200 the cut body, otherwise the status
            // received.
            const QString why = error != THttpCli::ErrorNone
                                    ? http.ErrorText()
                                    : (http.StatusCode() == 200
                                           ? Rc::ui(Rc::FailResponseCut())
                                           : Rc::ui(Rc::FailServerStatus()).arg(http.StatusCode()));
            verdict.failed.append(QStringLiteral("%1：%2").arg(record.name, why));
            break;
        }
        }
        ++answered;
        if (progress_)
            progress_(answered, verdict.pages);
        askNext(asking);
    };

    std::vector<std::unique_ptr<Asking>> askings;
    // No more connections than pages: 8 connections and 3 pages make 3.
    const std::size_t count = std::min<std::size_t>(connections_, std::size_t(pages.size()));
    for (std::size_t i = 0; i < count; ++i) {
        auto asking = std::make_unique<Asking>();
        asking->http = std::make_unique<THttpCli>();
        applyConnectionSettings(*asking->http, settings_);
        // With the component as context, the handler stops being called once the component is
        // destroyed.
        QObject::connect(asking->http.get(), &THttpCli::OnRequestDone, asking->http.get(),
                         [&answer, target = asking.get()](THttpCli*, int, quint16 error) {
                             answer(*target, error);
                         });
        askings.push_back(std::move(asking));
    }
    QTimer stopPoll;
    // Without a stop callback no timer runs, and the check ends only when every page is answered.
    if (stop_) {
        QObject::connect(&stopPoll, &QTimer::timeout, &loop, [&] {
            if (stop_()) {
                verdict.interrupted = true;
                loop.quit();
            }
        });
        stopPoll.start(100);
    }
    // Set before the first askNext, because askNext counts it down when no page is left.
    busy = askings.size();
    for (const auto& asking : askings)
        askNext(*asking);
    loop.exec();
    // The components go before the loop and the handlers they call.
    askings.clear();
    return verdict;
}
