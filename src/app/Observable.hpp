#pragma once

#include <utility>

namespace duzuruz {

// Assigns and says whether the value changed, so state objects announce real changes only.
template <typename T, typename U>
bool assignIfChanged(T& field, U&& value) {
    if (field == value) {
        return false;
    }
    field = std::forward<U>(value);
    return true;
}

}  // namespace duzuruz
