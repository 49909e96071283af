#include "core/history/HistoryStore.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace duzuruz {

HistoryStore::HistoryStore(const std::filesystem::path& directory)
    : file_(
          directory / kFileName,
          [](const nlohmann::json& value) { return HistoryEntry::decodeList(value).has_value(); },
          kMaxFileBytes) {
    const auto read = file_.read();
    if (read.state != DataFile::State::Readable) {
        return;
    }
    if (auto decoded = HistoryEntry::decodeList(read.value)) {
        entries_ = std::move(*decoded);
        save();
    }
}

void HistoryStore::add(HistoryEntry entry) {
    std::erase_if(entries_, [&](const HistoryEntry& e) { return e.id == entry.id; });
    entries_.insert(entries_.begin(), std::move(entry));
    if (entries_.size() > kLimit) {
        entries_.resize(kLimit);
    }
    save();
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
    save();
    return true;
}

void HistoryStore::save() const {
    // A failure is logged by the data file; the list in memory stays as it is.
    auto write = [file = file_, value = HistoryEntry::encodeList(entries_)] { file.write(value); };
    if (scheduleSave_) {
        scheduleSave_(std::move(write));
    } else {
        write();
    }
}

}  // namespace duzuruz
