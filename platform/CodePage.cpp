#include "platform/CodePage.h"

#include <QLocale>
#include <QStringDecoder>
#include <QStringEncoder>

#include <map>

namespace platform {

namespace {

// Every code page but 936 shows catalogue texts converted to BIG5, and the program's own
// texts are Chinese, so Big5 is their byte form there; a Western code page could hold none of
// them and would make the state names indistinguishable.
const char* encodingName(unsigned codePage) {
    return codePage == SimplifiedChinese ? "GBK" : "Big5";
}

// Converters are costly to create (ICU), so each thread keeps one per code page.
QStringDecoder& decoderFor(unsigned codePage) {
    thread_local std::map<unsigned, QStringDecoder> decoders;
    auto it = decoders.find(codePage);
    if (it == decoders.end())
        it = decoders
                 .emplace(codePage,
                          QStringDecoder(encodingName(codePage), QStringConverter::Flag::Stateless))
                 .first;
    return it->second;
}

QStringEncoder& encoderFor(unsigned codePage) {
    thread_local std::map<unsigned, QStringEncoder> encoders;
    auto it = encoders.find(codePage);
    if (it == encoders.end())
        it = encoders
                 .emplace(codePage,
                          QStringEncoder(encodingName(codePage), QStringConverter::Flag::Stateless))
                 .first;
    return it->second;
}

} // namespace

unsigned codePageOfLocale(const QLocale& locale) {
    // Simplified and traditional Chinese locales are told apart by script when the name says
    // only the language (zh_Hant, for example).
    if (locale.language() == QLocale::Chinese && locale.script() == QLocale::TraditionalHanScript)
        return TraditionalChinese;
    static const QStringList traditional = {QStringLiteral("zh_TW"), QStringLiteral("zh_HK"),
                                            QStringLiteral("zh_MO")};
    for (const auto& prefix : traditional)
        if (locale.name().startsWith(prefix))
            return TraditionalChinese;
    // The program speaks only Chinese: every other system (an English desktop, the C locale of
    // a menu entry) gets the simplified texts and catalogue, one script everywhere.
    return SimplifiedChinese;
}

unsigned systemCodePage() {
    bool ok = false;
    const unsigned overridden = qEnvironmentVariableIntValue("QVT_CODEPAGE", &ok);
    if (ok && overridden > 0)
        return overridden;
    return codePageOfLocale(QLocale::system());
}

QString toUnicode(QByteArrayView bytes) {
    return toUnicode(systemCodePage(), bytes);
}

QByteArray fromUnicode(QStringView text) {
    return fromUnicode(systemCodePage(), text);
}

QString toUnicode(unsigned codePage, QByteArrayView bytes) {
    return decoderFor(codePage).decode(bytes);
}

QByteArray fromUnicode(unsigned codePage, QStringView text) {
    return encoderFor(codePage).encode(text);
}

} // namespace platform
