#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace duzuruz {

// Pronunciations for words the recogniser's dictionary lacks: espeak-ng's US-English letter-to-sound rules,
// mapped onto the recogniser's phone set (the 39 phones of the CMU dictionary).
//
// What it cannot do: it knows only US English; a word espeak spells out (an acronym) is pronounced letter by
// letter; it gives one pronunciation per word, so a name spoken two ways is recognised in one of them; and a
// word whose espeak phonemes have no counterpart in the phone set gets none.
class Pronouncer {
  public:
    // "CH AE T JH IY P IY T IY" for "chatgpt"; absent when espeak-ng is unusable or the word maps to nothing.
    static std::optional<std::string> phones(std::string_view word);

    // One espeak phoneme name ("tS", "'aI", "t#") in the model's phone set; absent for pauses and stress.
    static std::optional<std::string> mapPhoneme(std::string_view espeakPhoneme);
};

}  // namespace duzuruz
