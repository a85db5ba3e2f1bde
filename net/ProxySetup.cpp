/*
 * Copies connection settings into a THttpCli: the four proxy fields, cleared when the proxy is
 * off, the CA file and the live transfer limits.
 */
#include "net/ProxySetup.h"

#include "net/THttpCli.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"

void applyProxySettings(THttpCli& http, const Settings& settings) {
    if (settings.EnableProxy) {
        http.Proxy = settings.Proxy;
        // The numeric port is written as decimal text.
        http.ProxyPort = QString::number(settings.ProxyPort);
        http.ProxyUsername = settings.ProxyUsername;
        http.ProxyPassword = settings.ProxyPassword;
    } else {
        http.Proxy.clear();
        http.ProxyPort.clear();
        http.ProxyUsername.clear();
        http.ProxyPassword.clear();
    }
}

void applyConnectionSettings(THttpCli& http, const Settings& settings) {
    applyProxySettings(http, settings);
    http.CaFile = settings.CaFile;
    http.setTransferLimits(settings.LiveLimits);
}

// Checked only with the proxy on: with it off applyProxySettings clears the port, so no request
// uses it.
void requireUsableProxy(const Settings& settings) {
    if (settings.EnableProxy)
        SettingsStore::requireUsable(settings, settingkey::ProxyPort);
}
