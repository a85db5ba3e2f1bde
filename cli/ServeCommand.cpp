/*
 * Runs qvtdl serve. It parses --listen or --set-password, checks the [web] settings, and builds
 * the host list, an optional TLS configuration and the password guard. These go to ServeRun
 * together with the proxy password and CA files. --set-password is handled alone: it reads a new
 * password twice and stores only its hash. A non-loopback address is refused without a stored
 * password, and every error ends in ExitFailure after an error line under the serve subject.
 */
#include "cli/ServeCommand.h"

#include "cli/CommandParser.h"
#include "cli/ConsoleSettings.h"
#include "cli/ConsoleStreams.h"
#include "cli/ExitStatus.h"
#include "cli/ServeRun.h"
#include "platform/Error.h"
#include "platform/SecretLine.h"
#include "web/PasswordHash.h"
#include "web/WebSettings.h"

#include <QFile>
#include <QNetworkInterface>
#include <QSslCertificate>
#include <QSslKey>

namespace {

const QString Command = QStringLiteral("serve");
// Port used when --listen is not given; the address is then the IPv4 loopback.
constexpr quint16 DefaultPort = 8780;
// Shorter would be guessed from the address's failed sign-ins alone in a few days.
constexpr int LeastPasswordLength = 8;

const QString Description = QStringLiteral(
    "Serve the download list, the catalogue and its update as a web page (and a JSON API) for\n"
    "a browser, also a phone's, on the same qvtinfo.cds, settings and destination folder as the\n"
    "window. Runs until Ctrl+C or SIGTERM; the book being downloaded then becomes unfinished\n"
    "(下载未完成) and resumes next time. While the window or another qvtdl writes the\n"
    "catalogue, it does not start.\n"
    "\n"
    "On any address but the loopback one (127.0.0.1, ::1) a password is needed: set it first\n"
    "with --set-password (the settings file keeps only a salted PBKDF2 hash of it). Further\n"
    "names the page is reached by go into Names= of section [web] of the settings file, a\n"
    "certificate and its key for HTTPS into Certificate= and Key=.\n"
    "\n"
    "Output: the address served on standard output; the access log on standard error.");

const QString ExitStatuses =
    QStringLiteral("Exit status:\n"
                   "  0  stopped by Ctrl+C or SIGTERM, the list saved; or the password set\n"
                   "  2  wrong usage\n"
                   "  4  error: another program writes the catalogue, no password for an\n"
                   "     address other than loopback, the address cannot be listened on, or\n"
                   "     the catalogue or settings cannot be read or saved\n");

bool parseListen(const QString& text, QHostAddress& address, quint16& port) {
    // The last colon splits off the port, so an IPv6 host keeps its own colons: "[::]:8780" gives
    // host "::" and port 8780.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // No colon (-1), or nothing before it (0), is not an address.
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    // Brackets are taken off so that QHostAddress reads the bare IPv6 text.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint number = text.mid(colon + 1).toUInt(&ok);
    // An empty or non-numeric port, a port above 65535, or a host QHostAddress cannot parse
    // rejects the whole text and leaves port untouched.
    if (!ok || number > 65535 || !address.setAddress(host))
        return false;
    port = quint16(number);
    return true;
}

QString hostLiteral(const QHostAddress& address) {
    QHostAddress plain = address;
    // The scope is dropped so that a link-local IPv6 address reads as a bare literal, and IPv6
    // gets brackets as in a URL host: fe80::1%eth0 becomes [fe80::1].
    plain.setScopeId(QString());
    return plain.protocol() == QAbstractSocket::IPv6Protocol
               ? QLatin1Char('[') + plain.toString() + QLatin1Char(']')
               : plain.toString();
}

// The names a browser may put in Host: the address listened on (every address of the machine
// for "any"), the loopback names on loopback, and the configured ones.
bool isAny(const QHostAddress& address) {
    // True for the three wildcard addresses: IPv4, IPv6 or either.
    return address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
           address == QHostAddress::AnyIPv6;
}

QStringList hostsFor(const QHostAddress& address, const QStringList& names) {
    // Configured names come first, then the address's own literals; duplicates, such as a
    // configured name equal to a literal, are removed at the end.
    QStringList hosts = names;
    const bool any = isAny(address);
    if (any) {
        // A wildcard listens on every interface, so each of the machine's addresses is a host a
        // browser may use.
        for (const QHostAddress& local : QNetworkInterface::allAddresses())
            hosts << hostLiteral(local);
    } else {
        hosts << hostLiteral(address);
    }
    // Loopback names are added for wildcards too, since those also answer on loopback.
    if (any || address.isLoopback())
        hosts << QStringLiteral("localhost") << QStringLiteral("127.0.0.1")
              << QStringLiteral("[::1]");
    hosts.removeDuplicates();
    return hosts;
}

QSslConfiguration tlsConfiguration(const WebSettings& web) {
    // Certificate and key must come together; one without the other is an error rather than
    // falling back to plain HTTP.
    if (web.certificate.isEmpty() != web.key.isEmpty())
        throw qvt::Error(
            QStringLiteral("[web] names a certificate without a key, or a key without one"));
    QFile keyFile(web.key);
    if (!keyFile.open(QIODevice::ReadOnly))
        throw qvt::Error(
            QStringLiteral("the key %1 cannot be read: %2").arg(web.key, keyFile.errorString()));
    const QByteArray keyPem = keyFile.readAll();
    // The key is tried as RSA, then as EC; no passphrase is passed, so only an unencrypted PEM key
    // can be read.
    QSslKey key(keyPem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        throw qvt::Error(QStringLiteral("the key %1 is no PEM private key (RSA or EC) without a "
                                        "passphrase")
                             .arg(web.key));
    // The file may hold the whole chain; if no certificate can be read, it is an error.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(web.certificate);
    if (chain.isEmpty())
        throw qvt::Error(
            QStringLiteral("the certificate %1 cannot be read as PEM").arg(web.certificate));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    // Browsers are asked for no client certificate, and none is checked.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

int setPassword() {
    console::printError(Command, QStringLiteral("new password for the web page:"));
    const std::optional<QString> password = platform::readSecretLine();
    // If no line is read, or the line has fewer than LeastPasswordLength characters, the stored
    // hash stays as it was.
    if (!password || password->size() < LeastPasswordLength) {
        console::printError(Command, QStringLiteral("error: the password needs %1 characters at "
                                                    "least; nothing changed")
                                         .arg(LeastPasswordLength));
        return ExitFailure;
    }
    console::printError(Command, QStringLiteral("the same again:"));
    // The second entry is compared with the first as optionals, so a missing second line also
    // counts as different.
    if (platform::readSecretLine() != password) {
        console::printError(Command,
                            QStringLiteral("error: the two passwords differ; nothing changed"));
        return ExitFailure;
    }
    // Only the hash made by passwordhash::make goes to WebSettings.
    WebSettings::savePasswordHash(passwordhash::make(*password));
    console::printError(Command, QStringLiteral("password set; a running qvtdl serve takes it "
                                                "when started again"));
    return ExitCompleted;
}

} // namespace

int runServeCommand(const QStringList& arguments) {
    CommandParser command(Command,
                          QStringLiteral("[--listen ADDRESS:PORT] [--proxy-password-file FILE] "
                                         "[--ca-file FILE] | --set-password"),
                          Description, ExitStatuses);
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Serve on ADDRESS:PORT (default 127.0.0.1:8780; 0.0.0.0:8780 for every "
                       "network of the machine, [::]:8780 for IPv6 too)."),
        QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption setPasswordOption(
        QStringLiteral("set-password"),
        QStringLiteral("Read a new password for the web page from standard input (twice) and "
                       "keep its salted hash in the settings file."));
    command.addOption(listen);
    command.addOption(setPasswordOption);
    command.addOption(proxyPasswordFileOption());
    command.addOption(caFileOption());
    if (const auto status = command.parse(arguments))
        return *status;
    if (const auto status = command.noArgumentsBeyond())
        return *status;
    const QCommandLineParser& parser = command.parser();
    try {
        // --set-password runs alone: --listen and the file options are not looked at then.
        if (parser.isSet(setPasswordOption))
            return setPassword();

        ServeRun::Options options;
        options.address = QHostAddress(QHostAddress::LocalHost);
        options.port = DefaultPort;
        if (parser.isSet(listen) &&
            !parseListen(parser.value(listen), options.address, options.port))
            return command.usageError(
                QStringLiteral("--listen takes ADDRESS:PORT, such as 0.0.0.0:8780"));
        const WebSettings web = WebSettings::load();
        // A stored but damaged hash stops the start on any address, loopback included; it is
        // checked before the password requirement.
        if (!web.passwordHash.isEmpty() && !passwordhash::wellFormed(web.passwordHash))
            throw qvt::Error(QStringLiteral("PasswordHash in section [web] of the settings is "
                                            "damaged; set a new one with 'qvtdl serve "
                                            "--set-password'"));
        if (web.passwordHash.isEmpty() && !options.address.isLoopback())
            throw qvt::Error(QStringLiteral("%1 is reachable from other machines, so the page "
                                            "needs a password: set one with 'qvtdl serve "
                                            "--set-password'")
                                 .arg(options.address.toString()));
        // TLS is set up when either file is named, so naming only one of them reaches
        // tlsConfiguration's error.
        if (!web.certificate.isEmpty() || !web.key.isEmpty())
            options.tls = tlsConfiguration(web);
        options.guard.hosts = hostsFor(options.address, web.names);
        options.guard.passwordHash = web.passwordHash;
        options.guard.tls = options.tls.has_value();
        options.proxyPasswordFile = parser.value(proxyPasswordFileOption());
        options.caFile = parser.value(caFileOption());

        ServeRun run(options);
        const QString shownHost =
            isAny(options.address) ? QStringLiteral("localhost") : hostLiteral(options.address);
        console::printLine(
            QStringLiteral("listening %1://%2:%3/")
                .arg(options.tls ? QStringLiteral("https") : QStringLiteral("http"), shownHost)
                .arg(run.port()));
        return run.run();
    } catch (const std::exception& failure) {
        // Any std::exception, whether from the settings, the TLS files or the run, ends with an
        // error line and ExitFailure.
        console::printError(Command, QStringLiteral("error: %1").arg(qvt::messageOf(failure)));
        return ExitFailure;
    }
}
