/*
 * Swaps a cell's text for the model's shorter form only when the full text would not fit the
 * cell's width, and then offers the full text as a tooltip. Painting and shownText both go through
 * the overridden initStyleOption. helpEvent uses the base version instead, so that it measures and
 * shows the whole text.
 */
#include "app/ShortTextDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

ShortTextDelegate::ShortTextDelegate(int shortRole, QObject* parent)
    : QStyledItemDelegate(parent)
    , shortRole_(shortRole) {}

bool ShortTextDelegate::fits(const QStyleOptionViewItem& option, const QString& text) const {
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    // The text's room inside the cell, as the style lays it out.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
    return option.fontMetrics.horizontalAdvance(text) <= option.rect.width() - 2 * margin;
}

QString ShortTextDelegate::shownText(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    QStyleOptionViewItem shown = option;
    initStyleOption(&shown, index);
    // The text after any swap; the style may still elide it when painting.
    return shown.text;
}

void ShortTextDelegate::initStyleOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // A text that fits is kept whole, even when a shorter form exists.
    if (fits(*option, option->text))
        return;
    // An empty or missing shorter form keeps the whole text, which the style then cuts with an
    // ellipsis.
    const QString shorter = index.data(shortRole_).toString();
    if (!shorter.isEmpty())
        option->text = shorter;
}

bool ShortTextDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip && index.isValid()) {
        QStyleOptionViewItem whole = option;
        // The base initStyleOption keeps the whole text; the overridden one would already have
        // swapped it for the shorter form.
        QStyledItemDelegate::initStyleOption(&whole, index);
        // A whole text that fits needs no tooltip of its own, and neither does an empty one.
        if (!whole.text.isEmpty() && !fits(whole, whole.text)) {
            QToolTip::showText(event->globalPos(), whole.text, view);
            return true;
        }
    }
    // Other events, and texts that fit, get the default handling, which shows the model's own
    // tooltip if it has one.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
