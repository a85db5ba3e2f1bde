/*
 * Reads one line from standard input with terminal echo off for the read. NoEcho turns echo off
 * when constructed and restores the saved settings when destroyed, so echo comes back on every
 * return path of readSecretLine.
 */
#include "platform/SecretLine.h"

#include <cstdio>
#include <string>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace platform {

namespace {

// Turns the terminal's echo off for its lifetime.
class NoEcho final {
public:
    NoEcho() {
#ifdef Q_OS_UNIX
        // Only a terminal has settings to change. On a pipe or a file nothing is touched and
        // active_ stays false.
        if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            // TCSAFLUSH also drops any input typed before echo went off.
            active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
#endif
    }
    ~NoEcho() {
#ifdef Q_OS_UNIX
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
            // The Enter that ended the line was not echoed, so the line is ended here.
            std::fputc('\n', stderr);
        }
#endif
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
#ifdef Q_OS_UNIX
    termios saved_{};
#endif
    bool active_ = false;
};

} // namespace

std::optional<QString> readSecretLine() {
    const NoEcho noEcho;
    std::string line;
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n')
        line.push_back(char(c));
    // Returns none only when input ended before any character. "abc" with no line end is still
    // returned, and a bare line end gives an empty text.
    if (c == EOF && line.empty())
        return std::nullopt;
    // Drops the carriage return of a CRLF line end, so "abc\r\n" gives "abc".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
}

} // namespace platform
