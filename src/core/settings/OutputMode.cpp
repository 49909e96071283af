/*
 * Gives each output mode its stored raw value, title, short description and processing line, and
 * encodes modes in JSON as their raw value. The raw values differ from the enum names (prompt is
 * "aiReady", clean is "synopsis", exact is "verbatim"). Changing one would stop existing stored
 * values from decoding to the same mode. Each switch's trailing return gives prompt's text for a
 * value outside the enum.
 */
#include "core/settings/OutputMode.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace duzuruz {

std::string_view rawValue(OutputMode mode) {
    switch (mode) {
        case OutputMode::prompt:
            return "aiReady";
        case OutputMode::clean:
            return "synopsis";
        case OutputMode::exact:
            return "verbatim";
    }
    return "aiReady";
}

// Linear search over kAllOutputModes, so any string rawValue returns decodes back to its mode.
std::optional<OutputMode> outputModeFromRawValue(std::string_view raw) {
    for (OutputMode mode : kAllOutputModes) {
        if (rawValue(mode) == raw) {
            return mode;
        }
    }
    return std::nullopt;
}

std::string_view title(OutputMode mode) {
    switch (mode) {
        case OutputMode::prompt:
            return "Prompt";
        case OutputMode::clean:
            return "Clean";
        case OutputMode::exact:
            return "Exact";
    }
    return "Prompt";
}

std::string_view shortDescription(OutputMode mode) {
    switch (mode) {
        case OutputMode::prompt:
            return "Structured for AI";
        case OutputMode::clean:
            return "Tightened, same meaning";
        case OutputMode::exact:
            return "Punctuation only";
    }
    return "Structured for AI";
}

// The exact mode's line ignores modelAvailable.
std::string_view processingStatus(OutputMode mode, bool modelAvailable) {
    switch (mode) {
        case OutputMode::prompt:
            return modelAvailable ? "Structuring your prompt on-device\u2026" : "Preparing your prompt\u2026";
        case OutputMode::clean:
            return modelAvailable ? "Tightening your wording on-device\u2026" : "Cleaning your wording\u2026";
        case OutputMode::exact:
            return "Restoring your exact transcript\u2026";
    }
    return "Preparing your prompt\u2026";
}

void to_json(nlohmann::json& j, OutputMode mode) {
    j = std::string(rawValue(mode));
}

// Non-string JSON and unknown strings alike throw type_error 302, carrying the dumped value.
void from_json(const nlohmann::json& j, OutputMode& mode) {
    const auto decoded =
        j.is_string() ? outputModeFromRawValue(j.get_ref<const std::string&>()) : std::nullopt;
    if (!decoded) {
        throw nlohmann::json::type_error::create(302, "not an output mode: " + j.dump(), &j);
    }
    mode = *decoded;
}

}  // namespace duzuruz
