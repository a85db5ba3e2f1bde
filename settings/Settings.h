#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

// The live settings: read by the catalogue and the download engine at the moment of use.
struct Settings {
    bool EnableProxy = false;
    QString Proxy;
    QString ProxyPassword;
    QString ProxyUsername;
    quint32 ProxyPort = 0;
    QString DestDIR;          // ends with the platform's folder separator once loaded
    quint32 HttpNum = 0;      // parallel connections per book
    quint32 ReconnectNum = 0; // failed requests a book may have: retries per connection × HttpNum
    bool StartAtOnce = false;
    // A page answer larger than this is a failed request. Kept apart from the nine values above,
    // in section "download" of the same store, and never written back.
    qint64 MaxPageBytes = DefaultMaxPageBytes;

    // Between two requests of a catalogue mirror; kept apart from the nine values above.
    std::chrono::milliseconds MirrorPause{500};
    // Bounds that end a mirror's walk through a catalogue without end (a servlet that makes
    // its tree up as it is walked); far above any real library. Read only, never written.
    int MirrorMaxDepth = DefaultMirrorMaxDepth;
    qint64 MirrorMaxCategories = DefaultMirrorMaxCategories;

    static constexpr qint64 DefaultMaxPageBytes = 64LL * 1024 * 1024;
    static constexpr int DefaultMirrorMaxDepth = 64;
    static constexpr qint64 DefaultMirrorMaxCategories = 200000;
};
