#pragma once

#include "core/storage/AppPaths.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace duzuruz {

// The two texts every result of a dictation is made from.
struct BaseTexts {
    std::string exact;  // fillers kept
    std::string clean;  // fillers dropped

    bool operator==(const BaseTexts&) const = default;
};

// The two base texts of a dictation: the formatter (with the personal dictionary read from dictionary.json in
// `directory`; unreadable = empty) in exact and in clean form, each then through learned corrections and
// snippets.
BaseTexts makeBaseTexts(std::string_view recognized,
                        const std::filesystem::path& directory = AppPaths::supportDirectory());

}  // namespace duzuruz
