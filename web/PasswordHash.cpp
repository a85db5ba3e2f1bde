/*
 * Stores and checks passwords as text of four '$'-separated parts: the scheme name, the iteration
 * count, and the Base64 salt and PBKDF2-HMAC-SHA256 key. make() draws a fresh 16-byte salt from
 * the system generator and derives a 32-byte key. matches() parses the stored text, derives again
 * with the stored salt and count, and compares the keys. wellFormed() runs only the parser, so a
 * text it accepts is one matches() can check.
 */
#include "web/PasswordHash.h"

#include <QCryptographicHash>
#include <QList>
#include <QPasswordDigestor>
#include <QRandomGenerator>

#include <optional>

namespace passwordhash {

namespace {

constexpr QByteArrayView Scheme = "pbkdf2-sha256";
constexpr int SaltBytes = 16;
constexpr int KeyBytes = 32;
// A stored count beyond this would hold every login for minutes: a damaged file, not a choice.
constexpr int MostIterations = 10000000;

struct Parsed {
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

// Surrounding whitespace is trimmed before splitting. Salts of 8 bytes or more are accepted, not
// only the 16 that make() writes, while the key must be exactly KeyBytes long. Both parts must be
// strict Base64, so one stray character rejects the text.
std::optional<Parsed> parse(const QByteArray& stored) {
    const QList<QByteArray> parts = stored.trimmed().split('$');
    if (parts.size() != 4 || parts[0] != Scheme)
        return std::nullopt;
    Parsed parsed;
    bool ok = false;
    parsed.iterations = parts[1].toInt(&ok);
    // A count of "0", "-5", "abc" or 20000000 all make the text malformed.
    if (!ok || parsed.iterations < 1 || parsed.iterations > MostIterations)
        return std::nullopt;
    const auto decode = [](const QByteArray& text) {
        return QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    };
    const auto salt = decode(parts[2]);
    const auto key = decode(parts[3]);
    if (!salt || !key || salt.decoded.size() < 8 || key.decoded.size() != KeyBytes)
        return std::nullopt;
    parsed.salt = salt.decoded;
    parsed.key = key.decoded;
    return parsed;
}

// The password enters as UTF-8 bytes, so the same text gives the same key whatever form the
// QString arrived in.
QByteArray derive(const QString& password, const QByteArray& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, KeyBytes);
}

// The time taken does not tell how many leading bytes matched.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    // Differences are OR-ed into one byte over every position, so the loop never stops early at
    // the first mismatch.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

QByteArray make(const QString& password, int iterations) {
    QByteArray salt(SaltBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    return Scheme.toByteArray() + '$' + QByteArray::number(iterations) + '$' + salt.toBase64() +
           '$' + derive(password, salt, iterations).toBase64();
}

bool matches(const QString& password, const QByteArray& stored) {
    const std::optional<Parsed> parsed = parse(stored);
    // A stored text that fails to parse short-circuits to false before any key is derived, so no
    // password, empty or not, matches it.
    return parsed && sameBytes(derive(password, parsed->salt, parsed->iterations), parsed->key);
}

bool wellFormed(const QByteArray& stored) {
    return parse(stored).has_value();
}

} // namespace passwordhash
