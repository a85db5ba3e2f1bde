/*
 * Answers the web page's JSON requests against the download queue, catalogue table, browser,
 * search, protocol and mirror held in core_. handle() sends GET paths to the list-and-status
 * snapshot or the local search. POST paths are sent to commands only once the body parses as a
 * JSON object. Each command opens core_.messages with begin() and ends in commandResult(), which
 * attaches the collected messages and a fresh statusJson(). Signals from the queue, protocol and
 * mirror keep status texts and a server-wait deadline in members and emit statusChanged. netBusy_
 * keeps a category open and a mirror start from overlapping.
 */
#include "web/WebApi.h"

#include "catalogue/CatalogueBrowser.h"
#include "catalogue/CatalogueMirror.h"
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "catalogue/LocalSearch.h"
#include "catalogue/MirrorStatus.h"
#include "download/DownloadQueue.h"
#include "download/FirstPageAddress.h"
#include "download/QueueMirrorLink.h"
#include "download/QueueProgress.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "texts/Rc.h"
#include "web/WebMessages.h"
#include "web/WebQueueUi.h"
#include "web/WebRequest.h"

#include <QDeadlineTimer>
#include <QJsonDocument>

namespace {

// A monotonic millisecond count, so wall-clock changes do not move it. It is only ever compared
// against serverWaitUntilMs_, never shown as a time.
qint64 nowMs() {
    return QDeadlineTimer::current().deadline();
}

// An empty body counts as an empty object, so parameterless commands need no body. Invalid JSON,
// or a top-level array or scalar, gives nullopt, which handle() answers with 400.
std::optional<QJsonObject> jsonBody(const WebRequest& request) {
    if (request.body.isEmpty())
        return QJsonObject();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// The IDs of a command, as whole numbers; none when the list holds anything else.
std::optional<QList<qint32>> idsOf(const QJsonObject& body) {
    // A missing "ids" key, or one that is not an array, gives none. One bad element rejects the
    // whole list, e.g. [3, 4.5], [3, "7"] or [-1]. An empty array gives an empty list, and the
    // command then touches nothing.
    const QJsonValue value = body.value(QStringLiteral("ids"));
    if (!value.isArray())
        return std::nullopt;
    QList<qint32> ids;
    for (const QJsonValue& id : value.toArray()) {
        const double number = id.toDouble(-1);
        if (!id.isDouble() || number < 0 || number > 2147483647.0 || number != qint32(number))
            return std::nullopt;
        ids.append(qint32(number));
    }
    return ids;
}

// Same rule as idsOf for a single value. A missing key arrives as undefined, which is not a
// double, so it gives nullopt.
std::optional<qint32> idOf(const QJsonValue& id) {
    const double number = id.toDouble(-1);
    if (!id.isDouble() || number < 0 || number > 2147483647.0 || number != qint32(number))
        return std::nullopt;
    return qint32(number);
}

// The one text used for every 400 that comes from malformed input.
const QString BadRequest = QStringLiteral("请求格式不正确");

} // namespace

WebApi::WebApi(Core core, QObject* parent)
    : QObject(parent)
    , core_(std::move(core)) {
    // The protocol's latest status is kept as catalogue-encoded bytes. statusJson() decodes it on
    // each call.
    core_.protocol.setStatusSink([this](const QByteArray& text) {
        catalogueStatus_ = text;
        emit statusChanged();
    });
    connect(&core_.queue, &DownloadQueue::infoTextChanged, this, &WebApi::statusChanged);
    connect(&core_.queue, &DownloadQueue::serverWait, this, [this](quint32 seconds) {
        // The relative wait becomes an absolute deadline, so statusJson() can report what remains
        // at any later call. For example, 30 seconds at nowMs 1000000 gives 1030000; zero clears
        // it.
        serverWaitUntilMs_ = seconds > 0 ? nowMs() + qint64(seconds) * 1000 : 0;
        emit statusChanged();
    });
    connect(&core_.queue, &DownloadQueue::pageRetry, this,
            [this](quint32 seconds, const QString& why) {
                // An empty string when seconds is zero, so the page drops the retry note.
                pageRetry_ =
                    seconds > 0 ? Rc::ui(Rc::PageRetryWait()).arg(why).arg(seconds) : QString();
                emit statusChanged();
            });
    // The per-book retry text and wait end with the book. No statusChanged is emitted here; the
    // next status request simply omits them.
    connect(&core_.queue, &DownloadQueue::bookEnded, this, [this] {
        pageRetry_.clear();
        serverWaitUntilMs_ = 0;
    });
    // The text stays in status until the next saveFailed replaces it; this class never clears it.
    connect(&core_.queue, &DownloadQueue::saveFailed, this, [this](const QString& message) {
        saveFailure_ = message;
        emit statusChanged();
    });
    connect(&core_.mirror, &CatalogueMirror::progressChanged, this,
            [this](const MirrorProgress& progress) {
                mirrorText_ = platform::toUnicode(mirrorstatus::progressText(progress));
                emit statusChanged();
            });
    // When the mirror finishes, the end text replaces the last progress text and stays until the
    // next start or progress.
    connect(&core_.mirror, &CatalogueMirror::finished, this,
            [this](CatalogueMirror::Outcome outcome, const QString& message) {
                mirrorText_ = platform::toUnicode(
                    mirrorstatus::endText(outcome, core_.mirror.progress(), message));
                emit statusChanged();
            });
}

// Catalogue bytes pass through core_.display before code-page decoding, so names appear as the
// rest of the program shows them.
QString WebApi::shown(const QByteArray& catalogueText) const {
    return platform::toUnicode(core_.display(catalogueText));
}

// Caption, author, pages and state are stored in the code page and decoded here. Folder, reason
// and check go in as they are.
QJsonObject WebApi::entryJson(int row) const {
    const QueueEntry& entry = core_.queue.entry(row);
    QJsonObject json{
        {QStringLiteral("id"), entry.id},
        {QStringLiteral("title"), platform::toUnicode(entry.caption)},
        {QStringLiteral("author"), platform::toUnicode(entry.author)},
        {QStringLiteral("pages"), platform::toUnicode(entry.pages)},
        {QStringLiteral("downloaded"), qint64(entry.downloadedPages)},
        {QStringLiteral("threads"), qint64(entry.threads)},
        {QStringLiteral("state"), platform::toUnicode(entry.state)},
        {QStringLiteral("image"), int(entry.image)},
        {QStringLiteral("folder"), entry.folder},
        {QStringLiteral("reason"), entry.reason},
        {QStringLiteral("check"), entry.checkResult},
    };
    // bookPages and percent appear only when queueprogress can work them out, so the page must
    // allow both to be absent.
    if (const std::optional<quint32> pages = queueprogress::bookPages(entry))
        json.insert(QStringLiteral("bookPages"), qint64(*pages));
    if (const std::optional<int> percent = queueprogress::percentDone(entry))
        json.insert(QStringLiteral("percent"), *percent);
    return json;
}

QJsonArray WebApi::listJson() const {
    QJsonArray list;
    for (int row = 0; row < core_.queue.count(); ++row)
        list.append(entryJson(row));
    return list;
}

QJsonObject WebApi::statusJson() const {
    const DownloadQueue& queue = core_.queue;
    const queueprogress::Totals totals = queueprogress::totalsOf(queue);
    QJsonObject status{
        {QStringLiteral("info"), platform::toUnicode(queue.infoText())},
        {QStringLiteral("catalogue"), platform::toUnicode(catalogueStatus_)},
        {QStringLiteral("downloading"), queue.downloadRunning()},
        // The next book starts in a moment.
        {QStringLiteral("chainPending"), queue.chainPending()},
        {QStringLiteral("direct"), queue.directDownloadRunning()},
        {QStringLiteral("pageRetry"), pageRetry_},
        {QStringLiteral("saveFailure"), saveFailure_},
        {QStringLiteral("totals"),
         QJsonObject{{QStringLiteral("books"), totals.books},
                     {QStringLiteral("booksDone"), totals.booksDone},
                     {QStringLiteral("pages"), qint64(totals.pages)},
                     {QStringLiteral("pagesDone"), qint64(totals.pagesDone)}}},
    };
    // The remaining wait is rounded up to whole seconds: 1 ms left gives 1, 1000 gives 1, 1001
    // gives 2. The key is omitted once the deadline has passed or was cleared.
    if (const qint64 wait = serverWaitUntilMs_ - nowMs(); serverWaitUntilMs_ > 0 && wait > 0)
        status.insert(QStringLiteral("serverWait"), (wait + 999) / 1000);
    // "running" appears only while a row is current. Its speed and secondsLeft appear only when
    // the queue can measure them.
    if (const int row = queue.currentRow(); row >= 0) {
        QJsonObject running{{QStringLiteral("id"), queue.entry(row).id}};
        if (const std::optional<TransferRate::Speed> speed = queue.speed()) {
            running.insert(QStringLiteral("pagesPerSecond"), speed->pagesPerSecond);
            running.insert(QStringLiteral("bytesPerSecond"), speed->bytesPerSecond);
        }
        if (const std::optional<qint64> left = queueprogress::secondsLeft(queue))
            running.insert(QStringLiteral("secondsLeft"), *left);
        status.insert(QStringLiteral("running"), running);
    }
    const MirrorProgress progress = core_.mirror.progress();
    QJsonObject mirror{{QStringLiteral("running"), core_.mirror.running()},
                       {QStringLiteral("text"), mirrorText_},
                       {QStringLiteral("done"), progress.categoriesDone},
                       {QStringLiteral("known"), progress.categoriesKnown},
                       {QStringLiteral("books"), progress.booksFound}};
    status.insert(QStringLiteral("mirror"), mirror);
    return status;
}

// Every item carries id and name. With books set, author and pages are added, plus "listed"
// holding the queue state when that book is already in the download list.
QJsonArray WebApi::itemsJson(const QList<CatalogueItem>& items, bool books) const {
    QJsonArray array;
    for (const CatalogueItem& item : items) {
        QJsonObject json{{QStringLiteral("id"), item.id},
                         {QStringLiteral("name"), shown(item.itemName)}};
        if (books) {
            json.insert(QStringLiteral("author"), shown(item.author));
            json.insert(QStringLiteral("pages"), shown(item.pages));
            if (const int row = core_.queue.rowOfBook(item.id); row >= 0)
                json.insert(QStringLiteral("listed"),
                            platform::toUnicode(core_.queue.entry(row).state));
        }
        array.append(json);
    }
    return array;
}

// Any unmatched GET path is 404, even a POST command path. Methods other than GET and POST get
// 405. The body is parsed before the path is matched, so an unknown path with a bad body gets 400,
// not 404.
WebResponse WebApi::handle(const WebRequest& request) {
    const QByteArray& path = request.path;
    if (request.method == "GET") {
        if (path == "/api/list")
            return WebResponse::json(
                {{QStringLiteral("list"), listJson()}, {QStringLiteral("status"), statusJson()}});
        if (path == "/api/search")
            return search(request);
        return WebResponse::error(404, QStringLiteral("没有这个接口"));
    }
    if (request.method != "POST")
        return WebResponse::error(405, QStringLiteral("不支持此请求方法"));
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body)
        return WebResponse::error(400, BadRequest);
    DownloadQueue& queue = core_.queue;
    if (path == "/api/open")
        return openCategory(*body);
    if (path == "/api/list/add")
        return add(*body);
    if (path == "/api/list/hold")
        return forEachBook(*body, [&queue](int row) { return queue.hold(row); });
    if (path == "/api/list/release")
        return forEachBook(*body, [&queue](int row) { return queue.release(row); });
    if (path == "/api/list/remove")
        return remove(*body);
    if (path == "/api/list/start-one")
        return startOne(*body);
    if (path == "/api/direct")
        return direct(*body);
    if (path == "/api/mirror")
        return mirror(*body);
    // The parameterless commands are paired with names by index, so both arrays must keep the same
    // order and length.
    const std::function<void()> commands[] = {[&queue] { queue.start(); },
                                              [&queue] { queue.stop(); },
                                              [&queue] { queue.removeAllDone(); },
                                              [this] {
                                                  core_.mirror.stop();
                                                  core_.protocol.StopNet();
                                              }};
    const char* const names[] = {"/api/list/start", "/api/list/stop", "/api/list/remove-done",
                                 "/api/stop-net"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        if (path != names[i])
            continue;
        // begin() comes before the command runs, so boxes shown during it are collected into the
        // response rather than lost.
        core_.messages.begin();
        // A book whose start fails has said why in a box and ends as failed.
        platform::runGuarded(commands[i]);
        return commandResult({});
    }
    return WebResponse::error(404, QStringLiteral("没有这个接口"));
}

