#pragma once

#include <QString>
#include <QtGlobal>

// A duration as a clock shows it: "0:31", "12:05", "1:02:03".
QString clockText(qint64 seconds);
