/*
 * Forwards each call to a credential store made by a module that is loaded on first use. store()
 * loads the module once, resolves its maker function and keeps the store that function returns.
 * read, write and remove answer none or false when that store could not be made.
 */
#include "settings/KeychainCredentialStore.h"

#include <QCoreApplication>
#include <QLibrary>

namespace {

using MakeStore = CredentialStore* (*)(const QString& service, qint64 timeoutMs);

} // namespace

// An empty moduleFolder stands for the build-defined folder under the program's own folder.
KeychainCredentialStore::KeychainCredentialStore(QString service, std::chrono::milliseconds timeout,
                                                 QString moduleFolder)
    : service_(std::move(service))
    , timeout_(timeout)
    , moduleFolder_(moduleFolder.isEmpty() ? QCoreApplication::applicationDirPath() +
                                                 QStringLiteral("/" QVT_KEYCHAIN_MODULE_DIR)
                                           : std::move(moduleFolder)) {}

KeychainCredentialStore::~KeychainCredentialStore() = default;

CredentialStore* KeychainCredentialStore::store() {
    // exchange marks the load as tried before it is tried. A failed load is therefore not retried,
    // and later calls get null straight away.
    if (std::exchange(loaded_, true))
        return store_.get();
    // Never unloaded: the store it made stays valid for the life of the process.
    QLibrary module(moduleFolder_ + QStringLiteral("/qvtkeychain"));
    if (const auto make = reinterpret_cast<MakeStore>(module.resolve("qvtMakeKeychainStore")))
        store_.reset(make(service_, timeout_.count()));
    else
        qWarning("no credential store: %s", qPrintable(module.errorString()));
    return store_.get();
}

std::optional<QString> KeychainCredentialStore::read(const QString& key) {
    CredentialStore* const keychain = store();
    // None means the store did not answer, which a caller can tell apart from an empty secret.
    return keychain ? keychain->read(key) : std::nullopt;
}

bool KeychainCredentialStore::write(const QString& key, const QString& secret) {
    CredentialStore* const keychain = store();
    return keychain && keychain->write(key, secret);
}

bool KeychainCredentialStore::remove(const QString& key) {
    CredentialStore* const keychain = store();
    return keychain && keychain->remove(key);
}
