#pragma once

#include "services/speech/SpeechModel.hpp"

#include <filesystem>

namespace duzuruz {

// The model's pronunciation dictionary cut to the words its language model knows, every pronunciation of
// each kept in order. The recogniser can choose no other word, so it decodes exactly as with the whole
// dictionary while each decoder holds about 12 MB less; and a word of the user's vocabulary that only the
// dictionary knew is added to both, as an unknown word is, rather than staying unrecognisable.
// Made once per model (by its files' names, sizes and times) in `cacheDirectory` and read from there
// afterwards; when it cannot be made or kept, the model's own dictionary, so nothing fails for want of it.
std::filesystem::path recognisableDictionary(const SpeechModel& model,
                                             const std::filesystem::path& cacheDirectory);

}  // namespace duzuruz
