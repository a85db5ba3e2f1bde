#pragma once

#include <QByteArray>
#include <QString>

// The web page's password as the settings file keeps it: never the password, only a salted,
// slow PBKDF2-HMAC-SHA256 of it, as "pbkdf2-sha256$ITERATIONS$SALT$KEY" (salt and key in
// Base64).
namespace passwordhash {

inline constexpr int Iterations = 100000;

// A fresh random salt each time.
QByteArray make(const QString& password, int iterations = Iterations);
// False for a wrong password and for a stored text that is no such hash.
bool matches(const QString& password, const QByteArray& stored);
// The stored text has the form make() writes.
bool wellFormed(const QByteArray& stored);

} // namespace passwordhash
