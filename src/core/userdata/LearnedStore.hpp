#pragma once

#include "core/storage/AppPaths.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzuruz {

// One pair the user taught: what the recognizer wrote, and what was meant.
struct LearnedCorrection {
    std::string id;  // canonical upper-case UUID
    std::string heard;
    std::string intended;
    int64_t timesSeen = 1;

    bool operator==(const LearnedCorrection&) const = default;
};

// The content of learned.json. Both lists run oldest first.
struct LearnedData {
    std::vector<LearnedCorrection> corrections;
    std::vector<std::string> terms;

    bool operator==(const LearnedData&) const = default;
};

// A replaced run of words found by comparing two versions of a text.
struct CorrectionPair {
    std::string heard;
    std::string intended;

    bool operator==(const CorrectionPair&) const = default;
};

// Learned corrections and vocabulary in learned.json. Nothing is cached: each call reads the file, and each
// change is one read-modify-write under the data file's lock, so the application and a command-line run
// can teach at the same moment without losing either change.
namespace LearnedStore {

inline constexpr const char* kFileName = "learned.json";
inline constexpr size_t kLimit = 300;  // corrections, terms, and bias terms returned

// A missing or undecodable file gives empty data.
LearnedData load(const std::filesystem::path& directory = AppPaths::supportDirectory());

// Every stored correction applied: whole words, any letter case, longer heard phrases first, the intended
// text inserted literally.
std::string apply(std::string_view text,
                  const std::filesystem::path& directory = AppPaths::supportDirectory());

// Teaches a pair. A pair that only changes letter case, or whose heard side is a single character, teaches
// the intended text as vocabulary and no correction.
void add(std::string_view heard, std::string_view intended,
         const std::filesystem::path& directory = AppPaths::supportDirectory());
void addTerm(std::string_view term, const std::filesystem::path& directory = AppPaths::supportDirectory());

// Vocabulary for the recognizer: learned terms, intended texts, the personal dictionary's values and the
// snippet triggers, first spelling of each word kept, at most kLimit.
std::vector<std::string> biasTerms(const std::filesystem::path& directory = AppPaths::supportDirectory());

// Word runs of one to four words that `corrected` puts in place of words of `original`, in text order.
std::vector<CorrectionPair> extractCorrections(std::string_view original, std::string_view corrected);

// Five diff cases, one line each; true when all pass.
bool runSelfTest(std::ostream& out);

// The file format: both keys and all four correction keys required, ids as UUIDs.
std::optional<LearnedData> decode(const nlohmann::json& value);
nlohmann::json encode(const LearnedData& data);

}  // namespace LearnedStore
}  // namespace duzuruz
