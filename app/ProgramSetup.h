#pragma once

// Names the program to the desktop and gives it its picture, Qt's own texts in the program's
// language and message boxes as windows. Called once the application object exists, before the
// first window is created.
void setUpProgram();
