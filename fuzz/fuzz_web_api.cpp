// The web page's JSON requests, handled by the real API over a small catalogue and download list,
// signed in with a valid session and token. The input is split at 0x1e: first what the catalogue
// server answers to every request ("!" fails it), then requests, each "METHOD TARGET" on its
// first line and the JSON body after it. Every network request of the engine goes to a proxy
// port on the loopback address that refuses connections, so nothing waits for long.
// Every API answer is a JSON object with the security headers; a refused request leaves the
// list as it was; the list's IDs stay unique; no book folder lies outside the download folder
// and nothing is created beside it.
#include "FuzzFolder.h"

#include "catalogue/CatalogueBrowser.h"
#include "catalogue/CatalogueMirror.h"
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "catalogue/LocalSearch.h"
#include "download/DownloadQueue.h"
#include "download/QueueMirrorLink.h"
#include "download/TSingleDownload.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "settings/Settings.h"
#include "texts/Rc.h"
#include "web/PasswordHash.h"
#include "web/WebApi.h"
#include "web/WebGuard.h"
#include "web/WebHandler.h"
#include "web/WebMessages.h"
#include "web/WebQueueUi.h"
#include "web/WebRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

using namespace std::chrono_literals;

namespace {

// Parts beyond the sixteenth are ignored, which bounds the work one input can cause.
constexpr int MostRequests = 16;
// These match the port and address given to the guard in Core, so requests are judged as coming
// from the page itself.
const QByteArray Host = "127.0.0.1:8780";
const QByteArray Origin = "http://127.0.0.1:8780";

// A port on the loopback address that is bound but never listened on: every connection to it is
// refused at once, and no other program can take it while this one runs.
quint16 refusingPort() {
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The socket
    // is neither listened on nor closed, so the port stays held and refused. Any failure aborts.
    static const quint16 port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        return ntohs(address.sin_port);
    }();
    return port;
}

const QByteArray& passwordHash() {
    // The password "pw" is the one the login request sends.
    static const QByteArray hash = passwordhash::make(QStringLiteral("pw"), 1);
    return hash;
}

// The root sits three folders deep so that anything written above the download or work folder
// shows up in checkNothingOutside.
QString root() {
    return fuzzFolder() + QStringLiteral("/a/b/c");
}
QString downloadFolder() {
    return root() + QStringLiteral("/down");
}
QString workFolder() {
    return root() + QStringLiteral("/work");
}

// Returns the first header with exactly this name, or an empty value when there is none.
QByteArray headerOf(const WebResponse& response, QByteArrayView name) {
    for (const auto& [key, value] : response.headers) {
        if (key == name)
            return value;
    }
    return {};
}

// Names are stored as they would come from the server, in the simplified Chinese code page rather
// than UTF-8.
QByteArray gb(const char* utf8) {
    return platform::fromUnicode(platform::SimplifiedChinese, QString::fromUtf8(utf8));
}

// Seeds three categories (3 inside 2) and five books, four in category 1 and one in category 3,
// each in a different list state.
void seed(CatalogueTable& table) {
    struct Record {
        qint32 id;
        const char* name;
        qint32 parent;
        QByteArray flag;
        QByteArray data1;
        QByteArray pages;
        QByteArray bookFlag;
    };
    const Record records[] = {
        {1, "书类", 0, "2", "r1", {}, {}},
        {2, "丛书", 0, "1", "r2", {}, {}},
        {3, "子类", 2, "2", "r3", {}, {}},
        {11, "甲书", 1, "9", "b11", "3", Rc::StateList()},
        {12, "乙书", 1, "9", "b12", "3", Rc::StateCompleted()},
        {13, "丙书", 1, "9", "b13", "3", Rc::StateUncompleted()},
        {14, "丁书", 1, "9", "b14", "3", qvt::notListedMarker()},
        {15, "戊书", 3, "9", "b15", "3", qvt::notListedMarker()},
    };
    for (const Record& r : records) {
        table.Append();
        table.SetField(CatalogueField::ID, r.id);
        table.SetField(CatalogueField::ItemName, gb(r.name));
        table.SetField(CatalogueField::ParentID, r.parent);
        table.SetField(CatalogueField::ParentName, r.parent == 0 ? "0" : "parent");
        table.SetField(CatalogueField::Flag, r.flag);
        table.SetField(CatalogueField::Data1, r.data1);
        if (!r.pages.isEmpty()) {
            table.SetField(CatalogueField::Data2, gb("作者"));
            table.SetField(CatalogueField::Data3, r.pages);
            table.SetField(CatalogueField::Data4,
                           "http://pages/" + QByteArray::number(r.id) + "/T00001_00.QVT");
        }
        table.SetField(CatalogueField::BookFlag, r.bookFlag);
        table.Post();
    }
}

