#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Runs `program` in this process's place with `arguments` (the first one is what it sees as its
// own name), keeping the process's terminal, signals and exit status: on Unix the process
// becomes the program and this returns only when it could not be started; elsewhere the
// program runs as a child whose status is returned. -1 with why in `error` when it could not
// be started.
int handOver(const QString& program, const QStringList& arguments, QString& error);

} // namespace platform
