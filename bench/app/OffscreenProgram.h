#pragma once

class QTemporaryDir;
class TMainForm;

// Before the application object: the program runs without a screen, on code page 936, with its
// settings and cache in `work`.
void prepareOffscreenProgram(const QTemporaryDir& work);

// Shows the window and lets it start: until its status timer runs, which it starts once the
// catalogue is open and the list refilled. False when that took longer than timeoutMs.
bool startWindow(TMainForm& form, int timeoutMs);

// CPU time of the calling thread: what a gap of the window's event loop costs the window itself,
// which a machine busy with other work does not lengthen.
double threadCpuMs();
