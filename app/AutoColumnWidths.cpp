#include "app/AutoColumnWidths.h"

#include <QEvent>
#include <QHeaderView>
#include <QScopedValueRollback>
#include <QTreeView>

AutoColumnWidths::AutoColumnWidths(QTreeView& view, QList<ColumnLimits> limits)
    : QObject(&view)
    , view_(view)
    , viewport_(*view.viewport())
    , limits_(std::move(limits)) {
    viewport_.installEventFilter(this);
    connect(view_.header(), &QHeaderView::sectionResized, this, [this] {
        if (!fitting_)
            byHand_ = true;
    });
}

void AutoColumnWidths::setByHand(bool byHand) {
    byHand_ = byHand;
    fit();
}

void AutoColumnWidths::fit() {
    const QScopedValueRollback fitting(fitting_, true);
    for (int column = 0; column < limits_.size(); ++column)
        if (limits_[column].maximum == 0)
            view_.setColumnHidden(column, true);
    if (byHand_)
        return;
    const QList<int> widths = shareColumnWidths(view_.viewport()->width(), limits_);
    for (int column = 0; column < widths.size(); ++column)
        view_.setColumnWidth(column, widths[column]);
}

bool AutoColumnWidths::eventFilter(QObject* watched, QEvent* event) {
    // The view itself is not asked: the viewport has events while the view is destroyed.
    if (event->type() == QEvent::Resize && watched == &viewport_)
        fit();
    return QObject::eventFilter(watched, event);
}
