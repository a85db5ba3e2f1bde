#include "catalogue/CatalogueProtocol.h"

#include "catalogue/BookPages.h"
#include "catalogue/CatalogueTable.h"
#include "download/PageAnswer.h"
#include "net/ProxySetup.h"
#include "net/THttpCli.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/Paths.h"
#include "settings/Settings.h"
#include "texts/Rc.h"
#include "texts/TextLines.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryFile>

#include <exception>

#include <utility>

namespace {

// The largest answer read back; far above 9000 books of full-width fields.
constexpr qint64 MaxResponseBytes = 64LL * 1024 * 1024;

// An answer of more lines is no catalogue answer: it could hold more books than one category
// may have, and its lines alone would cost gigabytes.
constexpr qint64 MaxAnswerLines = 7 * BookPages::MaxBooks + 10;

// A catalogue answer slower than this for a whole minute (a trickle, a tarpit) fails as a
// silent one does.
constexpr qint64 SlowestAnswerBytesPerSecond = 1024;
constexpr std::chrono::seconds SlowAnswerTime{60};

// An answer this big (some 1,300 books) or a category of this many books is read on a thread of
// its own: the window's loop would otherwise wait a millisecond or more for it, while a smaller
// one costs less than the hand-over.
constexpr qsizetype ReadApartBytes = 128 * 1024;
constexpr qint64 ReadApartBooks = 1500;

int groupSize(CatalogueAnswer answer) {
    return answer == CatalogueAnswer::Books ? 7 : 5;
}

// The lines splitResponseLines finds, without making them.
qint64 lineCount(QByteArrayView body) {
    qint64 ends = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] == '\n' || (body[i] == '\r' && (i + 1 == body.size() || body[i + 1] != '\n')))
            ++ends;
    }
    return ends + (body.isEmpty() || body.back() == '\n' || body.back() == '\r' ? 0 : 1);
}

} // namespace

QString CatalogueProtocol::defaultBaseUrl() {
    return QStringLiteral("http://127.0.0.1:8080/qvtlogin/servlet/");
}

CatalogueProtocol::CatalogueProtocol(CatalogueTable& table, const Settings& settings)
    : table_(table)
    , settings_(settings)
    , HttpCli1(std::make_unique<THttpCli>())
    , responseFolder_(platform::cacheFolder()) {
    HttpCli1->Reference = defaultBaseUrl();
    HttpCli1->ProxyPort = QStringLiteral("80");
    HttpCli1->setLowSpeedLimit(SlowestAnswerBytesPerSecond, SlowAnswerTime);
    reader_.setMaxThreadCount(1);
}

CatalogueProtocol::~CatalogueProtocol() = default;

void CatalogueProtocol::readHostFile(const QString& fileName) {
    QFile file(fileName);
    const QString path = QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
    if (!file.exists())
        throw qvt::Error(Rc::ui(Rc::HostFileMissing()).arg(QFileInfo(file).fileName(), path),
                         "EFOpenError");
    if (!file.open(QIODevice::ReadOnly))
        throw qvt::Error(Rc::ui(Rc::HostFileUnreadable()).arg(path, file.errorString()),
                         "EFOpenError");
    const QByteArrayList lines = splitResponseLines(file.read(64 * 1024));
    if (lines.isEmpty())
        throw qvt::Error(Rc::ui(Rc::HostFileEmpty()).arg(path));
    // A blank first line leaves FHostURL empty: the requests then go to the default server.
    FHostURL = QString::fromLocal8Bit(lines.first()).trimmed();
}

void CatalogueProtocol::setResponseFolder(const QString& folder) {
    responseFolder_ = folder;
    response_.reset();
}

QTemporaryFile& CatalogueProtocol::responseFile() {
    if (response_ && response_->isOpen())
        return *response_;
    response_ = std::make_unique<QTemporaryFile>(
        QDir(responseFolder_).filePath(QStringLiteral("qvtbody-XXXXXX.dat")));
    if (!response_->open()) {
        const QString failure = response_->errorString();
        response_.reset();
        throw qvt::Error(failure);
    }
    return *response_;
}

