#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace duzuruz::text {

// Ill-formed UTF-8 becomes U+FFFD, so arbitrary bytes from the command line or files never fail.
icu::UnicodeString fromUtf8(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);

// A compiled ICU pattern. Patterns are immutable and shared freely between threads.
class Regex {
  public:
    explicit Regex(const icu::UnicodeString& pattern, uint32_t flags = 0);
    explicit Regex(const char* utf8Pattern, uint32_t flags = 0) : Regex(fromUtf8(utf8Pattern), flags) {}

    // Replaces every match; `replacement` is an ICU template ($1, \ escapes). A template that does
    // not parse (a missing group, a trailing backslash) is inserted literally instead.
    icu::UnicodeString replaceAll(const icu::UnicodeString& text,
                                  const icu::UnicodeString& replacement) const;
    bool matches(const icu::UnicodeString& text) const;  // the whole text
    bool find(const icu::UnicodeString& text) const;     // anywhere in the text
    // Calls `onMatch` with each match's matcher, left to right, over `text` (which must outlive the call).
    void forEachMatch(const icu::UnicodeString& text,
                      const std::function<void(const icu::RegexMatcher&)>& onMatch) const;

  private:
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& text) const;
    std::unique_ptr<icu::RegexPattern> pattern_;
};

// A pattern that matches `literal` character for character.
icu::UnicodeString escapedPattern(const icu::UnicodeString& literal);
// A replacement template that inserts `literal` unchanged.
icu::UnicodeString escapedTemplate(const icu::UnicodeString& literal);

// Character classes as the rest of the program uses them.
bool isLetter(UChar32 c);      // L*
bool isNumber(UChar32 c);      // N*
bool isWhiteSpace(UChar32 c);  // White_Space
bool isSpaceOrTab(UChar32 c);  // Zs or tab
bool isLineBreak(UChar32 c);
bool isPunctuation(UChar32 c);   // P*
bool isUpperCase(UChar32 c);     // Lu
bool isAlphanumeric(UChar32 c);  // L*, M* or N*

icu::UnicodeString trimWhiteSpace(const icu::UnicodeString& text);     // White_Space from both ends
icu::UnicodeString trimSpacesAndTabs(const icu::UnicodeString& text);  // Zs and tab from both ends
icu::UnicodeString trimPunctuation(const icu::UnicodeString& text);    // P* from both ends
icu::UnicodeString trimWhiteSpaceAndPunctuation(const icu::UnicodeString& text);
// Drops every character of `characters` (a short list of BMP code units) from both ends.
icu::UnicodeString trimCharacters(const icu::UnicodeString& text, std::u16string_view characters);

// Full Unicode case mappings, the same in every locale.
icu::UnicodeString lowercased(const icu::UnicodeString& text);
icu::UnicodeString uppercased(const icu::UnicodeString& text);
// Full default case folding: texts equal ignoring case have equal foldings.
icu::UnicodeString caseFolded(const icu::UnicodeString& text);
// Texts equal ignoring case and diacritics have equal foldings: NFD, non-spacing marks dropped, case folded.
icu::UnicodeString caseAndDiacriticFolded(const icu::UnicodeString& text);
// Canonical composition (NFC), so canonically equivalent texts compare equal.
icu::UnicodeString composed(const icu::UnicodeString& text);

// ASCII letters lower-cased, every other byte kept: for identifiers, host names and option words.
std::string asciiLowercased(std::string_view text);

// Appends `piece` to `text`, with `separator` between them when both are non-empty; an empty piece adds
// nothing.
void appendSeparated(std::string& text, std::string_view piece, std::string_view separator = " ");

// The pieces between runs of white space; no empty pieces.
std::vector<icu::UnicodeString> splitAtWhiteSpace(const icu::UnicodeString& text);
// `pieces` joined with `separator` between them.
icu::UnicodeString joined(const std::vector<icu::UnicodeString>& pieces, const icu::UnicodeString& separator);

// Calls `onCluster(start, limit)` for each extended grapheme cluster of `text`, in order.
void forEachGrapheme(const icu::UnicodeString& text, const std::function<void(int32_t, int32_t)>& onCluster);
// The last extended grapheme cluster, or empty.
icu::UnicodeString lastGrapheme(const icu::UnicodeString& text);
int32_t graphemeCount(const icu::UnicodeString& text);
// The offset just past the first `count` extended grapheme clusters (the length when there are fewer).
int32_t graphemeOffset(const icu::UnicodeString& text, int32_t count);

// Whether `part` occurs in `text` when both are case folded.
bool containsIgnoringCase(const icu::UnicodeString& text, const icu::UnicodeString& part);

}  // namespace duzuruz::text
