#pragma once

#include "app/ColumnWidths.h"

#include <QObject>

class QTreeView;

// Shares a list's width among its columns within their limits whenever the list is resized or
// its font changes, until the user sizes a column by hand; from then on the user's widths stay.
// A column whose maximum is 0 is hidden.
class AutoColumnWidths final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AutoColumnWidths)

public:
    // Owned by `view`.
    AutoColumnWidths(QTreeView& view, QList<ColumnLimits> limits);

    // Shares the width now, unless the columns were sized by hand.
    void fit();

    bool byHand() const { return byHand_; }
    void setByHand(bool byHand);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeView& view_;
    QWidget& viewport_;
    QList<ColumnLimits> limits_;
    bool byHand_ = false;
    bool fitting_ = false;
};
