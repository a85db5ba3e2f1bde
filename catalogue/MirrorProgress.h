#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

// Where a catalogue mirror stands; what a status bar or a progress line shows.
struct MirrorProgress {
    int categoriesDone = 0;
    // Done, plus those found and still to visit; grows as the walk goes down.
    int categoriesKnown = 0;
    // Books listed in the categories done, fetched now or before.
    qint64 booksFound = 0;
    // Requests answered in this walk.
    int requests = 0;
    // Nothing until a category is done.
    std::optional<std::chrono::seconds> timeLeft;
};
