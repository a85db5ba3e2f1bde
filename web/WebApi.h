#pragma once

#include "web/WebResponse.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class CatalogueBrowser;
class CatalogueMirror;
class CatalogueProtocol;
class CatalogueTable;
class DownloadQueue;
class LocalSearch;
class QueueMirrorLink;
class WebMessages;
class WebQueueUi;
struct Settings;
struct WebRequest;
struct CatalogueItem;

// The JSON view of the core for the web page: the download list with its states and figures,
// the catalogue's categories and books, the local search and the catalogue update, and the
// list's commands. Every rule is the core's; this only reads it out and passes commands on.
class WebApi final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebApi)

public:
    using DisplayText = std::function<QByteArray(const QByteArray&)>;
    // A typed text as catalogue bytes; none when the code page cannot hold it.
    using TypedText = std::function<std::optional<QByteArray>(const QString&)>;

    // Borrowed; every part outlives the API.
    struct Core {
        DownloadQueue& queue;
        CatalogueTable& table;
        CatalogueProtocol& protocol;
        CatalogueBrowser& browser;
        LocalSearch& search;
        CatalogueMirror& mirror;
        QueueMirrorLink& mirrorLink;
        const Settings& settings;
        WebQueueUi& ui;
        WebMessages& messages;
        DisplayText display;
        TypedText typed;
    };

    explicit WebApi(Core core, QObject* parent = nullptr);

    // A request for /api/... other than signing in and out and the event stream, already
    // let through by the guard.
    WebResponse handle(const WebRequest& request);

    // The whole list, in its order.
    QJsonArray listJson() const;
    QJsonObject entryJson(int row) const;
    // What goes beside the list: the running book's figures, the totals, the status texts and
    // the catalogue update.
    QJsonObject statusJson() const;

signals:
    // Something statusJson() shows has changed beyond the list's own signals.
    void statusChanged();

private:
    WebResponse commandResult(QJsonObject result);
    WebResponse openCategory(const QJsonObject& body);
    WebResponse search(const WebRequest& request);
    WebResponse add(const QJsonObject& body);
    WebResponse forEachBook(const QJsonObject& body, const std::function<bool(int row)>& command);
    WebResponse remove(const QJsonObject& body);
    WebResponse startOne(const QJsonObject& body);
    WebResponse direct(const QJsonObject& body);
    WebResponse mirror(const QJsonObject& body);
    QJsonArray itemsJson(const QList<CatalogueItem>& items, bool books) const;
    QString shown(const QByteArray& catalogueText) const;

    Core core_;
    // A category request waits for the server in an event loop, where the next may arrive.
    bool netBusy_ = false;
    QByteArray catalogueStatus_;
    qint64 serverWaitUntilMs_ = 0;
    QString pageRetry_;
    QString mirrorText_;
    QString saveFailure_;
};
