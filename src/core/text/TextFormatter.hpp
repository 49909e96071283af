#pragma once

#include "core/text/PhraseReplacer.hpp"

#include <unicode/unistr.h>

#include <filesystem>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace duzuruz {

// Turns a raw recognizer transcript into tidy written text. Immutable; safe to share between threads.
class TextFormatter {
  public:
    using Dictionary = std::map<std::string, std::string>;

    static constexpr const char* kDictionaryFileName = "dictionary.json";

    explicit TextFormatter(Dictionary dictionary = {});

    // For the clean and prompt modes: fillers removed.
    std::string format(std::string_view raw) const;
    // For the exact mode: fillers kept.
    std::string formatExact(std::string_view raw) const;

    icu::UnicodeString format(const icu::UnicodeString& raw) const;
    icu::UnicodeString formatExact(const icu::UnicodeString& raw) const;

    const Dictionary& dictionary() const { return dictionary_; }

    // The personal dictionary file: a JSON object of strings. Missing, unreadable or any other shape gives
    // an empty dictionary; the user maintains this file, so it is never reported or written.
    static Dictionary loadDictionary(const std::filesystem::path& file);

    static const std::vector<std::string>& fillers();

    // Prints one line per case; true when all pass.
    static bool runSelfTest(std::ostream& out);

    static icu::UnicodeString removeFillers(const icu::UnicodeString& text);
    static icu::UnicodeString applySpokenCommands(const icu::UnicodeString& text);
    icu::UnicodeString applyDictionary(const icu::UnicodeString& text) const;
    static icu::UnicodeString tidyWhitespaceAndPunctuation(const icu::UnicodeString& text);
    static icu::UnicodeString capitalizeSentences(const icu::UnicodeString& text);

  private:
    icu::UnicodeString run(const icu::UnicodeString& raw, bool dropFillers) const;

    Dictionary dictionary_;
    PhraseReplacer replacer_;  // indexed once
};

}  // namespace duzuruz
