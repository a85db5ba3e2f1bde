#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class DisplayConversion;
class TZQGBBIG5;

// Catalogue texts (GB2312 bytes) to and from what the terminal shows and types, through the
// same display conversion as the window: BIG5 on a system whose code page is not 936.
class ConsoleText final {
public:
    ConsoleText();
    ~ConsoleText();
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;

    // The bytes the window would show, in the system code page; categories store them as the
    // ParentName of their children.
    QByteArray displayBytes(const QByteArray& catalogueText) const;
    QString shown(const QByteArray& catalogueText) const;

    // A typed text as catalogue bytes; nullopt when the system code page cannot hold one of
    // its characters, which would otherwise be searched as a '?'.
    std::optional<QByteArray> typed(const QString& text) const;

private:
    std::unique_ptr<TZQGBBIG5> converter_;
    std::unique_ptr<DisplayConversion> display_;
};
