#include "download/FirstPageAddress.h"

bool isFirstPageAddress(const QString& address) {
    return (address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
           address.endsWith(QLatin1String("T00001_00.QVT"), Qt::CaseInsensitive);
}
