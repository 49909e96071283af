#pragma once

#include "core/history/HistoryEntry.hpp"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace duzuruz {

// The run's results and the saved history, as the views observe them. Main thread only.
class HistoryState : public QObject {
    Q_OBJECT

  public:
    const std::vector<HistoryEntry>& recentEntries() const { return recentEntries_; }
    const std::vector<HistoryEntry>& entries() const { return entries_; }
    const std::optional<std::string>& historyTransformingID() const { return historyTransformingID_; }

    void setRecentEntries(std::vector<HistoryEntry> entries);
    void setEntries(std::vector<HistoryEntry> entries);
    void setHistoryTransformingID(std::optional<std::string> id);

  signals:
    void changed();

  private:
    std::vector<HistoryEntry> recentEntries_;
    std::vector<HistoryEntry> entries_;
    std::optional<std::string> historyTransformingID_;
};

}  // namespace duzuruz
