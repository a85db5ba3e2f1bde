#pragma once

#include <QObject>
#include <QSize>

class QDialog;

// Keeps a dialog built with layouts at least the size its form was designed with, and never
// smaller than its layout needs at the font and scale in force, so nothing overlaps. A fixed
// dialog takes exactly that size; a sizeable one starts at it and may grow.
class DesignedSize final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesignedSize)

public:
    enum Border { Fixed, Sizeable };

    // Owned by `dialog`; created once the dialog's layout is complete.
    DesignedSize(QDialog& dialog, QSize designed, Border border);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    QDialog& dialog_;
    QSize designed_;
    Border border_;
};
