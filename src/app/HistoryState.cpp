/*
 * Setters for the state the views observe: each hands its new value to assignIfChanged and emits
 * changed() only when that call returns true.
 */
#include "app/HistoryState.hpp"

#include "app/Observable.hpp"

namespace duzuruz {

void HistoryState::setRecentEntries(std::vector<HistoryEntry> entries) {
    if (assignIfChanged(recentEntries_, std::move(entries))) {
        emit changed();
    }
}
void HistoryState::setEntries(std::vector<HistoryEntry> entries) {
    if (assignIfChanged(entries_, std::move(entries))) {
        emit changed();
    }
}
void HistoryState::setHistoryTransformingID(std::optional<std::string> id) {
    if (assignIfChanged(historyTransformingID_, std::move(id))) {
        emit changed();
    }
}

}  // namespace duzuruz
