#pragma once

#include "settings/Settings.h"

// The live settings of one console run, read from the window's settings store; never written
// back, so options given on the command line apply to this run only. Throws qvt::Error when a
// stored value is damaged.
Settings loadConsoleSettings();