// finish() closes the collection the caller began. Every path that calls begin() must end here or
// call finish() itself before returning.
WebResponse WebApi::commandResult(QJsonObject result) {
    result.insert(QStringLiteral("messages"), core_.messages.finish());
    result.insert(QStringLiteral("status"), statusJson());
    return WebResponse::json(result);
}

// An id of 0 lists the catalogue roots without touching the network; any other id must name a
// category record.
WebResponse WebApi::openCategory(const QJsonObject& body) {
    const std::optional<qint32> id = idOf(body.value(QStringLiteral("id")));
    if (!id)
        return WebResponse::error(400, BadRequest);
    const bool refresh = body.value(QStringLiteral("refresh")).toBool();
    // Refused while another open is running, or, when refreshing, while the protocol is busy.
    if (netBusy_ || (refresh && core_.protocol.busy()))
        return WebResponse::error(409, Rc::ui(Rc::NetBusy()));
    // Set before any work. Every return and the catch reset it; a new exit path must do the same,
    // or every later open and mirror start gets 409.
    netBusy_ = true;
    core_.messages.begin();
    try {
        QJsonObject result;
        if (*id == 0) {
            result.insert(QStringLiteral("books"), false);
            result.insert(QStringLiteral("items"), itemsJson(core_.browser.roots(), false));
        } else {
            core_.table.selectRecord(*id);
            // No selected record means the id is not in the catalogue.
            if (core_.table.RecordCount() == 0) {
                netBusy_ = false;
                core_.messages.finish();
                return WebResponse::error(404, QStringLiteral("目录中没有这个分类"));
            }
            // A record with Data3 set is treated as a book and cannot be opened as a category.
            if (!core_.table.AsString(CatalogueField::Data3).isEmpty()) {
                netBusy_ = false;
                core_.messages.finish();
                return WebResponse::error(400, QStringLiteral("这是一本书，不是分类"));
            }
            const QByteArray shownName =
                core_.display(core_.table.AsString(CatalogueField::ItemName));
            const CatalogueBrowser::Opened opened = core_.browser.open(*id, shownName, refresh);
            // Only kind 2 counts as a list of books, which adds the book fields to each item.
            const bool books = opened.kind == 2;
            result.insert(QStringLiteral("books"), books);
            result.insert(QStringLiteral("items"), itemsJson(opened.children, books));
        }
        netBusy_ = false;
        // The refreshed status is reported on every success, including a plain listing of the
        // roots.
        catalogueStatus_ = Rc::ContentRefreshed();
        emit statusChanged();
        return commandResult(result);
    } catch (const std::exception& failure) {
        netBusy_ = false;
        core_.messages.finish();
        QString message = qvt::messageOf(failure);
        if (const QString reason = core_.protocol.failureReason(); !reason.isEmpty())
            message += QStringLiteral("（%1）").arg(reason);
        catalogueStatus_ = platform::fromUnicode(message);
        emit statusChanged();
        return WebResponse::error(502, message);
    }
}

