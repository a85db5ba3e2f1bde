#pragma once

#include "settings/CredentialStore.h"

#include <chrono>

// The platform's credential store (Secret Service, Keychain, Credential Manager) through
// QtKeychain. Its jobs are asynchronous; each call waits for its job in a local event loop,
// at most `timeout`, so a store that never answers costs one short wait and no hang.
//
// Built into a module of its own that the program loads only when a secret is asked for
// (see KeychainCredentialStore): QtKeychain brings D-Bus and its libraries with it.
class QtKeychainStore final : public CredentialStore {
public:
    QtKeychainStore(QString service, std::chrono::milliseconds timeout);

    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& secret) override;
    bool remove(const QString& key) override;

private:
    QString service_;
    std::chrono::milliseconds timeout_;
    // Once the store has failed to answer, later calls do not wait for it again.
    bool silent_ = false;
};
