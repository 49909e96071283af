#pragma once

#include "core/history/HistoryEntry.hpp"
#include "core/storage/AppPaths.hpp"
#include "core/storage/DataFile.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzuruz {

// The kept dictation results, newest first, persisted in history.json. Used from one thread. Each change is
// written as a read-modify-write of the file, so another process's additions survive; the list in memory is
// this store's own view since it was loaded.
class HistoryStore {
  public:
    static constexpr const char* kFileName = "history.json";
    static constexpr size_t kLimit = 50;
    // Entries keep long dictations with their review details; 16 MB holds kLimit of them many times over.
    static constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{16} * 1024 * 1024;

    // Loads the file and, when it reads, writes it back at once so older records take the current form.
    // An unreadable file gives an empty history and is left alone until the first save keeps it aside.
    explicit HistoryStore(const std::filesystem::path& directory = AppPaths::supportDirectory());

    const std::vector<HistoryEntry>& entries() const { return entries_; }

    // Puts the entry first, replacing one with the same id, keeps the newest kLimit, saves.
    void add(HistoryEntry entry);

    // Re-renders an entry where it stands: its id, date and place stay. False (and nothing written) when no
    // entry has the id.
    bool updateRenderedText(std::string_view id, std::string renderedText, std::optional<OutputMode> mode);
    // The general form: `change` may alter the texts, mode and duration; id and date are kept.
    bool edit(std::string_view id, const std::function<void(HistoryEntry&)>& change);

    // Hands each save's file write to `schedule` (for example a writer thread that runs them in order)
    // instead of writing at once; none writes at once again. The list in memory changes at once either way.
    using SaveScheduler = std::function<void(std::function<void()> write)>;
    void deferSaves(SaveScheduler schedule) { scheduleSave_ = std::move(schedule); }

  private:
    void save(std::function<void(std::vector<HistoryEntry>&)> change) const;

    DataFile file_;
    std::vector<HistoryEntry> entries_;
    SaveScheduler scheduleSave_;
};

}  // namespace duzuruz
