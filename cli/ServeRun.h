#pragma once

#include "catalogue/CatalogueBrowser.h"
#include "catalogue/CatalogueMirror.h"
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/LocalSearch.h"
#include "cli/QueueSession.h"
#include "download/QueueMirrorLink.h"
#include "web/WebApi.h"
#include "web/WebEvents.h"
#include "web/WebGuard.h"
#include "web/WebHandler.h"
#include "web/WebHttpServer.h"
#include "web/WebMessages.h"
#include "web/WebQueueUi.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>

#include <optional>

// `qvtdl serve`: the download list, the catalogue and its update on the same core as the
// window, steered from a web page. Holds the catalogue's lock for its whole run.
class ServeRun final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServeRun)

public:
    struct Options {
        QHostAddress address;
        quint16 port = 0;
        WebGuard::Config guard;
        std::optional<QSslConfiguration> tls;
        QString proxyPasswordFile;
        QString caFile;
    };

    // Throws qvt::Error when another program writes the catalogue, it or the settings cannot be
    // read, or the address cannot be listened on.
    explicit ServeRun(const Options& options);
    ~ServeRun() override;

    quint16 port() const { return port_; }
    // Serves until SIGINT or SIGTERM, then saves as the window does at its end: the running
    // book becomes unfinished. Returns the exit status; throws qvt::Error when the catalogue
    // cannot be saved.
    int run();

protected:
    bool event(QEvent* event) override;

private:
    WebQueueUi ui_;
    QueueSession session_;
    CatalogueProtocol protocol_;
    CatalogueBrowser browser_;
    LocalSearch search_;
    CatalogueMirror mirror_;
    QueueMirrorLink mirrorLink_;
    WebMessages messages_;
    WebApi api_;
    WebEvents events_;
    WebGuard guard_;
    WebHandler handler_;
    WebHttpServer server_;
    quint16 port_ = 0;
    QTimer interruptWatch_;
    QEventLoop loop_;
};