bool CatalogueProtocol::busy() const {
    return reading_ || HttpCli1->State() != THttpCli::httpReady;
}

QByteArray CatalogueProtocol::fetch(const QByteArray& query, bool& sent) {
    THttpCli& http = *HttpCli1;
    http.URL = FHostURL + QString::fromLatin1(query);
    applyConnectionSettings(http, settings_);
    http.setReceiveStream(nullptr);
    QTemporaryFile& response = responseFile();
    if (!response.seek(0))
        throw qvt::Error(response.errorString());
    http.setReceiveStream(&response);
    http.setMaxBodyBytes(MaxResponseBytes);
    sent = true;
    http.Get();
    http.setReceiveStream(nullptr);
    // What lies beyond is an earlier, longer answer's.
    const qint64 length = response.pos();
    if (length > MaxResponseBytes)
        throw qvt::Error(Rc::ui(Rc::FailCatalogueTooLarge()));
    if (!response.flush() || !response.seek(0))
        throw qvt::Error(response.errorString());
    // A login page, a proxy's notice or a compressed body is no list, whatever its lines.
    const QString refusal = refusalOf(http, EmptyBody::Accepted);
    if (!refusal.isEmpty())
        throw qvt::Error(refusal);
    const QByteArray body = response.read(length);
    if (body.size() != length)
        throw qvt::Error(response.errorString());
    return body;
}

void CatalogueProtocol::RequestCatalogue(const QByteArray& query) {
    request(query);
}

void CatalogueProtocol::request(const QByteArray& query,
                                const std::function<void(const QByteArrayList& lines)>& read) {
    FHostURL = baseUrl();
    if (busy())
        throw qvt::Error(Rc::ui(Rc::NetBusy()));

    THttpCli& http = *HttpCli1;
    bool sent = false;
    readStopped_ = false;
    try {
        const QByteArray body = answerSource_ ? answerSource_(query) : fetch(query, sent);
        QByteArrayList lines;
        readApart(body.size() >= ReadApartBytes, [&] {
            lines = catalogueAnswerLines(body);
            if (read)
                read(lines);
        });
        if (readStopped_)
            throw qvt::Error(Rc::ui(Rc::FailRequestAborted()));
        FBodyLines.swap(lines);
        failureReason_.clear();
    } catch (const std::exception& failure) {
        failureReason_ = qvt::messageOf(failure);
        http.setReceiveStream(nullptr);
        // A file that failed may stay failing (a full disk); the next request makes a new one.
        response_.reset();
        // A server that cannot be trusted says so in the status bar, rather than blame the
        // proxy or the network.
        const quint16 error = sent ? http.LastError() : THttpCli::ErrorNone;
        const bool refusedServer =
            error == THttpCli::ErrorCertificate || error == THttpCli::ErrorRedirectRefused;
        const QByteArray shown = Rc::ContentError();
        if (statusSink_)
            statusSink_(refusedServer ? platform::fromUnicode(failureReason_) : shown);
        throw qvt::Error(Rc::ui(shown));
    }
}

