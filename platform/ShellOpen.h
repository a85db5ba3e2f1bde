#pragma once

#include <QString>

namespace platform {

// Opens an address or a file with the desktop's handler; the result is ignored.
void shellOpen(const QString& address);

} // namespace platform
