#pragma once

#include "catalogue/CatalogueTable.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

// A parsed selection expression: comparisons "Field = value" or "Field <> value" joined by
// "and". A value is a quoted text ('it''s' holds one quote) or a bare integer.
class FilterExpression final {
public:
    struct Comparison {
        CatalogueField field;
        bool equal = true;   // = rather than <>
        bool prefix = false; // quoted value ending in * compared with =
        qint32 number = 0;   // integer fields
        QByteArray text;     // text fields (without the trailing * of a prefix)
    };

    FilterExpression() = default;
    // The comparisons joined by "and", as parse() would make them of their text.
    explicit FilterExpression(std::vector<Comparison> comparisons);

    // Throws qvt::Error describing the fault and where it is.
    static FilterExpression parse(QByteArrayView expression);

    const std::vector<Comparison>& comparisons() const { return comparisons_; }
    // The ID an "ID = n" comparison pins the selection to, if there is one.
    std::optional<qint32> pinnedId() const;
    // The parent a "ParentID = n" comparison pins the selection to: the children of a category.
    std::optional<qint32> childrenOf() const;

private:
    std::vector<Comparison> comparisons_;
};

// Decimal integer as the table reads it: optional blanks, optional sign, digits, 32 bits.
std::optional<qint32> parseCatalogueInteger(QByteArrayView text);
