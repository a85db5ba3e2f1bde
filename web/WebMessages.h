#pragma once

#include "platform/MessageBox.h"

#include <QJsonArray>
#include <QObject>
#include <QString>

// The program's message boxes on the web page: a box raised while a request is handled goes
// back with its answer, any other (the list's "all done" after a book) to every open page as
// an event. A question is answered OK only by a request that says the user confirmed it.
class WebMessages final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebMessages)

public:
    // Installs itself as the program's message handler until destroyed.
    explicit WebMessages(QObject* parent = nullptr);
    ~WebMessages() override;

    // Collects the boxes of one request until finish().
    void begin();
    QJsonArray finish();

    static QString kindName(platform::MessageKind kind);

signals:
    // A box outside any request.
    void shown(const QString& kind, const QString& text);

private:
    platform::MessageAnswer show(platform::MessageKind kind, const QString& text,
                                 platform::MessageButtons buttons);

    platform::MessageHandler previous_;
    int depth_ = 0;
    QJsonArray collected_;
};
