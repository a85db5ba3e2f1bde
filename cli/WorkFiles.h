#pragma once

#include <QString>

// Where qvtdl finds the files it shares with the window: in the current folder when that holds
// qvthost.dat or qvtinfo.cds, else in the window's folder of the user's data folder. Paths the
// user types stay relative to the current folder, which qvtdl never leaves.
namespace workfiles {

QString catalogueFile();
QString hostFile();

// The folder both lie in, as the user should read it in a message.
QString shownFolder();

} // namespace workfiles
