#pragma once

#include "core/storage/AppPaths.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace duzuruz {

// A stored text that a short spoken trigger phrase calls up.
struct Snippet {
    std::string id;  // canonical upper-case UUID
    std::string trigger;
    std::string expansion;

    bool operator==(const Snippet&) const = default;
};

// The user's snippets.json: a JSON array of {"id", "trigger", "expansion"}. The user maintains the file;
// the program only reads it, afresh at every call.
namespace SnippetStore {

inline constexpr const char* kFileName = "snippets.json";

// In file order. A missing file, or one that is not such an array in every element, gives none.
std::vector<Snippet> load(const std::filesystem::path& directory = AppPaths::supportDirectory());

// Every trigger (spaces and tabs around it ignored) replaced by its expansion exactly as stored: whole words,
// any letter case, longer triggers first.
std::string expand(std::string_view text,
                   const std::filesystem::path& directory = AppPaths::supportDirectory());

}  // namespace SnippetStore
}  // namespace duzuruz
