/*
 * Turns a selection expression in the system code page into a list of comparisons, which
 * FilterExpression holds and searches for a comparison that pins an ID or a parent. Parser walks
 * the bytes with one position, reading a field name, an operator and a value for each comparison,
 * with "and" between them. Every fault throws qvt::Error through fail(), which reports where the
 * parser stands. parseCatalogueInteger reads the integers of the ID and ParentID comparisons,
 * quoted or bare, and is also declared for use outside the parser.
 */
#include "catalogue/FilterExpression.h"

#include "catalogue/TextMatch.h"
#include "platform/CodePage.h"
#include "platform/Error.h"

#include <limits>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '_';
}

bool isIntegerField(CatalogueField field) {
    return field == CatalogueField::ID || field == CatalogueField::ParentID;
}

class Parser {
public:
    explicit Parser(QByteArrayView text)
        : text_(text) {}

    // Empty or blank text gives no comparisons. After each comparison, anything but the end must
    // be the word "and", in any case. A non-name byte there reads as an empty word and fails the
    // same way. An "and" at the very end fails in comparison() with "field name expected".
    std::vector<FilterExpression::Comparison> run() {
        std::vector<FilterExpression::Comparison> result;
        skipBlanks();
        if (atEnd())
            return result;
        for (;;) {
            result.push_back(comparison());
            skipBlanks();
            if (atEnd())
                return result;
            const QByteArrayView word = name();
            if (word.compare("and", Qt::CaseInsensitive) != 0)
                fail(QStringLiteral("\"and\" expected"));
            skipBlanks();
        }
    }

private:
    // FieldByName matches names without regard to case. A bare integer given to a text field keeps
    // its digits in text as well as in number.
    FilterExpression::Comparison comparison() {
        FilterExpression::Comparison c;
        const qsizetype fieldAt = pos_;
        const QByteArrayView fieldName = name();
        if (fieldName.isEmpty())
            fail(QStringLiteral("field name expected"));
        const auto field = CatalogueTable::FieldByName(fieldName);
        if (!field) {
            // Goes back to the start of the name so that the reported position points at it, not
            // past it.
            pos_ = fieldAt;
            fail(QStringLiteral("unknown field \"%1\"").arg(QString::fromLatin1(fieldName)));
        }
        c.field = *field;
        skipBlanks();
        if (peek('=')) {
            ++pos_;
        } else if (peek('<') && pos_ + 1 < text_.size() && text_[pos_ + 1] == '>') {
            pos_ += 2;
            c.equal = false;
        } else {
            fail(QStringLiteral("= or <> expected"));
        }
        skipBlanks();
        const qsizetype valueAt = pos_;
        if (peek('\'')) {
            QByteArray value = quoted();
            if (isIntegerField(c.field)) {
                // Quoted integers go through the same reading, so ' +7' gives 7, while '7 ' fails
                // because trailing blanks are not skipped.
                const auto number = parseCatalogueInteger(value);
                if (!number) {
                    pos_ = valueAt;
                    fail(QStringLiteral("'%1' is not a valid integer value")
                             .arg(platform::toUnicode(value)));
                }
                c.number = *number;
            } else {
                // This applies only with =: under <>, a trailing * stays part of the text. For
                // example, ItemName='ab*' gives the text "ab" with prefix set.
                if (c.equal && value.endsWith('*')) {
                    value.chop(1);
                    c.prefix = true;
                }
                c.text = value;
            }
        } else if (peek('-') || (pos_ < text_.size() && isDigit(text_[pos_]))) {
            // A bare integer is '-' or a digit, then digits. A bare '+' is refused, though a
            // quoted value may carry one.
            const qsizetype start = pos_;
            ++pos_;
            while (pos_ < text_.size() && isDigit(text_[pos_]))
                ++pos_;
            const QByteArrayView digits = text_.sliced(start, pos_ - start);
            if (digits == "-") {
                pos_ = valueAt;
                fail(QStringLiteral("integer expected"));
            }
            const auto number = parseCatalogueInteger(digits);
            if (!number) {
                pos_ = valueAt;
                fail(QStringLiteral("integer value out of range"));
            }
            // Refuses "ID=5and" or "ID=12x", where the integer runs straight into a name.
            if (pos_ < text_.size() && isNameChar(text_[pos_]))
                fail(QStringLiteral("blank expected after the integer"));
            c.number = *number;
            c.text = digits.toByteArray();
        } else {
            fail(QStringLiteral("quoted text or integer expected"));
        }
        return c;
    }

