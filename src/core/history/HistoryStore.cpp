#include "core/history/HistoryStore.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace duzuruz {

HistoryStore::HistoryStore(const std::filesystem::path& directory)
    : file_(
          directory / kFileName,
          [](const nlohmann::json& value) { return HistoryEntry::decodeList(value).has_value(); },
          kMaxFileBytes) {
    if (file_.read().state != DataFile::State::Readable) {
        return;
    }
    // Read and rewritten under the lock: the fresh ids given to older records must be the ones written.
    file_.update([this](nlohmann::json& value) {
        auto decoded = value.is_null() ? std::nullopt : HistoryEntry::decodeList(value);
        if (!decoded) {
            return false;
        }
        entries_ = std::move(*decoded);
        value = HistoryEntry::encodeList(entries_);
        return true;
    });
}

namespace {

void putFirst(std::vector<HistoryEntry>& entries, const HistoryEntry& entry) {
    std::erase_if(entries, [&](const HistoryEntry& e) { return e.id == entry.id; });
    entries.insert(entries.begin(), entry);
    if (entries.size() > HistoryStore::kLimit) {
        entries.resize(HistoryStore::kLimit);
    }
}

}  // namespace

void HistoryStore::add(HistoryEntry entry) {
    putFirst(entries_, entry);
    save([entry = std::move(entry)](std::vector<HistoryEntry>& stored) { putFirst(stored, entry); });
}

bool HistoryStore::updateRenderedText(std::string_view id, std::string renderedText,
                                      std::optional<OutputMode> mode) {
    return edit(id, [&](HistoryEntry& entry) {
        entry.renderedText = std::move(renderedText);
        if (mode) {
            entry.outputMode = *mode;
        }
    });
}

bool HistoryStore::edit(std::string_view id, const std::function<void(HistoryEntry&)>& change) {
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const HistoryEntry& e) { return e.id == id; });
    if (it == entries_.end()) {
        return false;
    }
    const std::string keptId = it->id;
    const double keptDate = it->date;
    change(*it);
    it->id = keptId;
    it->date = keptDate;
    save([edited = *it](std::vector<HistoryEntry>& stored) {
        for (auto& e : stored) {
            if (e.id == edited.id) {
                e = edited;
            }
        }
    });
    return true;
}

void HistoryStore::save(std::function<void(std::vector<HistoryEntry>&)> change) const {
    // The change is applied to what the file holds when it is written, under its lock, so entries another
    // process added meanwhile stay. A failure is logged by the data file; the list in memory stays as it is.
    auto write = [file = file_, change = std::move(change)] {
        file.update([&](nlohmann::json& value) {
            std::vector<HistoryEntry> stored;
            if (auto decoded = value.is_null() ? std::nullopt : HistoryEntry::decodeList(value)) {
                stored = std::move(*decoded);
            }
            change(stored);
            value = HistoryEntry::encodeList(stored);
            return true;
        });
    };
    if (scheduleSave_) {
        scheduleSave_(std::move(write));
    } else {
        write();
    }
}

}  // namespace duzuruz
