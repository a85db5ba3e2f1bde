/*
 * Reads and writes the web section of the settings file, opening a fresh QSettings for each call.
 * Names are split again on commas and trimmed, and blank parts are dropped. PasswordHash is the
 * only value ever written.
 */
#include "web/WebSettings.h"

#include "platform/Error.h"
#include "settings/SettingsFile.h"

#include <QSettings>

namespace {

const QString PasswordHashKey = QStringLiteral("web/PasswordHash");
const QString NamesKey = QStringLiteral("web/Names");
const QString CertificateKey = QStringLiteral("web/Certificate");
const QString KeyKey = QStringLiteral("web/Key");

} // namespace

WebSettings WebSettings::load() {
    const std::unique_ptr<QSettings> file = openSettingsFile();
    WebSettings settings;
    // Kept as Latin-1 text; an absent key gives an empty hash.
    settings.passwordHash = file->value(PasswordHashKey).toString().toLatin1();
    // QSettings reads "a,b" as a list already; a single name comes as text.
    for (const QString& name : file->value(NamesKey).toStringList())
        for (const QString& part : name.split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (const QString trimmed = part.trimmed(); !trimmed.isEmpty())
                settings.names << trimmed;
    settings.certificate = file->value(CertificateKey).toString();
    settings.key = file->value(KeyKey).toString();
    return settings;
}

void WebSettings::savePasswordHash(const QByteArray& hash) {
    const std::unique_ptr<QSettings> file = openSettingsFile();
    file->setValue(PasswordHashKey, QString::fromLatin1(hash));
    // sync() writes at once, so status() reports the result of this write before the file object
    // goes away.
    file->sync();
    if (file->status() != QSettings::NoError)
        throw qvt::Error(
            QStringLiteral("the settings file %1 cannot be written").arg(file->fileName()));
}
