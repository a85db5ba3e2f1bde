#pragma once

#include "settings/LimitSettings.h"

#include <QMap>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <memory>

class TransferLimits;

// The live settings: read by the catalogue and the download engine at the moment of use.
struct Settings {
    bool EnableProxy = false;
    QString Proxy;
    QString ProxyPassword;
    QString ProxyUsername;
    quint32 ProxyPort = 0;
    QString DestDIR;     // ends with the platform's folder separator once loaded; empty: not set
    quint32 HttpNum = 0; // parallel connections per book
    quint32 ReconnectNum = 0; // failed requests a book may have: retries per connection × HttpNum
    bool StartAtOnce = false;
    // A page answer larger than this is a failed request. Kept apart from the nine values above,
    // in section "download" of the same store, and never written back.
    qint64 MaxPageBytes = DefaultMaxPageBytes;

    // Between two requests of a catalogue mirror; kept apart from the nine values above.
    std::chrono::milliseconds MirrorPause{500};
    // Bounds that end a mirror's walk through a catalogue without end (a servlet that makes
    // its tree up as it is walked); far above any real library. Never written.
    int MirrorMaxDepth = DefaultMirrorMaxDepth;
    qint64 MirrorMaxCategories = DefaultMirrorMaxCategories;

    // A PEM file of certificate authorities trusted besides the system's (a library's own);
    // empty: the system's only. In section "tls" of the store, never written back.
    QString CaFile;

    // The rate limits and their schedule, in section "limits" of the store.
    LimitSettings Limits;
    // The limits in force, shared by every connection of the program and by every copy of these
    // settings, so a change reaches transfers under way; made and given Limits by
    // SettingsStore::load. None: no limit.
    std::shared_ptr<TransferLimits> LiveLimits;

    // Stored values the program will not use, by key ("section/Name"), each with a message that
    // names the setting and the text found. A refused value keeps its default above: whoever
    // needs it asks SettingsStore::requireUsable() first, so nothing is replaced silently.
    QMap<QString, QString> Refused;

    static constexpr qint64 DefaultMaxPageBytes = 64LL * 1024 * 1024;
    // Below this a page of a scanned book cannot arrive: the bound would fail every page.
    static constexpr qint64 LeastMaxPageBytes = 64LL * 1024;
    static constexpr int DefaultMirrorMaxDepth = 64;
    static constexpr qint64 DefaultMirrorMaxCategories = 200000;
};

// The keys of values that can be refused, as Settings::Refused holds them.
namespace settingkey {
inline const QString ProxyPort = QStringLiteral("proxy/ProxyPort");
inline const QString DestDIR = QStringLiteral("proxy/DestDIR");
inline const QString MaxPageBytes = QStringLiteral("download/MaxPageBytes");
inline const QString MirrorPause = QStringLiteral("mirror/Pause");
inline const QString MirrorMaxDepth = QStringLiteral("mirror/MaxDepth");
inline const QString MirrorMaxCategories = QStringLiteral("mirror/MaxCategories");
inline const QString CaFile = QStringLiteral("tls/CaFile");
inline const QString RateLimit = QStringLiteral("limits/RateLimit");
inline const QString AlternativeRateLimit = QStringLiteral("limits/AlternativeRateLimit");
inline const QString RequestsPerSecond = QStringLiteral("limits/RequestsPerSecond");
inline const QString Schedule = QStringLiteral("limits/Schedule");
} // namespace settingkey
