#pragma once

#include "settings/Settings.h"

#include <QCommandLineOption>
#include <QString>

// The live settings of one console run, read from the window's settings store; never written
// back, so options given on the command line apply to this run only. The proxy password comes
// from the first line of `proxyPasswordFile` when one is given (a file only its owner may
// read), else from the credential store when the proxy needs one. A `caFile` given replaces the
// settings' CA file for this run. Throws qvt::Error when a stored value is damaged, the proxy is
// on and its port was refused, the password file is refused or the CA file cannot be read.
Settings loadConsoleSettings(const QString& proxyPasswordFile = QString(),
                             const QString& caFile = QString());
// The same for a run that goes nowhere on the network: no proxy password is looked for.
Settings loadOfflineConsoleSettings();

// Throws qvt::Error naming the setting when no destination folder is set: a download never
// guesses one. `otherWay` ends the message with another way to give it (an option).
void requireDestinationFolder(const Settings& settings, const QString& otherWay = QString());

// --proxy-password-file FILE, for every command that goes on the network.
QCommandLineOption proxyPasswordFileOption();
// --ca-file FILE, for the same commands.
QCommandLineOption caFileOption();
