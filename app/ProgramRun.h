#pragma once

#include <QString>

class SettingsStore;

// Shows the program's windows until the main window closes. Returns the program's exit status:
// 1 when it refused to start (another program writes the catalogue, a file cannot be read),
// after the standard error display said why, so that whoever started it learns it too.
int runProgram(SettingsStore& settingsStore,
               const QString& catalogueFile = QStringLiteral("qvtinfo.cds"));
