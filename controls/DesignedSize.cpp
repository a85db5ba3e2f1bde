#include "controls/DesignedSize.h"

#include <QDialog>
#include <QEvent>
#include <QLayout>

#include <algorithm>

DesignedSize::DesignedSize(QDialog& dialog, QSize designed, Border border)
    : QObject(&dialog)
    , dialog_(dialog)
    , designed_(designed)
    , border_(border) {
    dialog_.installEventFilter(this);
    apply();
}

void DesignedSize::apply() {
    QLayout* layout = dialog_.layout();
    if (!layout)
        return;
    QSize needed = layout->totalSizeHint().expandedTo(designed_);
    // Word-wrapped texts need more height when the width is fixed.
    if (layout->hasHeightForWidth())
        needed.setHeight(std::max(needed.height(), layout->totalHeightForWidth(needed.width())));
    if (border_ == Fixed) {
        dialog_.setFixedSize(needed);
        return;
    }
    dialog_.setMinimumSize(layout->totalMinimumSize().expandedTo(designed_));
    if (!dialog_.isVisible())
        dialog_.resize(needed);
}

bool DesignedSize::eventFilter(QObject* watched, QEvent* event) {
    // A font or a text that changed asks for a new layout.
    if (watched == &dialog_ && event->type() == QEvent::LayoutRequest)
        apply();
    return QObject::eventFilter(watched, event);
}
