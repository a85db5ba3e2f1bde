// library-server: serves a library folder (catalogue servlet and book folders) over HTTP, or
// writes a demo library with --generate. See README.md.
#include "tools/library-server/LibraryCatalogue.h"
#include "tools/library-server/LibraryGenerator.h"
#include "tools/library-server/LibraryServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHostAddress>
#include <QUrl>

#include <cstdio>
#include <memory>

namespace {

// Prints message to stderr after the program name and returns exit status 1, so callers can return
// it directly.
int fail(const QString& message) {
    std::fprintf(stderr, "library-server: %s\n", qPrintable(message));
    return 1;
}

// Scans the raw arguments because the kind of application must be chosen before one exists, and
// QCommandLineParser needs that application. Both "--generate DIR" and "--generate=DIR" are
// recognised.
bool wantsGenerate(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--generate") == 0 || qstrncmp(argv[i], "--generate=", 11) == 0)
            return true;
    return false;
}

int generate(const QString& dir, const QString& bookCount) {
    library::LibraryGenerator::Options options;
    // An empty --books keeps the Options default of 300 books.
    if (!bookCount.isEmpty()) {
        bool ok = false;
        options.books = bookCount.toInt(&ok);
        if (!ok || options.books < 1 || options.books > 1000000)
            return fail(QStringLiteral("--books takes a number from 1 to 1000000"));
    }
    QElapsedTimer timer;
    timer.start();
    library::LibraryGenerator::Summary summary;
    QString error;
    if (!library::LibraryGenerator::generate(dir, options, summary, error))
        return fail(error);
    std::printf("generated %d books, %d pages in %s (%.1f s)\n", summary.books, summary.pages,
                qPrintable(dir), static_cast<double>(timer.elapsed()) / 1000.0);
    return 0;
}

// What a client on this machine types to reach the address the server listens on.
QString reachableHost(const QHostAddress& address) {
    // A wildcard address cannot be typed as a destination, so loopback of the same family is
    // printed instead. Other IPv6 addresses are bracketed for use in a URL: "fe80::1" becomes
    // "[fe80::1]".
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4)
        return QStringLiteral("127.0.0.1");
    if (address == QHostAddress::AnyIPv6)
        return QStringLiteral("[::1]");
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        return QLatin1Char('[') + address.toString() + QLatin1Char(']');
    return address.toString();
}

} // namespace

int main(int argc, char** argv) {
    // Drawing pages needs a GUI application, but no screen.
    const bool generating = wantsGenerate(argc, argv);
    // Set only when the user has chosen no platform, and before QGuiApplication is built, since it
    // reads the variable.
    if (generating && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app;
    // Serving needs no GUI, so only --generate pays for a QGuiApplication.
    if (generating)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("library-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves a library folder: the catalogue servlet under /qvtlogin/servlet/ and the book "
        "folders under /books/. With --generate, writes a demo library instead."));
    parser.addHelpOption();
    const QCommandLineOption root(QStringLiteral("root"), QStringLiteral("Library folder."),
                                  QStringLiteral("DIR"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("TCP port; 0 (the default) takes any free one."),
                                  QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption bind(QStringLiteral("bind"),
                                  QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                  QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption publicUrl(
        QStringLiteral("public-url"),
        QStringLiteral("Absolute URL of the library folder as clients reach it, used in the "
                       "first-page addresses of book lists (default: from each request's Host)."),
        QStringLiteral("URL"));
    const QCommandLineOption generateDir(
        QStringLiteral("generate"),
        QStringLiteral("Write a demo library into DIR (new or empty) and exit."),
        QStringLiteral("DIR"));
    const QCommandLineOption books(QStringLiteral("books"),
                                   QStringLiteral("Number of books of a generated library "
                                                  "(default 300)."),
                                   QStringLiteral("N"));
    const QCommandLineOption delay(
        QStringLiteral("delay"),
        QStringLiteral("Holds each file's answer (pages, bookinfo.txt) back MS milliseconds, as a "
                       "slow library would (default 0)."),
        QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOptions({root, port, bind, publicUrl, generateDir, books, delay});
    // process handles --help and unknown options itself and ends the program there.
    parser.process(*app);

    // --generate wins over --root, and the server options are then ignored.
    if (parser.isSet(generateDir))
        return generate(parser.value(generateDir), parser.value(books));
    if (!parser.isSet(root))
        return fail(QStringLiteral("--root DIR is needed (or --generate DIR); see --help"));

    bool portOk = false;
    // Port 0 lets the system choose; the port actually bound is read back from serverPort below.
    const uint portNumber = parser.value(port).toUInt(&portOk);
    if (!portOk || portNumber > 65535)
        return fail(QStringLiteral("--port takes a number from 0 to 65535"));
    const QHostAddress address(parser.value(bind));
    if (address.isNull())
        return fail(QStringLiteral("--bind: \"%1\" is not an IP address").arg(parser.value(bind)));

    QByteArray base;
    if (parser.isSet(publicUrl)) {
        // A URL is taken only with a host, an http or https scheme and no query or fragment, and a
        // missing trailing "/" is added, so a path ending in "/lib" becomes "/lib/". Without
        // --public-url, base stays empty, and the server builds page bases from each request.
        const QUrl url(parser.value(publicUrl), QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
            return fail(QStringLiteral("--public-url takes an absolute http URL without query"));
        base = url.toEncoded();
        if (!base.endsWith('/'))
            base += '/';
    }

    library::LibraryCatalogue catalogue;
    QString error;
    // The catalogue is read before the server starts, so a broken library folder stops the program
    // before it listens.
    if (!catalogue.load(parser.value(root), error))
        return fail(error);
    bool delayOk = false;
    const int delayMs = parser.value(delay).toInt(&delayOk);
    if (!delayOk || delayMs < 0 || delayMs > 60000)
        return fail(QStringLiteral("--delay takes a number of milliseconds from 0 to 60000"));
    library::LibraryServer server(std::move(catalogue), parser.value(root));
    server.setPublicUrl(base);
    server.setFileDelay(delayMs);
    if (!server.listen(address, static_cast<quint16>(portNumber)))
        return fail(QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(address.toString())
                        .arg(portNumber)
                        .arg(server.errorString()));
    // The line shows the servlet URL with the real port. Flushing makes it visible at once when
    // stdout is a pipe read by a script.
    std::printf("listening http://%s:%u%s\n", qPrintable(reachableHost(server.serverAddress())),
                static_cast<unsigned>(server.serverPort()),
                library::LibraryServer::servletPath.toByteArray().constData());
    std::fflush(stdout);
    // The event loop runs until the application quits, and the server on the stack lives that
    // long.
    return QCoreApplication::exec();
}
