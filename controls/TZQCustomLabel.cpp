/*
 * Base of the custom labels. It keeps the AutoCenter and AutoSize switches, and subclasses call
 * applyCaption and then centreInParent after each caption change.
 */
#include "controls/TZQCustomLabel.h"

TZQCustomLabel::TZQCustomLabel(QWidget* parent)
    : QLabel(parent) {
    setAutoFillBackground(false);
}

void TZQCustomLabel::setAutoCenter(bool value) {
    FAutoCenter = value;
    if (value)
        centreInParent();
}

void TZQCustomLabel::setAutoSize(bool value) {
    FAutoSize = value;
    if (value)
        adjustSize();
}

void TZQCustomLabel::applyCaption(const QString& caption) {
    setText(caption);
    if (FAutoSize)
        adjustSize();
}

void TZQCustomLabel::centreInParent() {
    const QWidget* owner = parentWidget();
    if (!owner)
        return;
    // The parent's whole width, frame included when it is a window.
    const int ownerWidth = owner->isWindow() ? owner->frameGeometry().width() : owner->width();
    // A 141-pixel label in a 241-pixel parent starts at 50, and one wider than its parent starts
    // at 0; the label keeps its top either way.
    const int left = ownerWidth > width() ? (ownerWidth - width()) / 2 : 0;
    move(left, y());
}