WebResponse WebApi::search(const WebRequest& request) {
    // Both query values are trimmed of blanks and control characters before conversion.
    const QString title = trimBlanksAndControls(request.queryValue(QStringLiteral("title")));
    const QString author = trimBlanksAndControls(request.queryValue(QStringLiteral("author")));
    // core_.typed converts to the catalogue's encoding and fails for a character it cannot hold;
    // either failure is answered with 400.
    const std::optional<QByteArray> typedTitle = core_.typed(title);
    const std::optional<QByteArray> typedAuthor = core_.typed(author);
    if (!typedTitle || !typedAuthor)
        return WebResponse::error(400, QStringLiteral("查找内容含有目录无法表示的字符"));
    // Only "anywhere=1" selects matching anywhere; any other value, or none, matches by prefix.
    const LocalSearch::Method method = request.queryValue(QStringLiteral("anywhere")) == u"1"
                                           ? LocalSearch::MatchAnywhere
                                           : LocalSearch::PrefixMatch;
    if (!core_.search.select(*typedTitle, *typedAuthor, method))
        return WebResponse::error(400, QStringLiteral("请输入书名或作者"));
    // Records are read before finish() ends the search's selection.
    const QList<CatalogueItem> found = core_.browser.selectedRecords();
    core_.search.finish();
    return WebResponse::json({{QStringLiteral("items"), itemsJson(found, true)},
                              {QStringLiteral("text"), Rc::ui(Rc::Main_LSCompletedLeft() +
                                                              QByteArray::number(found.size()) +
                                                              Rc::Main_LSCompletedRight())}});
}

