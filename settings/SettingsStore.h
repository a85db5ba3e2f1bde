#pragma once

#include "settings/Settings.h"

#include <QString>

#include <bitset>
#include <chrono>
#include <optional>

class CredentialStore;
class QSettings;

// The per-user settings: on Windows the registry key HKEY_CURRENT_USER\qvtdownload.ini, elsewhere
// the file qvtdownload.ini in the user's configuration folder; section "proxy", nine text values.
// Section "download" holds MaxPageBytes, section "mirror" the Pause and section "tls" CaFile,
// read with their defaults and never written; section "limits" the rate limits, written once
// the user has set them.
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

    // Reads the values in order into `settings`. A stored HttpNum or ReconnectNum that is not a
    // number throws qvt::Error; the values from that one on keep what `settings` held. A value
    // outside its range (ProxyPort, an empty DestDIR, the mirror's Pause, MaxDepth and
    // MaxCategories) goes into settings.Refused instead, and the others load as ever; a
    // MaxPageBytes too small for any page throws once every value is read.
    void load(Settings& settings);
    // load(), showing a failure with the standard error display; false when it failed.
    bool loadOrReport(Settings& settings);

    // Writes every value, except those a failed load left unread or refused and that nobody has
    // assigned since, so one damaged value does not wipe the ones stored after it. Throws
    // qvt::Error when the store cannot be written.
    void save(const Settings& settings);

    // Tells the store that `value` now holds what the user wants stored.
    void markAssigned(Value value);
    // The same for the section "limits", written from then on: until then save() leaves the
    // section as it was found.
    void markLimitsAssigned() { limitsAssigned_ = true; }

    // False when no credential store answered: the password then lasts for this run only.
    bool passwordPersistent() const { return passwordPersistent_; }

    // The file or registry path, for messages.
    QString location() const;

    static QString valueName(Value value);

    // 1 to 65535: a request to any other port would reach a host the user never named.
    static bool isProxyPort(quint32 port) { return port >= 1 && port <= 65535; }

    // Throws qvt::Error with the message of Settings::Refused when the value of `key` was
    // refused at load.
    static void requireUsable(const Settings& settings, const QString& key);

    // The pause of a catalogue mirror, from seconds as text: 0 to an hour; nothing otherwise.
    // The same rule for the stored Pause and for a pause given on the command line.
    static std::optional<std::chrono::milliseconds> mirrorPause(const QString& seconds);
    // What mirrorPause() accepts, for messages.
    static QString pauseRange();

    // A stored rate limit, in KB per second: 0 (none) to the largest rate; nothing otherwise.
    static std::optional<qint64> rateLimit(const QString& kilobytesPerSecond);
    // Requests per second to one server: 0 (none), or MinRequestsPerSecond to
    // MaxRequestsPerSecond; nothing otherwise. The same rule for the stored value and for
    // --max-requests-per-second.
    static std::optional<double> requestsPerSecond(const QString& text);
    static constexpr double MinRequestsPerSecond = 0.01;
    static constexpr double MaxRequestsPerSecond = 1000;

private:
    void readLimits(const QSettings& file, Settings& settings);
    void writeLimits(QSettings& file, const Settings& settings);
    void readPassword(QSettings& file, Settings& settings);
    void writePassword(QSettings& file, const QString& password);

    CredentialStore& credentials_;
    std::bitset<ValueCount> unread_;
    bool passwordPersistent_ = true;
    bool limitsAssigned_ = false;
};
