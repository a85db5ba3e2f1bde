#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLocale>
#include <QString>
#include <QStringView>

// Text in the system code page: the program stores and exchanges catalogue texts as bytes in
// the code page a Windows system would use for ANSI text, and turns them into Unicode only to
// show them.
namespace platform {

constexpr unsigned SimplifiedChinese = 936;
constexpr unsigned TraditionalChinese = 950;
constexpr unsigned WesternEuropean = 1252;

// QVT_CODEPAGE when set, otherwise derived from the locale (codePageOfLocale).
unsigned systemCodePage();

// Traditional-Chinese locales (zh_TW, zh_HK, zh_MO, zh_Hant) give 950, every other locale 936.
unsigned codePageOfLocale(const QLocale& locale);

// Text bytes are GBK on code page 936 and Big5 on every other code page.
QString toUnicode(QByteArrayView bytes);
QByteArray fromUnicode(QStringView text);

QString toUnicode(unsigned codePage, QByteArrayView bytes);
QByteArray fromUnicode(unsigned codePage, QStringView text);

} // namespace platform
