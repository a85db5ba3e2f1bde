#pragma once

#include <QStringList>

// qvtdl serve [--listen ADDRESS:PORT] | --set-password
int runServeCommand(const QStringList& arguments);
