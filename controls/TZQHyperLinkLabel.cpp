/*
 * Shows an address as its caption and passes it to platform::shellOpen on a left click; the
 * constructor styles the label and sets a default address through SetURL.
 */
#include "controls/TZQHyperLinkLabel.h"

#include "platform/ShellOpen.h"

#include <QMouseEvent>

namespace {
const QString HomePage = QStringLiteral("https://qvtdownload.example.org/");
}

TZQHyperLinkLabel::TZQHyperLinkLabel(QWidget* parent)
    : TZQCustomLabel(parent) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Qt::blue);
    setPalette(colours);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    // Plain text: an address must never be taken for markup.
    setTextFormat(Qt::PlainText);
    SetURL(HomePage);
    setCursor(Qt::PointingHandCursor);
}

void TZQHyperLinkLabel::SetURL(const QString& value) {
    FURL = value;
    applyCaption(value);
}

void TZQHyperLinkLabel::LabelOnClick() {
    platform::shellOpen(FURL);
}

void TZQHyperLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    TZQCustomLabel::mouseReleaseEvent(event);
    // The base handler runs first, and the address opens only on a left-button release inside the
    // label, so a press dragged off it does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        LabelOnClick();
}
