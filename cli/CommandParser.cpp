/*
 * Wraps QCommandLineParser for one qvtdl command. The constructor registers -h and --help; parse
 * either prints the help or a usage error and returns the exit status to end with, or returns
 * nothing to go on. The readers of numbers and positional arguments work only after parse. Usage
 * errors go to standard error with a pointer to the command's help.
 */
#include "cli/CommandParser.h"

#include "cli/ConsoleStreams.h"
#include "cli/ExitStatus.h"

CommandParser::CommandParser(QString command, QString synopsis, QString description,
                             QString trailer)
    : command_(std::move(command))
    , synopsis_(std::move(synopsis))
    , trailer_(std::move(trailer))
    , help_({QStringLiteral("h"), QStringLiteral("help")},
            QStringLiteral("Show this help and exit.")) {
    parser_.setApplicationDescription(description);
    // With this mode "-help" is read as the option "help", not as the letters h, e, l and p.
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser_.addOption(help_);
}

QString CommandParser::name() const {
    return command_.isEmpty() ? QStringLiteral("qvtdl") : QStringLiteral("qvtdl ") + command_;
}

QString CommandParser::helpText() const {
    // Qt's own usage line names only the program; ours names the command as well.
    QString text = parser_.helpText();
    const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
    // Qt's usage line is replaced up to its line break, which stays; the added '\n' therefore
    // leaves a blank line after the new usage line.
    text.replace(0, firstLineEnd,
                 QStringLiteral("Usage: ") + name() + QLatin1Char(' ') + synopsis_ +
                     QLatin1Char('\n'));
    if (!trailer_.isEmpty())
        text += QLatin1Char('\n') + trailer_;
    return text;
}

std::optional<int> CommandParser::parse(const QStringList& arguments) {
    if (!parser_.parse(arguments))
        return usageError(parser_.errorText());
    if (parser_.isSet(help_)) {
        console::printInPlace(helpText());
        // Asking for help ends the command as completed.
        return ExitCompleted;
    }
    return std::nullopt;
}

NumberOption CommandParser::numberOption(const QString& name, quint32 minimum,
                                         quint32 maximum) const {
    // Absent: no value and still valid. Present but unreadable or out of bounds: invalid, so "0"
    // with a minimum of 1 gives no value and false.
    if (!parser_.isSet(name))
        return {};
    bool ok = false;
    // toUInt fails on signs, other text and values above 32 bits, which all end as invalid.
    const quint32 number = parser_.value(name).toUInt(&ok, 10);
    if (!ok || number < minimum || number > maximum)
        return {std::nullopt, false};
    return {number, true};
}

std::optional<int> CommandParser::noArgumentsBeyond(qsizetype allowed) const {
    const QStringList positional = parser_.positionalArguments();
    if (positional.size() > allowed)
        return usageError(QStringLiteral("unexpected argument '%1'").arg(positional.at(allowed)));
    return std::nullopt;
}

std::optional<int> CommandParser::categoryArgument(std::optional<qint32>& id) const {
    if (const auto status = noArgumentsBeyond(1))
        return status;
    const QStringList positional = parser_.positionalArguments();
    // Cleared first, so with no argument id stays empty and the caller takes its default.
    id.reset();
    if (!positional.isEmpty()) {
        bool ok = false;
        id = positional.first().toInt(&ok, 10);
        // Zero, negative numbers and anything that is not a decimal number are refused.
        if (!ok || *id <= 0)
            return usageError(QStringLiteral("'%1' is not a category ID").arg(positional.first()));
    }
    return std::nullopt;
}

int CommandParser::usageError(const QString& reason) const {
    QString text = reason;
    // A trailing period is dropped so the reason reads on into "(see ...)".
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    console::printError(command_, QStringLiteral("%1 (see '%2 --help')").arg(text, name()));
    return ExitUsage;
}
