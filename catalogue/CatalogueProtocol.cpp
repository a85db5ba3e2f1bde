#include "catalogue/CatalogueProtocol.h"

#include "catalogue/CatalogueTable.h"
#include "net/ProxySetup.h"
#include "net/THttpCli.h"
#include "platform/Error.h"
#include "platform/Paths.h"
#include "settings/Settings.h"
#include "texts/Rc.h"
#include "texts/TextLines.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

namespace {

// The largest answer read back; far above 9000 books of full-width fields.
constexpr qint64 MaxResponseBytes = 64LL * 1024 * 1024;

// A book request asks for this many rows; an answer that holds them all is followed by a
// request for the next rows.
constexpr qint64 BookRowsPerRequest = 9000;
// Bounds what a server that keeps sending full pages can make the client hold.
constexpr int MaxBookPages = 200;

int groupSize(CatalogueAnswer answer) {
    return answer == CatalogueAnswer::Books ? 7 : 5;
}

// The server's identifier of an answer's first book; empty when it holds none.
QByteArray firstItemId(const QByteArrayList& lines) {
    return catalogueItemCount(lines, CatalogueAnswer::Books) > 0 ? lines[2] : QByteArray();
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
    if (lines.isEmpty() || lines.first().trimmed().isEmpty())
        throw qvt::Error(Rc::ui(Rc::HostFileEmpty()).arg(path));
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
    return HttpCli1->State() != THttpCli::httpReady;
}

void CatalogueProtocol::RequestCatalogue(const QByteArray& query) {
    FHostURL = baseUrl();
    if (busy())
        throw qvt::Error(Rc::ui(Rc::NetBusy()));

    THttpCli& http = *HttpCli1;
    try {
        http.URL = FHostURL + QString::fromLatin1(query);
        applyProxySettings(http, settings_);
        http.setReceiveStream(nullptr);
        QTemporaryFile& response = responseFile();
        if (!response.seek(0))
            throw qvt::Error(response.errorString());
        http.setReceiveStream(&response);
        http.setMaxBodyBytes(MaxResponseBytes);
        http.Get();
        http.setReceiveStream(nullptr);
        // What lies beyond is an earlier, longer answer's.
        const qint64 length = response.pos();
        if (length > MaxResponseBytes)
            throw qvt::Error(Rc::ui(Rc::FailCatalogueTooLarge()));
        if (!response.flush() || !response.seek(0))
            throw qvt::Error(response.errorString());
        const QByteArray body = response.read(length);
        if (body.size() != length)
            throw qvt::Error(response.errorString());
        FBodyLines = splitResponseLines(body);
    } catch (const std::exception&) {
        http.setReceiveStream(nullptr);
        // A file that failed may stay failing (a full disk); the next request makes a new one.
        response_.reset();
        const QByteArray failure = Rc::ContentError();
        if (statusSink_)
            statusSink_(failure);
        throw qvt::Error(Rc::ui(failure));
    }
}

void CatalogueProtocol::FetchCategory(qint64 kind, const QByteArray& catId, qint32 parentId,
                                      const QByteArray& parentShownName) {
    // The kind is compared as an unsigned number, so a negative kind fetches nothing.
    if (kind == 0 || kind == 1) {
        ++fetchRequests_;
        RequestCatalogue("getcat?cat_id=" + encodeQueryValue(catId));
        appendCatalogueRecords(table_, FBodyLines, CatalogueAnswer::Categories, parentId,
                               parentShownName);
    } else if (kind == 2) {
        // Every page is in hand before the first record is appended: a request that fails on
        // a later page leaves the category as it was.
        QList<QByteArrayList> pages;
        for (qint64 rowFrom = 1;; rowFrom += BookRowsPerRequest) {
            ++fetchRequests_;
            RequestCatalogue("getbook?cat_id=" + encodeQueryValue(catId) +
                             "&row_from=" + QByteArray::number(rowFrom) +
                             "&row_to=" + QByteArray::number(rowFrom + BookRowsPerRequest - 1));
            const bool full =
                catalogueItemCount(FBodyLines, CatalogueAnswer::Books) == BookRowsPerRequest;
            // A server that ignores the row range sends its first rows again.
            if (full && !pages.isEmpty() && firstItemId(pages.first()) == firstItemId(FBodyLines))
                break;
            pages.append(FBodyLines);
            if (!full)
                break;
            if (pages.size() == MaxBookPages)
                throw qvt::Error(Rc::ui(Rc::FailCatalogueTooManyBooks())
                                     .arg(qint64(MaxBookPages) * BookRowsPerRequest));
        }
        for (const QByteArrayList& page : std::as_const(pages))
            appendCatalogueRecords(table_, page, CatalogueAnswer::Books, parentId, parentShownName);
    }
}

void CatalogueProtocol::FetchRoots() {
    ++fetchRequests_;
    RequestCatalogue("getroots");
    appendCatalogueRecords(table_, FBodyLines, CatalogueAnswer::Roots, 0, QByteArrayLiteral("0"));
}

void CatalogueProtocol::StopNet() {
    if (busy())
        HttpCli1->Abort();
}

void appendCatalogueRecords(CatalogueTable& table, const QByteArrayList& lines,
                            CatalogueAnswer answer, qint32 parentId,
                            const QByteArray& parentShownName) {
    const int lineCount = groupSize(answer);
    const qsizetype items = catalogueItemCount(lines, answer);
    const QByteArray notListed =
        answer == CatalogueAnswer::Books ? qvt::notListedMarker() : QByteArray();
    for (qsizetype i = 0; i < items; ++i) {
        const qsizetype line = lineCount * i;
        const qint32 id = table.HighestId() + 1;
        table.Append();
        table.SetField(CatalogueField::ID, id);
        switch (answer) {
        case CatalogueAnswer::Roots:
            table.SetField(CatalogueField::ItemName, lines[line + 3]);
            table.SetField(CatalogueField::ParentName, parentShownName);
            table.SetField(CatalogueField::Flag, QByteArrayLiteral("0"));
            table.SetField(CatalogueField::ParentID, parentId);
            table.SetField(CatalogueField::Data1, lines[line + 2]);
            break;
        case CatalogueAnswer::Categories:
            table.SetField(CatalogueField::ItemName, lines[line + 3]);
            table.SetField(CatalogueField::ParentName, parentShownName);
            table.SetField(CatalogueField::ParentID, parentId);
            table.SetField(CatalogueField::Flag, lines[line + 5]);
            table.SetField(CatalogueField::Data1, lines[line + 2]);
            break;
        case CatalogueAnswer::Books:
            table.SetField(CatalogueField::ItemName, lines[line + 4]);
            table.SetField(CatalogueField::ParentName, parentShownName);
            table.SetField(CatalogueField::ParentID, parentId);
            table.SetField(CatalogueField::Flag, QByteArrayLiteral("9"));
            table.SetField(CatalogueField::Data1, lines[line + 2]);
            table.SetField(CatalogueField::Data2, lines[line + 5]);
            table.SetField(CatalogueField::Data3, lines[line + 6]);
            table.SetField(CatalogueField::Data4, lines[line + 7]);
            table.SetField(CatalogueField::BookFlag, notListed);
            break;
        }
        table.Post();
    }
}

qsizetype catalogueItemCount(const QByteArrayList& lines, CatalogueAnswer answer) {
    // Two leading lines, one group of lines per item, then at least one more line.
    return lines.size() >= 3 ? (lines.size() - 3) / groupSize(answer) : 0;
}

QByteArrayList splitResponseLines(const QByteArray& body) {
    return splitTextLines(body, LfCr::TwoLineEnds);
}

QByteArray encodeQueryValue(const QByteArray& value) {
    return value.toPercentEncoding();
}
