#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Starts a program by bare name, looked up in the program's own folder, then the current
// folder, then the search path. False when no such program was found or it could not start.
bool startProgram(const QString& name, const QStringList& arguments = {});

} // namespace platform
