/*
 * Loads and saves WindowState in the "window" group of the settings file. Two tables of member
 * pointers drive both directions, so load and save use the same keys in the same order.
 */
#include "settings/WindowStateStore.h"

#include "settings/SettingsFile.h"

namespace {

const QString Section = QStringLiteral("window");

struct Field {
    const char* name;
    QByteArray WindowState::*bytes;
};

// Each entry pairs a key with a QByteArray member. A missing key loads as an empty array.
constexpr Field Fields[] = {
    {"geometry", &WindowState::geometry},
    {"treeSplitter", &WindowState::treeSplitter},
    {"listSplitter", &WindowState::listSplitter},
    {"treeColumns", &WindowState::treeColumns},
    {"downloadColumns", &WindowState::downloadColumns},
    {"bookColumns", &WindowState::bookColumns},
};

struct Flag {
    const char* name;
    bool WindowState::*flag;
};

constexpr Flag Flags[] = {
    {"downloadColumnsByHand", &WindowState::downloadColumnsByHand},
    {"bookColumnsByHand", &WindowState::bookColumnsByHand},
    {"toolBarHidden", &WindowState::toolBarHidden},
    {"statusBarHidden", &WindowState::statusBarHidden},
};

} // namespace

WindowState WindowStateStore::load() const {
    const auto file = openSettingsFile();
    file->beginGroup(Section);
    WindowState state;
    for (const Field& field : Fields)
        state.*field.bytes = file->value(QLatin1String(field.name)).toByteArray();
    for (const Flag& flag : Flags)
        state.*flag.flag = file->value(QLatin1String(flag.name)).toString() == u"true";
    return state;
}

void WindowStateStore::save(const WindowState& state) const {
    const auto file = openSettingsFile();
    file->beginGroup(Section);
    for (const Field& field : Fields)
        file->setValue(QLatin1String(field.name), state.*field.bytes);
    // Flags are written as the text "true" or "false", which load reads back.
    for (const Flag& flag : Flags)
        file->setValue(QLatin1String(flag.name),
                       state.*flag.flag ? QStringLiteral("true") : QStringLiteral("false"));
    file->endGroup();
    file->sync();
}
