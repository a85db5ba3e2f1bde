/*
 * Converts catalogue bytes for display and typed text back into catalogue bytes. One GB/BIG5
 * converter is owned here, and the display conversion for the system code page borrows it.
 * converter_ is built first and destroyed last, so it outlives display_.
 */
#include "cli/ConsoleText.h"

#include "convert/DisplayConversion.h"
#include "convert/TZQGBBIG5.h"
#include "platform/CodePage.h"

ConsoleText::ConsoleText()
    : converter_(std::make_unique<TZQGBBIG5>())
    , display_(std::make_unique<DisplayConversion>(*converter_, platform::systemCodePage())) {}

ConsoleText::~ConsoleText() = default;

QByteArray ConsoleText::displayBytes(const QByteArray& catalogueText) const {
    return display_->toDisplayText(catalogueText);
}

QString ConsoleText::shown(const QByteArray& catalogueText) const {
    return platform::toUnicode(displayBytes(catalogueText));
}

std::optional<QByteArray> ConsoleText::typed(const QString& text) const {
    const QByteArray bytes = platform::fromUnicode(text);
    // Encoding, then decoding, must give back the same text; any change means a character the code
    // page cannot hold.
    if (platform::toUnicode(bytes) != text)
        return std::nullopt;
    return display_->toCatalogueText(bytes);
}
