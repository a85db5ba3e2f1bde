#pragma once

#include <QTranslator>

// Texts of Qt's own dialogs that Qt's translations of this Qt version leave in English (the
// folder browser's "Folder"), in the program's script; every other text is left to them.
class QtTextGaps final : public QTranslator {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QtTextGaps)

public:
    QtTextGaps(unsigned codePage, QObject* parent = nullptr);

    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }

private:
    bool simplified_;
};
