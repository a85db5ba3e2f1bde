#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Starts a program by bare name, looked up in the program's own folder, then the current
// folder, then the search path. Failures are silent: the caller does not report them.
void startProgram(const QString& name, const QStringList& arguments = {});

} // namespace platform
