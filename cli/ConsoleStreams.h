#pragma once

#include <QString>

// Standard output and standard error in the terminal's encoding.
namespace console {

void printLine(const QString& line);
// Writes without a line end and flushes, for a progress line redrawn in place.
void printInPlace(const QString& text);
// One line on standard error: "qvtdl: " followed by the text with its line breaks joined.
void printError(const QString& text);
// The same for one command: "qvtdl get: " followed by the text.
void printError(const QString& command, const QString& text);

bool standardOutputIsTerminal();

// Line breaks become "; ", so every report stays one line.
QString oneLine(const QString& text);

} // namespace console
