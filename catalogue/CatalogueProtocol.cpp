#include "catalogue/CatalogueProtocol.h"

#include "catalogue/CatalogueTable.h"
#include "net/ProxySetup.h"
#include "net/THttpCli.h"
#include "platform/Error.h"
#include "platform/Paths.h"
#include "settings/Settings.h"
#include "texts/Rc.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

namespace {

// The largest answer read back; far above 9000 books of full-width fields.
constexpr qint64 MaxResponseBytes = 64LL * 1024 * 1024;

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
    if (!file.open(QIODevice::ReadOnly))
        throw qvt::Error(QStringLiteral("Cannot open file \"%1\". %2")
                             .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()),
                                  file.errorString()),
                         "EFOpenError");
    const QByteArrayList lines = splitResponseLines(file.read(64 * 1024));
    if (lines.isEmpty())
        throw qvt::Error(QStringLiteral("The server address file \"%1\" is empty")
                             .arg(QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath())));
    FHostURL = QString::fromLocal8Bit(lines.first()).trimmed();
}

bool CatalogueProtocol::busy() const {
    return HttpCli1->State() != THttpCli::httpReady;
}

void CatalogueProtocol::RequestCatalogue(const QByteArray& query) {
    if (FHostURL.isEmpty())
        FHostURL = defaultBaseUrl();
    if (busy())
        throw qvt::Error(Rc::ui(Rc::NetBusy()));

    THttpCli& http = *HttpCli1;
    QTemporaryFile response(QDir(responseFolder_).filePath(QStringLiteral("qvtbody-XXXXXX.dat")));
    try {
        http.URL = FHostURL + QString::fromLatin1(query);
        applyProxySettings(http, settings_);
        http.setReceiveStream(nullptr);
        if (!response.open())
            throw qvt::Error(response.errorString());
        http.setReceiveStream(&response);
        http.Get();
        http.setReceiveStream(nullptr);
        if (!response.flush() || !response.seek(0))
            throw qvt::Error(response.errorString());

        if (response.size() > MaxResponseBytes)
            throw qvt::Error(QStringLiteral("The catalogue answer is too large"));
        const QByteArray body = response.readAll();
        if (response.error() != QFileDevice::NoError)
            throw qvt::Error(response.errorString());
        FBodyLines = splitResponseLines(body);
    } catch (const std::exception&) {
        http.setReceiveStream(nullptr);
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
        RequestCatalogue("getcat?cat_id=" + encodeQueryValue(catId));
        appendCatalogueRecords(table_, FBodyLines, CatalogueAnswer::Categories, parentId,
                               parentShownName);
    } else if (kind == 2) {
        RequestCatalogue("getbook?cat_id=" + encodeQueryValue(catId) + "&row_from=1&row_to=9000");
        appendCatalogueRecords(table_, FBodyLines, CatalogueAnswer::Books, parentId,
                               parentShownName);
    }
}

void CatalogueProtocol::FetchRoots() {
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
    // Three lines of header, then one group of lines per item.
    const int groupSize = answer == CatalogueAnswer::Books ? 7 : 5;
    const qsizetype items = lines.size() >= 3 ? (lines.size() - 3) / groupSize : 0;
    const QByteArray notListed =
        answer == CatalogueAnswer::Books ? qvt::notListedMarker() : QByteArray();
    for (qsizetype i = 0; i < items; ++i) {
        const qsizetype line = groupSize * i;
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

QByteArrayList splitResponseLines(const QByteArray& body) {
    QByteArrayList lines;
    const char* const data = body.constData();
    const qsizetype size = body.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.append(QByteArray(data + start, i - start));
        if (c == '\r' && i + 1 < size && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines.append(QByteArray(data + start, size - start));
    return lines;
}

QByteArray encodeQueryValue(const QByteArray& value) {
    return value.toPercentEncoding();
}