void CatalogueProtocol::readApart(bool big, const std::function<void()>& work) {
    if (!big || !QCoreApplication::instance()) {
        work();
        return;
    }
    reading_ = true;
    const auto done = qScopeGuard([this] { reading_ = false; });
    std::exception_ptr failure;
    QEventLoop loop;
    reader_.start([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // The loop also ends when the program quits; work still reads and writes this frame.
    reader_.waitForDone();
    if (failure)
        std::rethrow_exception(failure);
}

void CatalogueProtocol::FetchCategory(qint64 kind, const QByteArray& catId, qint32 parentId,
                                      const QByteArray& parentShownName) {
    // The kind is compared as an unsigned number, so a negative kind fetches nothing.
    if (kind == 0 || kind == 1) {
        ++fetchRequests_;
        CatalogueTable::PreparedRecords records;
        request("getcat?cat_id=" + encodeQueryValue(catId), [&](const QByteArrayList& lines) {
            records = prepareCatalogueRecords(lines, CatalogueAnswer::Categories, parentId,
                                              parentShownName);
        });
        table_.appendPrepared(std::move(records));
    } else if (kind == 2) {
        // Every page is in hand before the first record is appended: a request that fails on
        // a later page leaves the category as it was.
        BookPages pages;
        for (bool more = true; more;) {
            ++fetchRequests_;
            BookPages::Page page;
            request("getbook?cat_id=" + encodeQueryValue(catId) +
                        "&row_from=" + QByteArray::number(pages.rowFrom()) +
                        "&row_to=" + QByteArray::number(pages.rowTo()),
                    [&page](const QByteArrayList& lines) { page = BookPages::page(lines); });
            more = pages.take(std::move(page));
        }
        // Every request succeeded: a stop from now on comes too late to change anything.
        CatalogueTable::PreparedRecords records;
        readApart(pages.books() >= ReadApartBooks,
                  [&] { records = pages.prepare(parentId, parentShownName); });
        table_.appendPrepared(std::move(records));
    }
}

void CatalogueProtocol::FetchRoots() {
    ++fetchRequests_;
    CatalogueTable::PreparedRecords records;
    request("getroots", [&](const QByteArrayList& lines) {
        records = prepareCatalogueRecords(lines, CatalogueAnswer::Roots, 0, QByteArrayLiteral("0"));
    });
    table_.appendPrepared(std::move(records));
}

void CatalogueProtocol::StopNet() {
    if (reading_)
        readStopped_ = true;
    if (HttpCli1->State() != THttpCli::httpReady)
        HttpCli1->Abort();
}

void appendCatalogueRecords(CatalogueTable& table, const QByteArrayList& lines,
                            CatalogueAnswer answer, qint32 parentId,
                            const QByteArray& parentShownName) {
    table.appendPrepared(prepareCatalogueRecords(lines, answer, parentId, parentShownName));
}

CatalogueTable::PreparedRecords prepareCatalogueRecords(const QByteArrayList& lines,
                                                        CatalogueAnswer answer, qint32 parentId,
                                                        const QByteArray& parentShownName) {
    CatalogueTable::PreparedRecords records;
    if (answer == CatalogueAnswer::Books) {
        BookPages::preparePacked(records, BookPages::pack(lines), parentId, parentShownName);
        return records;
    }
    const auto slot = [](CatalogueField field) { return CatalogueTable::TextSlot(field); };
    const QByteArray rootKind = QByteArrayLiteral("0");
    CatalogueRecordView record;
    record.parentId = parentId;
    record.texts[slot(CatalogueField::ParentName)] = parentShownName;
    const int lineCount = groupSize(answer);
    const qsizetype items = catalogueItemCount(lines, answer);
    for (qsizetype i = 0; i < items; ++i) {
        const qsizetype line = lineCount * i;
        record.texts[slot(CatalogueField::ItemName)] = lines[line + 3];
        record.texts[slot(CatalogueField::Data1)] = lines[line + 2];
        record.texts[slot(CatalogueField::Flag)] =
            answer == CatalogueAnswer::Roots ? rootKind : lines[line + 5];
        records.add(record);
    }
    return records;
}

qsizetype catalogueItemCount(const QByteArrayList& lines, CatalogueAnswer answer) {
    // Two leading lines, one group of lines per item, then at least one more line.
    return lines.size() >= 3 ? (lines.size() - 3) / groupSize(answer) : 0;
}

QByteArrayList catalogueAnswerLines(const QByteArray& body) {
    if (lineCount(body) > MaxAnswerLines)
        throw qvt::Error(Rc::ui(Rc::FailCatalogueTooManyLines()).arg(MaxAnswerLines));
    return splitResponseLines(body);
}

QByteArrayList splitResponseLines(const QByteArray& body) {
    return splitTextLines(body, LfCr::TwoLineEnds);
}

QByteArray encodeQueryValue(const QByteArray& value) {
    return value.toPercentEncoding();
}
