#pragma once

#include <QStyledItemDelegate>

// Draws a cell's text whole when it fits, otherwise the shorter form the model gives in
// `shortRole` (cut with an ellipsis only if even that does not fit); the whole text then shows
// where the pointer rests.
class ShortTextDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ShortTextDelegate)

public:
    ShortTextDelegate(int shortRole, QObject* parent = nullptr);

    // The text the cell shows in `option`'s rectangle; the style cuts it with an ellipsis
    // where even that does not fit.
    QString shownText(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    // Whether the whole text of the cell fits `option`'s rectangle.
    bool fits(const QStyleOptionViewItem& option, const QString& text) const;

    int shortRole_;
};
