#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string_view>

namespace duzuruz {

// Declaration order is the order every mode picker lists them in.
enum class OutputMode { prompt, clean, exact };

inline constexpr std::array<OutputMode, 3> kAllOutputModes{OutputMode::prompt, OutputMode::clean,
                                                           OutputMode::exact};

std::string_view rawValue(OutputMode mode);                              // "aiReady", "synopsis", "verbatim"
std::optional<OutputMode> outputModeFromRawValue(std::string_view raw);  // exact, case-sensitive
std::string_view title(OutputMode mode);
std::string_view shortDescription(OutputMode mode);
// The line shown while a result is produced; it depends on whether the rewriting model can be used.
std::string_view processingStatus(OutputMode mode, bool modelAvailable);

// Encoded as its raw value; decoding anything else throws nlohmann::json::type_error.
void to_json(nlohmann::json& j, OutputMode mode);
void from_json(const nlohmann::json& j, OutputMode& mode);

}  // namespace duzuruz
