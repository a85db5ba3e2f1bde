#pragma once

#include <QByteArray>
#include <QString>

// The whole content of a file, or "<missing>" when it cannot be read, so a comparison with
// expected bytes fails visibly.
QByteArray readAll(const QString& path);

// Writes content as the whole file; false when it could not be written completely.
bool writeFile(const QString& path, const QByteArray& content);
