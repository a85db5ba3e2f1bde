#pragma once

#include <QStringList>

// qvtdl serve [--listen ADDRESS:PORT] | --set-password
// qvtdl-serve runs the web server (ServeCommand.cpp); qvtdl hands the command over to it
// (ServeHandOver.cpp), so that its other commands load no network server libraries.
int runServeCommand(const QStringList& arguments);
