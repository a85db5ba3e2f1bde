#pragma once

#include <QString>

// The proxy password on the first line of `path`, a file only its owner may read
// (platform::readPrivateFile). Throws qvt::Error naming the file when the file is refused or its
// first line is empty: a proxy that asks for a password never gets an empty one by mistake.
QString readProxyPasswordFile(const QString& path);
