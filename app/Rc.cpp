/*
 * Each RC_TEXT entry of the included list becomes a function that returns its text encoded in the
 * system code page, while ui turns such bytes back into a QString.
 */
#include "app/Rc.h"

#include "platform/CodePage.h"

namespace Rc {

#define RC_TEXT(name, text)                                                                        \
    QByteArray name() {                                                                            \
        return platform::fromUnicode(QStringLiteral(text));                                        \
    }
#include "app/RcTexts.inc"
#undef RC_TEXT

QString ui(const QByteArray& text) {
    return platform::toUnicode(text);
}

} // namespace Rc

namespace qvt {

// The marker is encoded in the same code page as the Rc texts, so it compares equal with catalogue
// bytes.
QByteArray notListedMarker() {
    return platform::fromUnicode(QStringLiteral("未列表"));
}

} // namespace qvt
