/*
 * The code page given at construction decides whether texts go through the borrowed converter or
 * pass through unchanged, in both directions.
 */
#include "convert/DisplayConversion.h"

#include "convert/TZQGBBIG5.h"
#include "platform/CodePage.h"

DisplayConversion::DisplayConversion(const TZQGBBIG5& converter, unsigned codePage)
    : FConverter(converter)
    , FCodePage(codePage) {}

bool DisplayConversion::converts() const {
    // Every other code page converts, 950 and Western ones alike.
    return FCodePage != platform::SimplifiedChinese;
}

QByteArray DisplayConversion::toDisplayText(const QByteArray& catalogueText) const {
    // Both directions rely on converts(), so a code page that converts one way always converts the
    // other.
    return converts() ? FConverter.GB2BIG5(catalogueText) : catalogueText;
}

QByteArray DisplayConversion::toCatalogueText(const QByteArray& typed) const {
    return converts() ? FConverter.BIG52GB(typed) : typed;
}
