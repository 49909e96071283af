#pragma once

#include <optional>
#include <string>
#include <string_view>

// Identifiers in data files: the canonical 36-character hyphenated form, written in upper case.
namespace duzuruz::Uuid {

// A random (version 4) identifier.
std::string make();

// The upper-case form of a canonical identifier in either case; nothing for any other text.
std::optional<std::string> canonical(std::string_view text);

}  // namespace duzuruz::Uuid
