#pragma once

#include "catalogue/CatalogueMirror.h"
#include "catalogue/MirrorProgress.h"

#include <QByteArray>
#include <QString>

// What the left status panel says about a catalogue mirror, in the system code page.
namespace mirrorstatus {

// "正在更新书目：已完成 12/340 个分类，找到 5230 本书，约剩 3 分钟"
QByteArray progressText(const MirrorProgress& progress);
// How the walk ended; `message` is the failure's.
QByteArray endText(CatalogueMirror::Outcome outcome, const MirrorProgress& progress,
                   const QString& message);

} // namespace mirrorstatus
