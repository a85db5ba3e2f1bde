#pragma once

#include <QStringList>

// qvtdl verify: checks book folders against the fingerprints of their pages and, with
// --repair, fetches again exactly the pages that are damaged. Returns the exit status.
int runVerifyCommand(const QStringList& arguments);
