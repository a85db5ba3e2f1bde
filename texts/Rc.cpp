#include "texts/Rc.h"

#include "convert/TZQGBBIG5.h"
#include "platform/CodePage.h"

namespace {

// The texts are simplified Chinese: on every other code page they are delivered as their
// traditional BIG5 form through the program's own tables, as the catalogue texts are shown.
QByteArray inSystemCodePage(const QString& text) {
    const QByteArray gb = platform::fromUnicode(platform::SimplifiedChinese, text);
    if (platform::systemCodePage() == platform::SimplifiedChinese)
        return gb;
    static const TZQGBBIG5 converter;
    return converter.GB2BIG5(gb);
}

} // namespace

namespace Rc {

#define RC_TEXT(name, text)                                                                        \
    QByteArray name() {                                                                            \
        return inSystemCodePage(QStringLiteral(text));                                             \
    }
#include "texts/FailureTexts.inc"
#include "texts/RcTexts.inc"
#undef RC_TEXT

QString ui(const QByteArray& text) {
    return platform::toUnicode(text);
}

} // namespace Rc

namespace qvt {

QByteArray notListedMarker() {
    // Stored, not shown: the same GB2312 bytes on every code page, so a catalogue file moved
    // between systems keeps its books out of the download list.
    return QByteArrayLiteral("\xCE\xB4\xC1\xD0\xB1\xED");
}

} // namespace qvt