// The response lists only ids whose addBook answered Added; every other result leaves the id out
// without an error.
WebResponse WebApi::add(const QJsonObject& body) {
    const std::optional<QList<qint32>> ids = idsOf(body);
    if (!ids)
        return WebResponse::error(400, BadRequest);
    core_.messages.begin();
    QJsonArray added;
    for (const qint32 id : *ids)
        if (core_.queue.addBook(id) == DownloadQueue::AddResult::Added)
            added.append(id);
    return commandResult({{QStringLiteral("added"), added}});
}

// Ids missing from the list still reach the command, as whatever rowOfBook returns. Only ids for
// which the command returns true are reported as changed.
WebResponse WebApi::forEachBook(const QJsonObject& body,
                                const std::function<bool(int row)>& command) {
    const std::optional<QList<qint32>> ids = idsOf(body);
    if (!ids)
        return WebResponse::error(400, BadRequest);
    core_.messages.begin();
    QJsonArray changed;
    for (const qint32 id : *ids)
        if (command(core_.queue.rowOfBook(id)))
            changed.append(id);
    return commandResult({{QStringLiteral("changed"), changed}});
}

WebResponse WebApi::remove(const QJsonObject& body) {
    const std::optional<QList<qint32>> ids = idsOf(body);
    if (!ids)
        return WebResponse::error(400, BadRequest);
    core_.messages.begin();
    // With "confirm" true, questions raised during removal count as answered yes. The flag is
    // reset after the loop, so later removals do not inherit it.
    core_.ui.setConfirmed(body.value(QStringLiteral("confirm")).toBool());
    QJsonArray removed;
    QJsonArray unconfirmed;
    for (const qint32 id : *ids) {
        // A NotConfirmed id is reported with the asked questions, so the request can be sent again
        // with confirm set.
        const DownloadQueue::RemoveResult result = core_.queue.remove(core_.queue.rowOfBook(id));
        if (result == DownloadQueue::RemoveResult::Removed)
            removed.append(id);
        else if (result == DownloadQueue::RemoveResult::NotConfirmed)
            unconfirmed.append(id);
    }
    QJsonArray questions;
    for (const QByteArray& question : core_.ui.takeQuestions())
        questions.append(platform::toUnicode(question));
    core_.ui.setConfirmed(false);
    return commandResult({{QStringLiteral("removed"), removed},
                          {QStringLiteral("unconfirmed"), unconfirmed},
                          {QStringLiteral("questions"), questions}});
}

