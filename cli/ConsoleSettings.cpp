#include "cli/ConsoleSettings.h"

#include "net/ProxySetup.h"
#include "platform/Error.h"
#include "settings/CredentialStore.h"
#include "settings/KeychainCredentialStore.h"
#include "settings/ProxyPasswordFile.h"
#include "settings/SettingsStore.h"

using namespace Qt::StringLiterals;

Settings loadOfflineConsoleSettings() {
    MemoryCredentialStore noCredentials(false);
    Settings settings;
    SettingsStore(noCredentials).load(settings);
    return settings;
}

Settings loadConsoleSettings(const QString& proxyPasswordFile) {
    // The credential store is asked only when a proxy needs the password: on a headless session
    // it may not answer, and every other run has no use for it.
    Settings settings = loadOfflineConsoleSettings();
    requireUsableProxy(settings);
    if (!proxyPasswordFile.isEmpty()) {
        settings.ProxyPassword = readProxyPasswordFile(proxyPasswordFile);
    } else if (settings.EnableProxy && !settings.ProxyUsername.isEmpty() &&
               settings.ProxyPassword.isEmpty()) {
        KeychainCredentialStore keychain;
        Settings withPassword;
        SettingsStore(keychain).load(withPassword);
        settings.ProxyPassword = withPassword.ProxyPassword;
    }
    return settings;
}

void requireDestinationFolder(const Settings& settings, const QString& otherWay) {
    if (!settings.DestDIR.isEmpty())
        return;
    const QString refusal = settings.Refused.value(
        settingkey::DestDIR, QStringLiteral("no destination folder (DestDIR) is set"));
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