    // Called with pos_ on the opening quote, and returns with pos_ past the closing one. An
    // unterminated text is reported at its opening quote.
    QByteArray quoted() {
        const qsizetype openedAt = pos_;
        ++pos_;
        QByteArray value;
        for (;;) {
            if (atEnd()) {
                pos_ = openedAt;
                fail(QStringLiteral("unterminated quoted text"));
            }
            const char ch = text_[pos_];
            if (ch == '\'') {
                if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                    value += '\'';
                    pos_ += 2;
                    continue;
                }
                ++pos_;
                return value;
            }
            // A lead byte takes its trail byte with it, so a trail byte equal to a quote cannot
            // end the text.
            if (textmatch::isLeadByte(ch) && pos_ + 1 < text_.size()) {
                value += text_.sliced(pos_, 2);
                pos_ += 2;
            } else {
                value += ch;
                ++pos_;
            }
        }
    }

    QByteArrayView name() {
        const qsizetype start = pos_;
        while (pos_ < text_.size() && isNameChar(text_[pos_]))
            ++pos_;
        return text_.sliced(start, pos_ - start);
    }

    void skipBlanks() {
        while (pos_ < text_.size() && isBlank(text_[pos_]))
            ++pos_;
    }

    bool atEnd() const { return pos_ >= text_.size(); }
    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    // Positions count from 1: a fault at the first byte reads "at position 1".
    [[noreturn]] void fail(const QString& what) const {
        throw qvt::Error(QStringLiteral("Malformed filter expression \"%1\" at position %2: %3")
                             .arg(platform::toUnicode(text_))
                             .arg(pos_ + 1)
                             .arg(what));
    }

    QByteArrayView text_;
    qsizetype pos_ = 0;
};

} // namespace

FilterExpression::FilterExpression(std::vector<Comparison> comparisons)
    : comparisons_(std::move(comparisons)) {}

FilterExpression FilterExpression::parse(QByteArrayView expression) {
    FilterExpression result;
    result.comparisons_ = Parser(expression).run();
    return result;
}

// The first "ID = n" wins; "ID <> n" never pins anything.
std::optional<qint32> FilterExpression::pinnedId() const {
    for (const Comparison& c : comparisons_) {
        if (c.field == CatalogueField::ID && c.equal)
            return c.number;
    }
    return std::nullopt;
}

std::optional<qint32> FilterExpression::childrenOf() const {
    for (const Comparison& c : comparisons_) {
        if (c.field == CatalogueField::ParentID && c.equal)
            return c.number;
    }
    return std::nullopt;
}

// Trailing blanks or any other byte after the digits give no value, as does a sign with no digits.
std::optional<qint32> parseCatalogueInteger(QByteArrayView text) {
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i >= text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        if (!isDigit(text[i]))
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Stops once the magnitude passes 2^31, so a long run of digits cannot overflow the 64-bit
        // sum. 2147483648 is let through here because, negated, it is the smallest qint32.
        if (value > qint64(std::numeric_limits<qint32>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    // "-2147483648" is kept as -2147483648, while "2147483648" gets through the loop but is
    // refused here.
    if (value > std::numeric_limits<qint32>::max() || value < std::numeric_limits<qint32>::min())
        return std::nullopt;
    return static_cast<qint32>(value);
}
