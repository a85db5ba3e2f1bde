#pragma once

#include "platform/Error.h"

// A catalogue passed one of the bounds that keep a walk finite (the books of one category, the
// depth or the categories of one walk). Asking again would pass it again: the walk ends at once,
// keeping what arrived before.
class WalkLimit final : public qvt::Error {
public:
    explicit WalkLimit(const QString& message)
        : Error(message, "EWalkLimit") {}
};
