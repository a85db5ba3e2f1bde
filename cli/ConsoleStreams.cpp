/*
 * Writes text to standard output and standard error in the local 8-bit encoding. Each write is
 * flushed, so a bar redrawn in place and the error lines between redraws appear at once and in the
 * order written.
 */
#include "cli/ConsoleStreams.h"

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace console {

namespace {

void write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

} // namespace

void printLine(const QString& line) {
    write(stdout, line + QLatin1Char('\n'));
    std::fflush(stdout);
}

void printInPlace(const QString& text) {
    write(stdout, text);
    std::fflush(stdout);
}

void printError(const QString& text) {
    printError(QString(), text);
}

void printError(const QString& command, const QString& text) {
    const QString program =
        command.isEmpty() ? QStringLiteral("qvtdl") : QStringLiteral("qvtdl ") + command;
    write(stderr, program + QStringLiteral(": ") + oneLine(text) + QLatin1Char('\n'));
    std::fflush(stderr);
}

bool standardOutputIsTerminal() {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(fileno(stdout)) != 0;
#endif
}

QString oneLine(const QString& text) {
    // Trimming first keeps a trailing line end from adding "; ". CRLF is replaced before a lone LF
    // or CR, so "a\r\nb" gives "a; b" and not "a; ; b".
    QString line = text.trimmed();
    line.replace(QStringLiteral("\r\n"), QStringLiteral("; "));
    line.replace(QLatin1Char('\n'), QStringLiteral("; "));
    line.replace(QLatin1Char('\r'), QStringLiteral("; "));
    return line;
}

} // namespace console
