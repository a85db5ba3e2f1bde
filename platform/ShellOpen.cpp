/*
 * Hands an address or file to the desktop. A name that exists on disk becomes a file URL of its
 * absolute path; anything else is parsed as a URL as written.
 */
#include "platform/ShellOpen.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace platform {

void shellOpen(const QString& address) {
    const QUrl url = QFileInfo::exists(address)
                         ? QUrl::fromLocalFile(QFileInfo(address).absoluteFilePath())
                         : QUrl(address);
    QDesktopServices::openUrl(url);
}

} // namespace platform
