#include "catalogue/CatalogueProtocol.h"

#include "app/Rc.h"
#include "catalogue/CatalogueTable.h"
#include "net/THttpCli.h"
#include "platform/Error.h"
#include "platform/Paths.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>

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
    , responseFile_(QDir(platform::cacheFolder()).filePath(QStringLiteral("qvtbody.dat"))) {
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
    QFile response(responseFile_);
    try {
        http.URL = FHostURL + QString::fromLatin1(query);
        if (settings_.EnableProxy) {
            http.Proxy = settings_.Proxy;
            http.ProxyPort = QString::number(settings_.ProxyPort);
            http.ProxyPassword = settings_.ProxyPassword;
            http.ProxyUsername = settings_.ProxyUsername;
        } else {
            http.Proxy.clear();
            http.ProxyPort.clear();
            http.ProxyPassword.clear();
            http.ProxyUsername.clear();
        }
        http.setReceiveStream(nullptr);
        if (!response.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw qvt::Error(response.errorString());
        http.setReceiveStream(&response);
        http.Get();
        http.setReceiveStream(nullptr);
        if (!response.flush())
            throw qvt::Error(response.errorString());
        response.close();

        if (!response.open(QIODevice::ReadOnly))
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

void CatalogueProtocol::appendGroups(int groupSize,
                                     const std::function<void(int firstLine)>& appendOne) {
    const qsizetype lines = FBodyLines.size();
    const qsizetype items = lines >= 3 ? (lines - 3) / groupSize : 0;
    for (qsizetype i = 0; i < items; ++i) {
        const qint32 id = table_.HighestId() + 1;
        table_.Append();
        table_.SetField(CatalogueField::ID, id);
        appendOne(int(groupSize * i));
        table_.Post();
    }
}

void CatalogueProtocol::FetchCategory(qint64 kind, const QByteArray& catId, qint32 parentId,
                                      const QByteArray& parentShownName) {
    // The kind is compared as an unsigned number, so a negative kind fetches nothing.
    if (kind == 0 || kind == 1) {
        RequestCatalogue("getcat?cat_id=" + encodeQueryValue(catId));
        appendGroups(5, [&](int line) {
            table_.SetField(CatalogueField::ItemName, FBodyLines[line + 3]);
            table_.SetField(CatalogueField::ParentName, parentShownName);
            table_.SetField(CatalogueField::ParentID, parentId);
            table_.SetField(CatalogueField::Flag, FBodyLines[line + 5]);
            table_.SetField(CatalogueField::Data1, FBodyLines[line + 2]);
        });
    } else if (kind == 2) {
        RequestCatalogue("getbook?cat_id=" + encodeQueryValue(catId) + "&row_from=1&row_to=9000");
        const QByteArray notListed = qvt::notListedMarker();
        appendGroups(7, [&](int line) {
            table_.SetField(CatalogueField::ItemName, FBodyLines[line + 4]);
            table_.SetField(CatalogueField::ParentName, parentShownName);
            table_.SetField(CatalogueField::ParentID, parentId);
            table_.SetField(CatalogueField::Flag, QByteArrayLiteral("9"));
            table_.SetField(CatalogueField::Data1, FBodyLines[line + 2]);
            table_.SetField(CatalogueField::Data2, FBodyLines[line + 5]);
            table_.SetField(CatalogueField::Data3, FBodyLines[line + 6]);
            table_.SetField(CatalogueField::Data4, FBodyLines[line + 7]);
            table_.SetField(CatalogueField::BookFlag, notListed);
        });
    }
}

void CatalogueProtocol::FetchRoots() {
    RequestCatalogue("getroots");
    appendGroups(5, [&](int line) {
        table_.SetField(CatalogueField::ItemName, FBodyLines[line + 3]);
        table_.SetField(CatalogueField::ParentName, QByteArrayLiteral("0"));
        table_.SetField(CatalogueField::Flag, QByteArrayLiteral("0"));
        table_.SetField(CatalogueField::ParentID, 0);
        table_.SetField(CatalogueField::Data1, FBodyLines[line + 2]);
    });
}

void CatalogueProtocol::StopNet() {
    if (busy())
        HttpCli1->Abort();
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
