#pragma once

#include "settings/Settings.h"

#include <QString>

#include <bitset>

class CredentialStore;
class QSettings;

// The per-user settings: on Windows the registry key HKEY_CURRENT_USER\qvtdownload.ini, elsewhere
// the file qvtdownload.ini in the user's configuration folder; section "proxy", nine text values.
// Section "download" holds MaxPageBytes, read with its default and never written.
// The proxy password goes to the credential store instead; the file never receives it.
class SettingsStore final {
public:
    // The stored values in the order they are read and written.
    enum class Value {
        HttpNum,
        ReconnectNum,
        EnableProxy,
        Proxy,
        ProxyPort,
        ProxyUsername,
        ProxyPassword,
        DestDIR,
        StartAtOnce,
    };
    static constexpr int ValueCount = 9;

    // The caller keeps `credentials` alive as long as the store.
    explicit SettingsStore(CredentialStore& credentials);

    // Reads the values in order into `settings`. A stored number that is not one throws
    // qvt::Error; the values from that one on keep what `settings` held. MirrorPause comes from
    // its own section "mirror", as seconds; a value that is not a pause from 0 to an hour
    // leaves the default. So do MaxDepth and MaxCategories of that section, the bounds of a
    // mirror's walk, when they are not numbers above 0; they are never written.
    void load(Settings& settings);
    // load(), showing a failure with the standard error display; false when it failed.
    bool loadOrReport(Settings& settings);

    // Writes every value, except those a failed load left unread and that nobody has assigned
    // since, so one damaged value does not wipe the ones stored after it. Throws qvt::Error when
    // the store cannot be written.
    void save(const Settings& settings);

    // Tells the store that `value` now holds what the user wants stored.
    void markAssigned(Value value);

    // False when no credential store answered: the password then lasts for this run only.
    bool passwordPersistent() const { return passwordPersistent_; }

    // The file or registry path, for messages.
    QString location() const;

    static QString valueName(Value value);

    // 1 to 65535: a request to any other port would reach a host the user never named.
    static bool isProxyPort(quint32 port) { return port >= 1 && port <= 65535; }

private:
    void readPassword(QSettings& file, Settings& settings);
    void writePassword(QSettings& file, const QString& password);

    CredentialStore& credentials_;
    std::bitset<ValueCount> unread_;
    bool passwordPersistent_ = true;
};
