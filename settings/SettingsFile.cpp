#include "settings/SettingsFile.h"

std::unique_ptr<QSettings> openSettingsFile() {
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\qvtdownload.ini"),
                                       QSettings::NativeFormat);
#else
    // An organisation without an application name gives <configuration folder>/qvtdownload.ini.
    auto file = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("qvtdownload"));
    // The settings are the user's own: no system-wide file fills in missing values.
    file->setFallbacksEnabled(false);
    return file;
#endif
}
