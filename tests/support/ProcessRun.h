#pragma once

#include <QString>

class QProcess;

// What a program that ran to its end returned and wrote.
struct ProcessRun {
    int status = -1; // -1: it crashed, or did not end in time and was killed
    QString out;
    QString err;
};

// Waits in an event loop, so servers of this process keep answering; false when the program
// still runs after timeoutMs.
bool waitForExit(QProcess& process, int timeoutMs);

// Waits for the started program in an event loop, so servers of this process keep answering.
ProcessRun finishProcess(QProcess& process, int timeoutMs = 60000);
