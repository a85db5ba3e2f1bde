/*
 * Returns a new font whose family list Qt tries in order, sized in pixels.
 */
#include "controls/FormFont.h"

#include <QStringList>

QFont formFont() {
    QFont font;
    font.setFamilies(
        {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(12);
    return font;
}
