#pragma once

#include <QSettings>

#include <memory>

// The per-user settings store: on Windows the registry key HKEY_CURRENT_USER\qvtdownload.ini,
// elsewhere the file qvtdownload.ini in the user's configuration folder. Each part of the
// program keeps its values in a section of its own.
std::unique_ptr<QSettings> openSettingsFile();
