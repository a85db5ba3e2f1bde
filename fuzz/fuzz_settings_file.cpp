// Any bytes as the user's settings file, loaded through SettingsStore.
#include "platform/Error.h"
#include "settings/CredentialStore.h"
#include "settings/SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The location is taken once, after XDG_CONFIG_HOME points at a temporary folder, so the store
// reports its settings file under that folder.
QString settingsPath() {
    static const QString path = [] {
        const QString home = QDir::tempPath() + QStringLiteral("/qvt-fuzz-settings");
        QDir().mkpath(home);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
        MemoryCredentialStore credentials;
        return SettingsStore(credentials).location();
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Static, so the stamps run 1,000,000,001, 1,000,000,002 and so on: each input gets a
    // different modification time.
    static qint64 stamp = 0;
    const QString path = settingsPath();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        // The whole input is written, zero bytes included, replacing the previous file.
        file.write(reinterpret_cast<const char*>(data), qint64(size));
        // A new time for every input, so the settings reader never answers from its cache.
        file.setFileTime(QDateTime::fromSecsSinceEpoch(1'000'000'000 + ++stamp),
                         QFileDevice::FileModificationTime);
    }
    // A fresh store per input, so nothing the previous load held carries over.
    MemoryCredentialStore credentials;
    SettingsStore store(credentials);
    Settings settings;
    try {
        // A load may refuse the file with qvt::Error; a load that returns must leave HttpNum
        // between 1 and 40 whatever the file said.
        store.load(settings);
        if (settings.HttpNum < 1 || settings.HttpNum > 40)
            __builtin_trap();
    } catch (const qvt::Error&) {
    }
    return 0;
}
