#pragma once

#include <QString>

namespace platform {

// Qt's own texts (standard buttons, the folder browser) follow the program's language: simplified
// Chinese on code page 936 and traditional on every other, as the program's texts do.
QString qtTranslationLocale(unsigned codePage);

// Loads Qt's translation for `codePage` from Qt's translations folder, or from a "translations"
// folder beside the program, and installs it in place of one installed before. False, with Qt's
// English texts left in place, when no translation is found.
bool installQtTranslation(unsigned codePage);

} // namespace platform
