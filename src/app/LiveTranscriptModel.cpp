/*
 * Keeps the caption's latest text pair and emits changed() only when a new pair differs from it.
 */
#include "app/LiveTranscriptModel.hpp"

namespace duzuruz {

void LiveTranscriptModel::update(std::string finalized, std::string provisional) {
    LiveTranscriptSnapshot next{std::move(finalized), std::move(provisional)};
    if (next == snapshot_) {
        return;
    }
    snapshot_ = std::move(next);
    emit changed();
}

}  // namespace duzuruz
