#include "app/AutoColumnWidths.h"

#include <QEvent>
#include <QHeaderView>
#include <QScopedValueRollback>
#include <QTreeView>

#include <algorithm>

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
    QList<ColumnLimits> limits = limits_;
    // The header makes no column narrower than this (more with a larger font): a narrower share
    // would push the last columns out of view.
    const int narrowest = view_.header()->minimumSectionSize();
    for (int column = 0; column < limits.size(); ++column) {
        ColumnLimits& limit = limits[column];
        if (limit.maximum == 0)
            continue;
        limit.minimum = std::max(limit.minimum, narrowest);
        if (limit.least >= 0)
            limit.least = std::max(limit.least, narrowest);
        if (!limit.fitsContent)
            continue;
        // QTreeView declares its override protected; QAbstractItemView's is public.
        const int content =
            std::max(view_.header()->sectionSizeHint(column),
                     static_cast<const QAbstractItemView&>(view_).sizeHintForColumn(column));
        // As wide as what it shows, also where its maximum would cut it.
        limit.minimum = std::max(limit.minimum, content);
        limit.maximum = limit.minimum;
    }
    const QList<int> widths = fitColumnWidths(view_.viewport()->width(), limits);
    for (int column = 0; column < widths.size(); ++column) {
        if (limits[column].maximum == 0)
            continue;
        // A column that gave way comes back when there is room again.
        if (limits[column].givesWay > 0)
            view_.setColumnHidden(column, widths[column] == 0);
        if (widths[column] > 0)
            view_.setColumnWidth(column, widths[column]);
    }
}

bool AutoColumnWidths::eventFilter(QObject* watched, QEvent* event) {
    // The view itself is not asked: the viewport has events while the view is destroyed.
    if (event->type() == QEvent::Resize && watched == &viewport_)
        fit();
    // Another font makes the columns' content wider or narrower; the header learns it first.
    if (event->type() == QEvent::FontChange && watched == &viewport_)
        QMetaObject::invokeMethod(this, &AutoColumnWidths::fit, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}
