/*
 * Sets the caption through the base class, then centres the label again when AutoCenter is on.
 */
#include "controls/TZQLabel.h"

TZQLabel::TZQLabel(QWidget* parent)
    : TZQCustomLabel(parent) {}

void TZQLabel::SetZQCaption(const QString& value) {
    applyCaption(value);
    if (AutoCenter())
        centreInParent();
}
