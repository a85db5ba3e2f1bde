#pragma once

#include <QString>

// The name under which the desktop knows the program: its desktop entry, icon and metadata.
inline const QString DesktopId = QStringLiteral("org.example.qvtdownload");

// Names the program to the desktop and gives it its picture, Qt's own texts in the program's
// language and message boxes as windows. Called once the application object exists, before the
// first window is created.
void setUpProgram();
