#pragma once

#include <QHash>
#include <QString>

#include <optional>

// Where secrets such as the proxy password live instead of the settings file.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // std::nullopt when the store does not answer; a missing entry reads as an empty text.
    virtual std::optional<QString> read(const QString& key) = 0;
    // false when the store does not answer and the secret was not kept.
    virtual bool write(const QString& key, const QString& secret) = 0;
    virtual bool remove(const QString& key) = 0;
};

// Holds secrets for the life of the object. With answers = false it behaves like a machine
// without any credential store, which is what the program meets on a headless session.
class MemoryCredentialStore final : public CredentialStore {
public:
    explicit MemoryCredentialStore(bool answers = true);

    std::optional<QString> read(const QString& key) override;
    bool write(const QString& key, const QString& secret) override;
    bool remove(const QString& key) override;

    bool contains(const QString& key) const { return entries_.contains(key); }

private:
    bool answers_;
    QHash<QString, QString> entries_;
};
