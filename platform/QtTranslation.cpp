/*
 * Installs Qt's own translation in the program's Chinese script, together with a QtTextGaps
 * translator. Both are children of the application and are found again by object name, so a second
 * call replaces them instead of stacking another pair.
 */
#include "platform/QtTranslation.h"

#include "platform/CodePage.h"
#include "platform/QtTextGaps.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace platform {

// SimplifiedChinese gives zh_CN, and any other code page gives zh_TW.
QString qtTranslationLocale(unsigned codePage) {
    return codePage == SimplifiedChinese ? QStringLiteral("zh_CN") : QStringLiteral("zh_TW");
}

bool installQtTranslation(unsigned codePage) {
    QCoreApplication* app = QCoreApplication::instance();
    const QString name = QStringLiteral("qtTranslation");
    auto* translator = app->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly);
    if (!translator) {
        translator = new QTranslator(app);
        translator->setObjectName(name);
    }
    // The translator is taken out before reloading, so that when no file loads it stays
    // uninstalled and Qt's English texts are left in place.
    QCoreApplication::removeTranslator(translator);
    // Asked before Qt's translation, which answers whatever it leaves.
    const QString gapsName = QStringLiteral("qtTextGaps");
    // A QtTextGaps built for an earlier code page is deleted, which also takes it out of the
    // application's translators.
    delete app->findChild<QtTextGaps*>(gapsName, Qt::FindDirectChildrenOnly);
    auto* gaps = new QtTextGaps(codePage, app);
    gaps->setObjectName(gapsName);
    // For SimplifiedChinese this is "qtbase_zh_CN"; load adds the .qm suffix when it searches.
    const QString file = QStringLiteral("qtbase_") + qtTranslationLocale(codePage);
    for (const QString& folder :
         {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
          QCoreApplication::applicationDirPath() + QStringLiteral("/translations")}) {
        if (translator->load(file, folder)) {
            const bool installed = QCoreApplication::installTranslator(translator);
            // Installed last so that Qt asks it first, and its empty answers fall through to Qt's
            // file. It is installed only once that file has loaded.
            QCoreApplication::installTranslator(gaps);
            return installed;
        }
    }
    return false;
}

} // namespace platform