// An id not in the list is passed on as whatever rowOfBook returns; runGuarded keeps a failing
// start from escaping the request.
WebResponse WebApi::startOne(const QJsonObject& body) {
    const std::optional<qint32> id = idOf(body.value(QStringLiteral("id")));
    if (!id)
        return WebResponse::error(400, BadRequest);
    core_.messages.begin();
    platform::runGuarded([this, id] { core_.queue.startSingle(core_.queue.rowOfBook(*id)); });
    return commandResult({});
}

// Invalid input is answered with 200, not an error: the warning lands in the collected messages,
// as the desktop dialog would show it.
WebResponse WebApi::direct(const QJsonObject& body) {
    const QString title = body.value(QStringLiteral("title")).toString().trimmed();
    const QString address = body.value(QStringLiteral("address")).toString().trimmed();
    core_.messages.begin();
    // The direct download's dialog says the same for the same input.
    if (title.isEmpty() || address.isEmpty())
        platform::showMessage(platform::MessageKind::Warning, Rc::ui(Rc::StrDLNULLWarning()));
    else if (!isFirstPageAddress(address))
        platform::showMessage(platform::MessageKind::Warning, Rc::ui(Rc::StrDLHTTPError()));
    else
        platform::runGuarded([&] { core_.queue.startDirect(address, title); });
    return commandResult({});
}

WebResponse WebApi::mirror(const QJsonObject& body) {
    std::optional<qint32> from;
    // "from" is optional. When present it must pass idOf, otherwise the request is answered with
    // 400.
    if (const QJsonValue value = body.value(QStringLiteral("from")); !value.isUndefined()) {
        from = idOf(value);
        if (!from)
            return WebResponse::error(400, BadRequest);
    }
    // begin() comes before the busy check, so each refusal below must call finish() itself.
    core_.messages.begin();
    if (netBusy_ || core_.mirror.running()) {
        core_.messages.finish();
        return WebResponse::error(409, Rc::ui(Rc::NetBusy()));
    }
    const bool refresh = body.value(QStringLiteral("refresh")).toBool();
    // startMirror returns a refusal text, answered with 409, or nothing once the mirror has
    // started.
    if (const std::optional<QString> refusal =
            core_.mirrorLink.startMirror(core_.settings, from, refresh)) {
        core_.messages.finish();
        return WebResponse::error(409, *refusal);
    }
    mirrorText_ = Rc::ui(Rc::MirrorStarting());
    emit statusChanged();
    return commandResult({});
}
