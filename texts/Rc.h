#pragma once

#include <QByteArray>
#include <QString>

// The message texts, and in FailureTexts.inc the reasons a request, a page or a book failed
// (shown as Rc::ui(Rc::FailName()).arg(...)). Each is held code-page neutral and delivered, at
// every use, as bytes in the system code page; Rc::Name() yields a new string owned by the caller.
namespace Rc {

#define RC_TEXT(name, text) QByteArray name();
#include "texts/FailureTexts.inc"
#include "texts/RcTexts.inc"
#undef RC_TEXT

// The same text, ready for a widget or a message box.
QString ui(const QByteArray& text);

} // namespace Rc

namespace qvt {

// Marks a book record that is not in the download list: "未列表" in GB2312 on every code page.
// Not a message text: it is stored.
QByteArray notListedMarker();

} // namespace qvt
