#pragma once

#include "settings/CredentialStore.h"

#include <chrono>
#include <memory>

// The platform's credential store (Secret Service, Keychain, Credential Manager). Its code and
// the libraries it needs (D-Bus among them) are loaded at the first call, from the module in
// moduleFolder (by default the one installed with the program, as built beside it), so a run
// that never needs a secret never loads them. Without the module it behaves as a store that
// does not answer. Each call waits for the store at most `timeout`, so a store that never
// answers costs one short wait and no hang.
class KeychainCredentialStore final : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service = QStringLiteral("qvtdownload"),
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                     QString moduleFolder = {});
    ~KeychainCredentialStore() override;

    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& secret) override;
    bool remove(const QString& key) override;

private:
    CredentialStore* store();

    QString service_;
    std::chrono::milliseconds timeout_;
    QString moduleFolder_;
    bool loaded_ = false;
    std::unique_ptr<CredentialStore> store_; // none when the module cannot be loaded
};
