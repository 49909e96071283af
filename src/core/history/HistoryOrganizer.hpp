#pragma once

#include "core/history/HistoryEntry.hpp"

#include <set>
#include <string>
#include <vector>

namespace duzuruz {

// A run of history entries close in time, or close enough and about the same subject.
struct HistoryProject {
    std::string id;  // the id of its first (newest) entry
    std::string title;
    std::vector<HistoryEntry> entries;  // newest first; never empty

    // The date of the first entry; the distant past when there is none.
    double newestDate() const;
};

// Groups a flat history into project sessions and titles them.
namespace HistoryOrganizer {

// Lower-cased words of at least three characters from both texts, stop words left out.
std::set<std::string> keywords(const HistoryEntry& entry);

// Whether `entry`, not newer than any of `group` (newest first), continues that session.
bool belongs(const HistoryEntry& entry, const std::vector<HistoryEntry>& group);

// Sessions, newest first, from entries in any order.
std::vector<HistoryProject> projects(std::vector<HistoryEntry> entries);

// A short title from the rendered text: a request opener dropped, the first sentence, at most seven words.
std::string entryTitle(const HistoryEntry& entry);

}  // namespace HistoryOrganizer
}  // namespace duzuruz
