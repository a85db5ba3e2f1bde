#include "cli/ConsoleSettings.h"

#include "settings/CredentialStore.h"
#include "settings/KeychainCredentialStore.h"
#include "settings/ProxyPasswordFile.h"
#include "settings/SettingsStore.h"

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

QCommandLineOption proxyPasswordFileOption() {
    return {QStringLiteral("proxy-password-file"),
            QStringLiteral("Read the proxy password from the first line of FILE, which only you "
                           "may read (chmod 600), instead of the desktop's credential store. The "
                           "settings file never holds it."),
            QStringLiteral("FILE")};
}
