#pragma once

#include <QString>

#include <optional>

namespace platform {

// One line of standard input, without its line end; on a terminal the typed characters are not
// shown. None at the end of the input.
std::optional<QString> readSecretLine();

} // namespace platform
