#pragma once

#include <QStyledItemDelegate>

// Draws a cell as a progress bar with its text inside, filled to the value of `percentRole`
// (0 to 100); a cell without that value is drawn as any other.
class ProgressBarDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProgressBarDelegate)

public:
    ProgressBarDelegate(int percentRole, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    int percentRole_;
};
