#pragma once

#include <QLabel>

// A label that can centre itself horizontally in its parent. It centres only when AutoCenter
// is switched on and when a subclass changes its caption, never on later resizes.
class TZQCustomLabel : public QLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TZQCustomLabel)
    Q_PROPERTY(bool AutoCenter READ AutoCenter WRITE setAutoCenter)
    Q_PROPERTY(bool AutoSize READ AutoSize WRITE setAutoSize)

public:
    explicit TZQCustomLabel(QWidget* parent = nullptr);

    bool AutoCenter() const { return FAutoCenter; }
    void setAutoCenter(bool value);

    bool AutoSize() const { return FAutoSize; }
    void setAutoSize(bool value);

protected:
    // Sets the caption and, with AutoSize, takes its width.
    void applyCaption(const QString& caption);
    void centreInParent();

private:
    bool FAutoCenter = false;
    bool FAutoSize = true;
};
