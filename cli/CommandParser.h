#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <optional>

// An option that takes a number: no value when it was not given; not valid when its text is no
// number within the bounds.
struct NumberOption {
    std::optional<quint32> value;
    bool valid = true;
};

// The options of one command of qvtdl, with help in the style of common Unix tools: a usage
// line, a description, the options and the exit statuses.
class CommandParser final {
public:
    // command: "get", or empty for the program itself; synopsis follows "Usage: qvtdl command".
    CommandParser(QString command, QString synopsis, QString description, QString trailer);

    QCommandLineParser& parser() { return parser_; }
    void addOption(const QCommandLineOption& option) { parser_.addOption(option); }

    // Parses the command's arguments (the first is the command's own name). nullopt: go on;
    // otherwise the exit status to end with, after the help or the usage error is printed.
    std::optional<int> parse(const QStringList& arguments);

    // After parse(): the decimal number of option `name`, from minimum to maximum.
    NumberOption numberOption(const QString& name, quint32 minimum, quint32 maximum) const;

    // After parse(): a usage error naming the first argument beyond the `allowed` ones. nullopt:
    // go on; otherwise the exit status to end with, after the usage error is printed.
    std::optional<int> noArgumentsBeyond(qsizetype allowed = 0) const;

    // After parse(): the command's one optional argument, a category ID, into id. nullopt: go
    // on; otherwise the exit status to end with, after the usage error is printed.
    std::optional<int> categoryArgument(std::optional<qint32>& id) const;

    // Prints "qvtdl command: reason (see ...)" on standard error and returns the usage status.
    int usageError(const QString& reason) const;

    QString helpText() const;

private:
    QString name() const;

    QString command_;
    QString synopsis_;
    QString trailer_;
    QCommandLineParser parser_;
    QCommandLineOption help_;
};
