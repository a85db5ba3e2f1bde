#include "app/ProgramSetup.h"

#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "platform/QtTranslation.h"
#include "platform/TextPrompt.h"
#include "platform/WidgetMessageBoxes.h"
#include "platform/WidgetTextPrompt.h"

#include <QGuiApplication>
#include <QIcon>

void setUpProgram() {
    // No display name: the window system would append it to the main window's caption, which
    // must read exactly "澄阅图书下载系统". The desktop entry carries the application title.
    QCoreApplication::setApplicationName(QStringLiteral("qvtdownload"));
    QGuiApplication::setDesktopFileName(QStringLiteral(QVT_DESKTOP_ID));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/program.svg")));
    platform::installQtTranslation(platform::systemCodePage());
    platform::setMessageHandler(platform::showWidgetMessageBox);
    platform::setTextPromptHandler(platform::showWidgetTextPrompt);
}
