#include "cli/ConsoleSettings.h"

#include "settings/CredentialStore.h"
#include "settings/KeychainCredentialStore.h"
#include "settings/SettingsStore.h"

Settings loadConsoleSettings() {
    // The credential store is asked only when a proxy needs the password: on a headless session
    // it may not answer, and every other run has no use for it.
    MemoryCredentialStore noCredentials(false);
    Settings settings;
    SettingsStore(noCredentials).load(settings);
    if (settings.EnableProxy && !settings.ProxyUsername.isEmpty() &&
        settings.ProxyPassword.isEmpty()) {
        KeychainCredentialStore keychain;
        Settings withPassword;
        SettingsStore(keychain).load(withPassword);
        settings.ProxyPassword = withPassword.ProxyPassword;
    }
    return settings;
}
