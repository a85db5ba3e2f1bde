/*
 * Builds a console run's settings from the settings store and never writes them back. The first
 * load uses an empty in-memory credential store. The proxy password then comes from a given file
 * or, when the proxy needs one, from the desktop keychain. A given CA file is checked before use.
 * The file also builds the shared --proxy-password-file and --ca-file options and refuses to go on
 * without a destination folder.
 */
#include "cli/ConsoleSettings.h"

#include "net/ProxySetup.h"
#include "platform/Error.h"
#include "settings/CredentialStore.h"
#include "settings/KeychainCredentialStore.h"
#include "settings/ProxyPasswordFile.h"
#include "settings/SettingsStore.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

Settings loadOfflineConsoleSettings() {
    // Loading through an in-memory credential store means no proxy password is read here.
    MemoryCredentialStore noCredentials(false);
    Settings settings;
    SettingsStore(noCredentials).load(settings);
    return settings;
}

Settings loadConsoleSettings(const QString& proxyPasswordFile, const QString& caFile) {
    // The credential store is asked only when a proxy needs the password: on a headless session
    // it may not answer, and every other run has no use for it.
    Settings settings = loadOfflineConsoleSettings();
    // Checked before any password is sought, so a proxy with a refused port fails first.
    requireUsableProxy(settings);
    if (!proxyPasswordFile.isEmpty()) {
        // A given file replaces whatever password the store held.
        settings.ProxyPassword = readProxyPasswordFile(proxyPasswordFile);
    } else if (settings.EnableProxy && !settings.ProxyUsername.isEmpty() &&
               settings.ProxyPassword.isEmpty()) {
        // A second full load through the keychain; only its password is kept, and every other
        // value comes from the first load.
        KeychainCredentialStore keychain;
        Settings withPassword;
        SettingsStore(keychain).load(withPassword);
        settings.ProxyPassword = withPassword.ProxyPassword;
    }
    if (!caFile.isEmpty()) {
        // Said now, rather than as a certificate failure of the first request.
        const QFileInfo file(caFile);
        QFile readable(caFile);
        // A directory or missing path fails isFile, and an unreadable file fails open; the file
        // closes when readable goes out of scope.
        if (!file.isFile() || !readable.open(QIODevice::ReadOnly))
            throw qvt::Error(
                QStringLiteral("CA file: \"%1\" is not a file that can be read").arg(caFile));
        // Stored as an absolute path, so a relative argument keeps naming the same file whatever
        // the working folder later is.
        settings.CaFile = file.absoluteFilePath();
    }
    return settings;
}

QCommandLineOption caFileOption() {
    return {QStringLiteral("ca-file"),
            QStringLiteral("Trust the certificate authorities in FILE (PEM), a library's own, "
                           "besides the system's; replaces the [tls] CaFile setting for this "
                           "run. Certificates are always verified."),
            QStringLiteral("FILE")};
}

void requireDestinationFolder(const Settings& settings, const QString& otherWay) {
    if (!settings.DestDIR.isEmpty())
        return;
    // A refusal recorded for DestDIR while loading explains why it is empty; otherwise the generic
    // text is used.
    const QString refusal = settings.Refused.value(
        settingkey::DestDIR, QStringLiteral("no destination folder (DestDIR) is set"));
    // With otherWay "--dest DIR" the message ends "(选项设置) or --dest DIR"; with none it ends at the
    // parenthesis.
    throw qvt::Error(QStringLiteral("%1; choose one in the window's options (选项设置)%2")
                         .arg(refusal, otherWay.isEmpty() ? QString() : u" or "_s + otherWay));
}

QCommandLineOption proxyPasswordFileOption() {
    return {QStringLiteral("proxy-password-file"),
            QStringLiteral("Read the proxy password from the first line of FILE, which only you "
                           "may read (chmod 600), instead of the desktop's credential store. The "
                           "settings file never holds it."),
            QStringLiteral("FILE")};
}
