#pragma once

#include "controls/TZQCustomLabel.h"

// A blue underlined label that opens its address with the desktop's handler when clicked.
class TZQHyperLinkLabel final : public TZQCustomLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TZQHyperLinkLabel)
    Q_PROPERTY(QString URL READ URL WRITE setURL)

public:
    explicit TZQHyperLinkLabel(QWidget* parent = nullptr);

    // The address alone; the caption keeps what it shows.
    QString URL() const { return FURL; }
    void setURL(const QString& value) { FURL = value; }
    // The address and the caption together, so the label shows what it opens.
    void SetURL(const QString& value);

    void LabelOnClick();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString FURL;
};
