#pragma once

#include <QByteArray>

class TZQGBBIG5;

// Catalogue texts are GB2312; a system whose code page is not 936 shows them as BIG5, and what
// its user types is BIG5 that has to become GB2312 before it is compared with the catalogue.
class DisplayConversion final {
public:
    // The converter is borrowed and must outlive this object.
    DisplayConversion(const TZQGBBIG5& converter, unsigned codePage);

    QByteArray toDisplayText(const QByteArray& catalogueText) const;
    QByteArray toCatalogueText(const QByteArray& typed) const;

    unsigned codePage() const { return FCodePage; }

private:
    bool converts() const;

    const TZQGBBIG5& FConverter;
    unsigned FCodePage;
};