// Hands the engine's notifications to the list, as the front ends do.
class EngineReceiver final : public QObject {
public:
    DownloadQueue* queue = nullptr;
    // The queue gets the first chance at each event. Until queue is set, every event goes to
    // QObject.
    bool event(QEvent* event) override {
        return (queue && queue->takeEngineEvent(event)) || QObject::event(event);
    }
};

// The optional members are built in the constructor in this order, since each takes references to
// those built before it.
struct Core {
    Settings settings;
    CatalogueTable table{QDir(workFolder()).filePath(QStringLiteral("qvtinfo.cds"))};
    EngineReceiver receiver;
    std::optional<TSingleDownload> engine;
    WebQueueUi ui;
    std::optional<DownloadQueue> queue;
    std::optional<CatalogueProtocol> protocol;
    std::optional<CatalogueBrowser> browser;
    std::optional<LocalSearch> search;
    std::optional<CatalogueMirror> mirror;
    std::optional<QueueMirrorLink> link;
    WebMessages messages;
    std::optional<WebApi> api;
    // The guard's clock. It is advanced by 10 before each request, so session timing moves without
    // real waiting.
    qint64 now = 1'000'000;
    WebGuard guard;
    std::optional<WebHandler> handler;

    explicit Core(const QByteArray& catalogueAnswer)
        : guard({8780, {QStringLiteral("127.0.0.1")}, passwordHash(), false},
                [this] { return now; }) {
        settings.DestDIR = downloadFolder() + QLatin1Char('/');
        // All engine traffic goes through the refusing port, so every network request fails at
        // once.
        settings.EnableProxy = true;
        settings.Proxy = QStringLiteral("127.0.0.1");
        settings.ProxyPort = refusingPort();
        // No pause between catalogue requests, so a mirror walk started by a request finishes
        // within the processEvents call.
        settings.MirrorPause = 0ms;
        settings.MirrorMaxDepth = 4;
        settings.MirrorMaxCategories = 20;
        table.Open();
        seed(table);
        engine.emplace(settings, &receiver, nullptr);
        const auto display = [](const QByteArray& text) { return text; };
        queue.emplace(table, *engine, settings, display, &ui);
        // Set only now, because the queue must exist before the engine's events can be handed to
        // it.
        receiver.queue = &*queue;
        queue->setGoOnAfterFailure(true);
        // The list is filled and its page counts settled before the first request, so
        // before-and-after comparisons see a stable list.
        queue->refill();
        queue->waitForPageCounts();
        protocol.emplace(table, settings);
        // Every catalogue request gets the same answer from the input whatever it asks. An answer
        // of "!" throws instead.
        protocol->setAnswerSource([catalogueAnswer](const QByteArray&) {
            if (catalogueAnswer == "!")
                throw qvt::Error(QStringLiteral("refused"));
            return catalogueAnswer;
        });
        browser.emplace(table, *protocol);
        search.emplace(table);
        mirror.emplace(table, *protocol);
        link.emplace(*queue, *browser, *mirror, display);
        api.emplace(WebApi::Core{*queue, table, *protocol, *browser, *search, *mirror, *link,
                                 settings, ui, messages, display,
                                 [](const QString& text) -> std::optional<QByteArray> {
                                     const QByteArray bytes = platform::fromUnicode(text);
                                     if (platform::toUnicode(bytes) != text)
                                         return std::nullopt;
                                     return bytes;
                                 }});
        handler.emplace(guard, &*api);
    }

    // The background work is stopped before the members are destroyed in reverse order.
    ~Core() {
        mirror->stop();
        protocol->StopNet();
        queue->shutdown();
        engine->StopDownload();
    }
};

// Example: "GET /api/list?x=1\n{}" gives method GET, path /api/list, query x=1 and body "{}".
// Words after the target are ignored. Without a line break the body is empty.
WebRequest requestOf(const QByteArray& raw, const QByteArray& cookie, const QByteArray& token) {
    WebRequest request;
    request.peer = QHostAddress(QStringLiteral("127.0.0.1"));
    const qsizetype lineEnd = raw.indexOf('\n');
    const QList<QByteArray> first = (lineEnd < 0 ? raw : raw.first(lineEnd)).trimmed().split(' ');
    request.body = lineEnd < 0 ? QByteArray() : raw.sliced(lineEnd + 1);
    request.method = first.value(0);
    const QByteArray target = first.value(1);
    const qsizetype query = target.indexOf('?');
    request.path = query < 0 ? target : target.first(query);
    request.query = query < 0 ? QByteArray() : target.sliced(query + 1);
    request.headers = {{"host", Host},
                       {"origin", Origin},
                       {"cookie", cookie},
                       {"x-csrf-token", token},
                       {"content-type", "application/json"}};
    return request;
}

