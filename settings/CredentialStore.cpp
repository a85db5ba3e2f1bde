/*
 * Keeps secrets in a hash for the object's lifetime. With answers_ false, every call fails as a
 * store that does not answer would.
 */
#include "settings/CredentialStore.h"

MemoryCredentialStore::MemoryCredentialStore(bool answers)
    : answers_(answers) {}

std::optional<QString> MemoryCredentialStore::read(const QString& key) {
    if (!answers_)
        return std::nullopt;
    // A missing key yields an empty text held in a value, not none, as the interface requires.
    return entries_.value(key);
}

bool MemoryCredentialStore::write(const QString& key, const QString& secret) {
    if (!answers_)
        return false;
    entries_.insert(key, secret);
    return true;
}

bool MemoryCredentialStore::remove(const QString& key) {
    if (!answers_)
        return false;
    // Removing a key that is not there still reports success.
    entries_.remove(key);
    return true;
}
