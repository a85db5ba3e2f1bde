/*
 * Runs the web server mode. One write-access queue session supplies the table, settings and queue
 * that the catalogue protocol, browser, search and mirror are built on, and the web API bundles
 * all of them for the handler and HTTP server. The constructor wires these parts together in
 * member declaration order, reads the host file when it exists, and starts listening. run() then
 * spins a local event loop until a 100 ms timer sees an interrupt request; after that it stops
 * network work and saves the session. Events posted to this object are offered to the queue before
 * QObject sees them.
 */
#include "cli/ServeRun.h"

#include "cli/ConsoleStreams.h"
#include "cli/ConsoleText.h"
#include "cli/ExitStatus.h"
#include "cli/InterruptFlag.h"
#include "cli/WorkFiles.h"

#include <QFileInfo>

namespace {

// How often SIGINT and SIGTERM are looked for.
constexpr int InterruptPollMs = 100;

} // namespace

// Members are built in the header's declaration order, so ui_ exists before session_ takes its
// address, and session_ exists before any part asks for its table or queue.
ServeRun::ServeRun(const Options& options)
    : session_({QueueSession::Access::Write, this, false, options.proxyPasswordFile, options.caFile,
                &ui_})
    , protocol_(session_.table(), session_.settings())
    , browser_(session_.table(), protocol_)
    , search_(session_.table())
    , mirror_(session_.table(), protocol_)
    , mirrorLink_(session_.queue(), browser_, mirror_,
                  [this](const QByteArray& name) { return session_.text().displayBytes(name); })
    , api_({session_.queue(), session_.table(), protocol_, browser_, search_, mirror_, mirrorLink_,
            session_.settings(), ui_, messages_,
            [this](const QByteArray& text) { return session_.text().displayBytes(text); },
            [this](const QString& text) { return session_.text().typed(text); }})
    , events_(session_.queue(), api_, messages_)
    , guard_(options.guard)
    , handler_(guard_, &api_)
    , server_(handler_, guard_, events_,
              [](const QString& line) { console::printError(QStringLiteral("serve"), line); }) {
    if (const QString hostFile = workfiles::hostFile(); QFileInfo::exists(hostFile))
        protocol_.readHostFile(hostFile);
    // Left running for nights, one broken book must not keep the others from being downloaded.
    session_.queue().setGoOnAfterFailure(true);
    // The port kept is the one start returns, not options.port, and it is what port() reports and
    // what the guard is given.
    port_ = server_.start(options.address, options.port, options.tls);
    guard_.setPort(port_);
    interruptWatch_.setInterval(InterruptPollMs);
    // The timer runs only while run() is inside its loop; stopping the mirror and the network
    // first lets a pending catalogue request end so the loop can return.
    connect(&interruptWatch_, &QTimer::timeout, this, [this] {
        if (!console::interruptRequested())
            return;
        // A request waiting for the catalogue server ends at once, and with it its loop.
        mirror_.stop();
        protocol_.StopNet();
        loop_.quit();
    });
}

ServeRun::~ServeRun() {
    // The destructor body runs before any member is destroyed, so the engine is stopped while the
    // queue and session it works with still exist.
    session_.engine().StopDownload();
}

bool ServeRun::event(QEvent* event) {
    // The queue gets the first chance at each event; only events it does not take reach QObject.
    return session_.queue().takeEngineEvent(event) || QObject::event(event);
}

int ServeRun::run() {
    console::catchTermination();
    interruptWatch_.start();
    if (!console::interruptRequested())
        loop_.exec();
    interruptWatch_.stop();
    // Stopped again here because this path also runs when the loop was never entered.
    mirror_.stop();
    protocol_.StopNet();
    session_.save();
    console::printError(QStringLiteral("serve"), QStringLiteral("stopped; the list is saved"));
    return ExitCompleted;
}
