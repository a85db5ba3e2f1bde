#pragma once

#include "web/WebResponse.h"

#include <QByteArray>

#include <optional>

// The page's files, compiled into the program: a request names one of a fixed set by its exact
// path, and nothing of a request ever reaches the file system.
namespace webstatic {

// The file at `path` ("/" is the page, "/login" the sign-in page); nothing for any other path.
std::optional<WebResponse> file(const QByteArray& path);
// Paths a browser that is not signed in may load: the sign-in page and what it needs.
bool isPublic(const QByteArray& path);

} // namespace webstatic
