/*
 * Builds the windows, shows the main one and runs the event loop. A std::exception from start-up
 * or from the loop is shown and turns into exit status 1.
 */
#include "app/ProgramRun.h"

#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "platform/MessageBox.h"

#include <QApplication>

#include <exception>
#include <memory>

int runProgram(SettingsStore& settingsStore, const QString& catalogueFile) {
    std::unique_ptr<ProgramWindows> windows;
    int status = 0;
    try {
        windows = std::make_unique<ProgramWindows>(settingsStore, catalogueFile);
        windows->MainForm().show();
        QApplication::exec();
    } catch (const std::exception& failure) {
        platform::showFailure(failure);
        status = 1;
    }
    // The windows are destroyed on both paths before the status is returned, in the order that
    // ProgramWindows' destructor sets.
    windows.reset();
    return status;
}
