#pragma once

#include "controls/TZQCustomLabel.h"

// A plain label that stays centred when its caption changes.
class TZQLabel final : public TZQCustomLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TZQLabel)
    Q_PROPERTY(QString Caption READ Caption WRITE SetZQCaption)

public:
    explicit TZQLabel(QWidget* parent = nullptr);

    QString Caption() const { return text(); }
    void SetZQCaption(const QString& value);
};
