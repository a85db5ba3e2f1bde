/*
 * Paints a cell as a style-drawn progress bar whenever the model supplies a percent value for it,
 * and otherwise paints the cell as usual. The bar is drawn over the cell's normal background and
 * selection, and it carries the cell's display text centred inside it.
 */
#include "app/ProgressBarDelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>

ProgressBarDelegate::ProgressBarDelegate(int percentRole, QObject* parent)
    : QStyledItemDelegate(parent)
    , percentRole_(percentRole) {}

void ProgressBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const QVariant percent = index.data(percentRole_);
    // An invalid value, as the download list gives for a book whose page count is unknown, leaves
    // the cell painted as plain text.
    if (!percent.isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The option is filled from the model first, so the background and selection state match an
    // ordinary cell of the same row.
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    QStyle* style = cell.widget ? cell.widget->style() : QApplication::style();
    // The row's background and selection, without the text: the bar carries it.
    cell.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);

    QStyleOptionProgressBar bar;
    // Inset by 2 pixels on each side, so the row's background and selection stay visible around
    // the bar.
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.state = (option.state & QStyle::State_Enabled) | QStyle::State_Horizontal;
    bar.direction = option.direction;
    bar.fontMetrics = option.fontMetrics;
    bar.palette = option.palette;
    bar.minimum = 0;
    bar.maximum = 100;
    // Clamped so that out-of-range values still draw: 130 draws as a full bar and -5 as an empty
    // one.
    bar.progress = std::clamp(percent.toInt(), 0, 100);
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    // The font is set only for the bar's text, and it is restored along with the rest of the
    // painter state.
    painter->save();
    painter->setFont(option.font);
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, cell.widget);
    painter->restore();
}
