#pragma once

#include "catalogue/CatalogueTable.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <utility>

class QTemporaryFile;
class THttpCli;
struct Settings;

// The client side of the catalogue servlet: builds the three requests, fetches the answer into
// a response file, splits it into lines and appends one catalogue record per item.
class CatalogueProtocol final {
public:
    // The demo library's servlet; used when no address file names another, and always sent as
    // the Referer.
    static QString defaultBaseUrl();

    CatalogueProtocol(CatalogueTable& table, const Settings& settings);
    ~CatalogueProtocol();
    CatalogueProtocol(const CatalogueProtocol&) = delete;
    CatalogueProtocol& operator=(const CatalogueProtocol&) = delete;

    // FHostURL: the servlet base URL, ending with "/".
    QString hostUrl() const { return FHostURL; }
    // The servlet the next request goes to: FHostURL, or the default when none is set.
    QString baseUrl() const { return FHostURL.isEmpty() ? defaultBaseUrl() : FHostURL; }
    void setHostUrl(const QString& url) { FHostURL = url; }
    // Reads the first line of the address file into FHostURL (blank: the default server); throws
    // when the file cannot be read or holds no line at all.
    void readHostFile(const QString& fileName = QStringLiteral("qvthost.dat"));

    // The folder of the response file: a file of this object's own, made there at the first
    // request and removed with the object, so runs side by side never read each other's
    // answers. Each answer is written over it from its start, and only that answer's bytes are
    // read back: a new file or a truncation per request costs a disk far more.
    QString responseFolder() const { return responseFolder_; }
    void setResponseFolder(const QString& folder);

    // Answers the requests in place of the server, given the query (as "getroots"): the body
    // of the answer, or an exception for a failed request. What it returns is read as a
    // server's answer is; for tests and fuzzers that walk a catalogue without a network.
    using AnswerSource = std::function<QByteArray(const QByteArray& query)>;
    void setAnswerSource(AnswerSource source) { answerSource_ = std::move(source); }

    // Receives the left status text on a failed request.
    void setStatusSink(std::function<void(const QByteArray&)> sink) {
        statusSink_ = std::move(sink);
    }

    const QByteArrayList& bodyLines() const { return FBodyLines; }
    THttpCli& httpClient() { return *HttpCli1; }
    // A request is running, or the reading of its answer.
    bool busy() const;

    // Sends one request; on success FBodyLines holds the answer's lines. Only an answer that is
    // a list counts: status 200, complete, in no coding we did not ask for, no HTML page, and
    // a minute at most below 1 KB/s. Throws qvt::Error with Rc::NetBusy while another request
    // runs, with Rc::ContentError on any failure. A big answer is split on a thread of its own
    // while this thread's event loop goes on, as it does while the answer arrives.
    void RequestCatalogue(const QByteArray& query);

    // Appends the children of a category: kind 0 or 1 fetches sub-categories, kind 2 books,
    // any other kind nothing. catId is the category's Data1. Books come in pages as
    // BookPages asks for them; nothing is appended unless every request succeeded, and a
    // category of more books than a real library holds throws WalkLimit.
    void FetchCategory(qint64 kind, const QByteArray& catId, qint32 parentId,
                       const QByteArray& parentShownName);

    // Appends the root categories.
    void FetchRoots();

    // Why the last request failed, as the system or the server put it; empty after a success.
    QString failureReason() const { return failureReason_; }

    // Requests sent by FetchCategory and FetchRoots so far, failed ones included.
    int fetchRequests() const { return fetchRequests_; }

    // MyStopNet: aborts a running request, and one whose answer is being read; nothing when
    // idle.
    void StopNet();

private:
    // RequestCatalogue, with read() making what else it needs of the answer's lines, on the
    // same thread as the split; what read() throws fails the request as a bad answer does.
    void request(const QByteArray& query,
                 const std::function<void(const QByteArrayList& lines)>& read = {});
    // Runs work on the reading thread, this thread's event loop going on meanwhile, when it is
    // big; otherwise here. Rethrows what work throws.
    void readApart(bool big, const std::function<void()>& work);

    // Open, or made and opened; throws when it cannot be.
    QTemporaryFile& responseFile();
    // The body of the server's answer to query; sent turns true once the request has gone out.
    QByteArray fetch(const QByteArray& query, bool& sent);

    CatalogueTable& table_;
    const Settings& settings_;
    std::unique_ptr<THttpCli> HttpCli1;
    QString FHostURL;
    QByteArrayList FBodyLines;
    QString responseFolder_;
    std::unique_ptr<QTemporaryFile> response_;
    std::function<void(const QByteArray&)> statusSink_;
    AnswerSource answerSource_;
    int fetchRequests_ = 0;
    QString failureReason_;
    bool reading_ = false;
    bool readStopped_ = false;
    QThreadPool reader_;
};

// Which request an answer came from: each lays its items out over a different number of lines.
enum class CatalogueAnswer { Roots, Categories, Books };

// The number of complete items in an answer's lines.
qsizetype catalogueItemCount(const QByteArrayList& lines, CatalogueAnswer answer);

// Appends one record per complete item of the answer's lines to table, as FetchRoots and
// FetchCategory do; lines beyond the last complete item are ignored.
void appendCatalogueRecords(CatalogueTable& table, const QByteArrayList& lines,
                            CatalogueAnswer answer, qint32 parentId,
                            const QByteArray& parentShownName);
// The same records, ready to append; on any thread.
CatalogueTable::PreparedRecords prepareCatalogueRecords(const QByteArrayList& lines,
                                                        CatalogueAnswer answer, qint32 parentId,
                                                        const QByteArray& parentShownName);

// The lines of an answer's body; throws qvt::Error when it has more than any catalogue answer.
QByteArrayList catalogueAnswerLines(const QByteArray& body);

// Splits an answer at CR, LF and CR LF; a last line without line end counts.
QByteArrayList splitResponseLines(const QByteArray& body);

// A query value as sent: characters a URL cannot carry raw are percent-encoded, so a value can
// never add parameters of its own.
QByteArray encodeQueryValue(const QByteArray& value);
