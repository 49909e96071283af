#pragma once

#include "core/session/LiveTranscript.hpp"

#include <QObject>

#include <string>

namespace duzuruz {

// The caption's latest finalised and provisional text. Main thread only; observers hear only real changes.
class LiveTranscriptModel : public QObject {
    Q_OBJECT

  public:
    const LiveTranscriptSnapshot& snapshot() const { return snapshot_; }
    void update(std::string finalized, std::string provisional);
    std::string accessibilityText() const { return duzuruz::accessibilityText(snapshot_); }

  signals:
    void changed();

  private:
    LiveTranscriptSnapshot snapshot_;
};

}  // namespace duzuruz
