#pragma once

class QTemporaryDir;

// Before the application object: the program runs without a screen, on code page 936, with its
// settings and cache in `work`.
void prepareOffscreenProgram(const QTemporaryDir& work);