// An entry without an integer id reads as -1 and traps, as does a repeated id.
void checkIdsUnique(const QJsonArray& list) {
    QSet<qint64> ids;
    for (const QJsonValue& entry : list) {
        const qint64 id = entry.toObject().value(QStringLiteral("id")).toInteger(-1);
        if (id < 0 || ids.contains(id))
            __builtin_trap();
        ids.insert(id);
    }
}

// A book folder the engine chose lies in the download folder.
void checkBookFolder(const TSingleDownload& engine) {
    // An empty DestBOOKDIR means no book has been chosen yet.
    if (engine.DestBOOKDIR().isEmpty())
        return;
    // cleanPath resolves ".." first, so a folder that climbs out of the download folder is caught.
    const QString folder = QDir::cleanPath(engine.BookFolder());
    if (!folder.startsWith(downloadFolder() + QLatin1Char('/')))
        __builtin_trap();
}

// Beside the download folder only the catalogue's own files, and the folders above it.
void checkNothingOutside() {
    // Only the folders leading down to the download and work folders, whatever lies in the
    // download folder, and names starting with work/qvtinfo.cds may exist.
    const QString base = fuzzFolder();
    const QSet<QString> above{base + QStringLiteral("/a"), base + QStringLiteral("/a/b"), root(),
                              downloadFolder(), workFolder()};
    QDirIterator entries(base,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        if (above.contains(path) || path.startsWith(downloadFolder() + QLatin1Char('/')))
            continue;
        if (path.startsWith(workFolder() + QStringLiteral("/qvtinfo.cds")))
            continue;
        __builtin_trap();
    }
}

// Each input starts with empty download and work folders.
void clearFolders() {
    QDir(root()).removeRecursively();
    QDir().mkpath(downloadFolder());
    QDir().mkpath(workFolder());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Static, so the application lives for the whole run. processEvents and the engine's events
    // need it.
    static QCoreApplication app(*argc, *argv);
    // The hash and the port are made here, before any input, so they are never made during a timed
    // run.
    passwordHash();
    refusingPort();
    clearFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    // The first part is the catalogue answer. An input without 0x1e has no requests.
    QList<QByteArray> parts = input.split('\x1e');
    const QByteArray catalogueAnswer = parts.takeFirst();
    {
        // Scoped so Core is stopped and destroyed before the folders are inspected.
        Core core(catalogueAnswer);

        // Signed in as the page does it.
        WebRequest login = requestOf("POST /api/login\n{\"password\":\"pw\"}", {}, {});
        const WebResponse signedIn = core.handler->handle(login);
        // Keeps only the cookie's name=value, dropping the attributes after the first ';'.
        const QByteArray cookie = headerOf(signedIn, "set-cookie").split(';').first();
        const WebResponse session = core.handler->handle(requestOf("GET /api/session", cookie, {}));
        const QByteArray token = QJsonDocument::fromJson(session.body)
                                     .object()
                                     .value(QStringLiteral("csrf"))
                                     .toString()
                                     .toLatin1();
        // The run cannot go on without a signed-in session and its CSRF token.
        if (signedIn.status != 200 || token.isEmpty())
            __builtin_trap();

        int requests = 0;
        for (const QByteArray& raw : std::as_const(parts)) {
            if (++requests > MostRequests)
                break;
            core.now += 10;
            const WebRequest request = requestOf(raw, cookie, token);
            const QJsonArray before = core.api->listJson();
            const WebResponse response = core.handler->handle(request);
            const QJsonArray after = core.api->listJson();
            if (response.status < 100 || response.status > 599 ||
                headerOf(response, "content-security-policy").isEmpty() ||
                headerOf(response, "x-content-type-options") != "nosniff")
                __builtin_trap();
            // API answers other than event streams must be JSON objects. A HEAD answer must have
            // no body.
            if (request.path.startsWith("/api/") && !response.eventStream) {
                if (response.contentType != "application/json; charset=utf-8")
                    __builtin_trap();
                if (request.method == "HEAD" ? !response.body.isEmpty()
                                             : !QJsonDocument::fromJson(response.body).isObject())
                    __builtin_trap();
            }
            // Any 4xx answer counts as refused and must leave the list exactly as it was.
            if (response.status >= 400 && response.status < 500 && before != after)
                __builtin_trap();
            checkIdsUnique(after);
            checkBookFolder(*core.engine);
            // What a request started (a mirror walk, the next book) goes on between requests.
            QCoreApplication::processEvents();
            checkBookFolder(*core.engine);
        }
    }
    // Runs after Core is gone, so files written while shutting down are also checked.
    checkNothingOutside();
    clearFolders();
    return 0;
}
