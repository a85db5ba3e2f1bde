/*
 * Answers a few texts of Qt's own dialogs from a fixed table, matching context and source exactly.
 * The simplified or traditional form is chosen once, at construction. An empty answer for anything
 * else lets the next installed translator answer.
 */
#include "platform/QtTextGaps.h"

#include "platform/CodePage.h"

#include <cstring>

namespace {

// One text: Qt's context and English source, with its two Chinese forms as UTF-16 literals.
struct Gap {
    const char* context;
    const char* source;
    const char16_t* simplified;
    const char16_t* traditional;
};

constexpr Gap Gaps[] = {
    {"QAbstractFileIconProvider", "Folder", u"文件夹", u"資料夾"},
    {"QAbstractFileIconProvider", "Drive", u"驱动器", u"磁碟機"},
    {"QAbstractFileIconProvider", "File", u"文件", u"檔案"},
};

} // namespace

QtTextGaps::QtTextGaps(unsigned codePage, QObject* parent)
    : QTranslator(parent)
    , simplified_(codePage == platform::SimplifiedChinese) {}

// Disambiguation and count are ignored, and a null context or source matches nothing.
QString QtTextGaps::translate(const char* context, const char* sourceText, const char*, int) const {
    if (!context || !sourceText)
        return {};
    for (const Gap& gap : Gaps)
        if (std::strcmp(context, gap.context) == 0 && std::strcmp(sourceText, gap.source) == 0)
            return QString::fromUtf16(simplified_ ? gap.simplified : gap.traditional);
    return {};
}
