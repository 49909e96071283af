/*
 * Cleans up dictated text: run trims it, optionally strips spoken fillers, turns spoken "new line"
 * and "new paragraph" into line breaks, applies the user's dictionary, tidies spacing and
 * punctuation, capitalizes sentence starts and closes text ending in a letter or digit with a
 * period. The dictionary is compiled once into a PhraseReplacer in the constructor and shared by
 * every later call. format and formatExact differ only in whether fillers are dropped, and their
 * UTF-8 overloads convert around the UnicodeString ones. loadDictionary reads the word map from a
 * data file, and runSelfTest checks the pipeline against fixed cases.
 */
#include "core/text/TextFormatter.hpp"

#include "core/storage/DataFile.hpp"
#include "core/text/PhraseReplacer.hpp"
#include "core/text/Unicode.hpp"

#include <algorithm>
#include <ostream>

namespace duzuruz {

using icu::UnicodeString;
using text::Regex;

namespace {

// One alternation is equivalent to applying the words one by one: a match keeps the white space before
// the filler and needs white space or the end after it, so removing one filler never creates or hides
// another. Longer words come first only for readability; the lookahead makes the order irrelevant.
const Regex& fillerPattern() {
    static const Regex pattern(R"((?i)(^|\s)(?:umm|uhh|uhm|erm|ehm|mhm|hmm|um|uh|er)[,.]?(?=\s|$))");
    return pattern;
}

}  // namespace

// The same ten words the filler pattern alternates over, kept as a list.
const std::vector<std::string>& TextFormatter::fillers() {
    static const std::vector<std::string> words{"um", "umm", "uh",  "uhh", "uhm",
                                                "er", "erm", "ehm", "mhm", "hmm"};
    return words;
}

TextFormatter::TextFormatter(Dictionary dictionary) : dictionary_(std::move(dictionary)) {
    // asTemplate makes the replacer treat each replacement as a regex replacement template rather
    // than literal text; an empty dictionary builds an empty replacer, whose apply returns the
    // text unchanged.
    PhraseReplacer::Builder rules(PhraseReplacer::Insert::asTemplate);
    rules.reserve(dictionary_.size());
    for (const auto& [heard, replacement] : dictionary_) {
        rules.add(text::fromUtf8(heard), text::fromUtf8(replacement));
    }
    replacer_ = std::move(rules).build();
}

std::string TextFormatter::format(std::string_view raw) const {
    return text::toUtf8(format(text::fromUtf8(raw)));
}

std::string TextFormatter::formatExact(std::string_view raw) const {
    return text::toUtf8(formatExact(text::fromUtf8(raw)));
}

UnicodeString TextFormatter::format(const UnicodeString& raw) const {
    return run(raw, true);
}
UnicodeString TextFormatter::formatExact(const UnicodeString& raw) const {
    return run(raw, false);
}

// Dictionary replacement runs before tidying, so spacing and marks it introduces are cleaned up
// too; capitalizing runs last so it sees the final sentence boundaries.
UnicodeString TextFormatter::run(const UnicodeString& raw, bool dropFillers) const {
    UnicodeString t = text::trimWhiteSpace(raw);
    if (t.isEmpty()) {
        return t;
    }
    if (dropFillers) {
        t = removeFillers(t);
    }
    t = applySpokenCommands(t);
    t = applyDictionary(t);
    t = tidyWhitespaceAndPunctuation(t);
    t = capitalizeSentences(t);
    // Filler removal can leave nothing: "um" becomes "" and stays empty, with no period appended.
    if (!t.isEmpty()) {
        const UChar32 last = text::lastGrapheme(t).char32At(0);
        // Only a trailing letter or digit gets a period, so "already punctuated!" keeps its own
        // mark.
        if (text::isLetter(last) || text::isNumber(last)) {
            t.append(u'.');
        }
    }
    return t;
}

UnicodeString TextFormatter::removeFillers(const UnicodeString& text) {
    // Group 1 puts back the white space before the filler, so "this is, uh, a test" becomes "this
    // is,  a test", and the doubled space later collapses to one.
    return fillerPattern().replaceAll(text, u"$1");
}

UnicodeString TextFormatter::applySpokenCommands(const UnicodeString& text) {
    // A comma or period and the white space on either side are consumed with the command, so
    // "first line new line second line" becomes "first line\nsecond line"; "newline" without a
    // space also counts as a line command.
    static const Regex paragraph(R"((?i)[,.]?\s*\bnew paragraph[,.]?\s*)");
    static const Regex line(R"((?i)[,.]?\s*\bnew ?line[,.]?\s*)");
    return line.replaceAll(paragraph.replaceAll(text, u"\n\n"), u"\n");
}

UnicodeString TextFormatter::applyDictionary(const UnicodeString& text) const {
    return replacer_.apply(text);
}

UnicodeString TextFormatter::tidyWhitespaceAndPunctuation(const UnicodeString& text) {
    static const Regex spaceRuns(R"([ \t]+)");
    static const Regex spaceBeforeMark(R"( +([,.;:!?]))");
    static const Regex doubledMark(R"(([,.;:!?])[,.])");
    static const Regex manyBreaks(R"(\n{3,})");

    // Only spaces and tabs collapse here; line breaks survive until the per-line pass below.
    UnicodeString t = spaceRuns.replaceAll(text, u" ");
    t = spaceBeforeMark.replaceAll(t, u"$1");
    // Of two adjacent marks where the second is a comma or period, the first is kept: "hello , ."
    // becomes "hello,." and then "hello,".
    t = doubledMark.replaceAll(t, u"$1");

    // Each line is trimmed of spaces and tabs on its own, so a break never keeps indentation or
    // trailing blanks; runs of three or more breaks then shrink to one blank line.
    UnicodeString joined;
    int32_t start = 0;
    while (true) {
        const int32_t newline = t.indexOf(u'\n', start);
        const int32_t end = newline < 0 ? t.length() : newline;
        joined.append(text::trimSpacesAndTabs(UnicodeString(t, start, end - start)));
        if (newline < 0) {
            break;
        }
        joined.append(u'\n');
        start = newline + 1;
    }
    return text::trimWhiteSpace(manyBreaks.replaceAll(joined, u"\n\n"));
}

UnicodeString TextFormatter::capitalizeSentences(const UnicodeString& text) {
    UnicodeString out;
    bool capitalizeNext = true;
    // Working on grapheme clusters uppercases a letter together with any combining marks attached
    // to it.
    text::forEachGrapheme(text, [&](int32_t start, int32_t limit) {
        const UnicodeString cluster(text, start, limit - start);
        const UChar32 c = cluster.char32At(0);
        if (capitalizeNext && text::isLetter(c)) {
            out.append(text::uppercased(cluster));
            capitalizeNext = false;
            return;
        }
        out.append(cluster);
        // Line breaks also start a new sentence, so "intro\n\ndetails" capitalizes both lines.
        if (c == u'.' || c == u'!' || c == u'?' || text::isLineBreak(c)) {
            capitalizeNext = true;
        } else if (text::isWhiteSpace(c)) {
            // unchanged
        } else if (c == u'"' || c == u'\'' || c == u'(' || c == u'[' || c == u'{') {
            // an opener before a sentence's first letter keeps the capital for it
        } else {
            capitalizeNext = false;
        }
    });
    return out;
}

TextFormatter::Dictionary TextFormatter::loadDictionary(const std::filesystem::path& file) {
    const auto read = DataFile(file).read();
    Dictionary dictionary;
    // A missing, unreadable or non-object file yields an empty dictionary rather than an error.
    if (read.state != DataFile::State::Readable || !read.value.is_object()) {
        return dictionary;
    }
    for (const auto& [key, value] : read.value.items()) {
        if (!value.is_string()) {
            return {};  // the file decodes as a string map or not at all
        }
        dictionary.emplace(key, value.get<std::string>());
    }
    return dictionary;
}

bool TextFormatter::runSelfTest(std::ostream& out) {
    const TextFormatter formatter({{"jira", "Jira"}, {"claude code", "Claude Code"}});
    const std::pair<const char*, const char*> cases[] = {
        {"um hello world", "Hello world."},
        {"this is, uh, a test", "This is, a test."},
        {"first line new line second line", "First line\nSecond line."},
        {"intro new paragraph details here", "Intro\n\nDetails here."},
        {"file a ticket in jira today", "File a ticket in Jira today."},
        {"i use claude code daily", "I use Claude Code daily."},
        {"hello world. this is fine", "Hello world. This is fine."},
        {"  spaced   out   words ", "Spaced out words."},
        {"already punctuated!", "Already punctuated!"},
        {"", ""},
    };
    bool allPassed = true;
    for (const auto& [input, expected] : cases) {
        const std::string output = formatter.format(std::string_view(input));
        const bool passed = output == expected;
        allPassed = allPassed && passed;
        out << (passed ? "PASS" : "FAIL") << ": \"" << input << "\" -> \"" << output << "\"";
        if (!passed) {
            out << " (expected \"" << expected << "\")";
        }
        out << '\n';
    }
    // Without filler removal "um" stays and is capitalized as the sentence's first word, while the
    // spacing is still tidied.
    const bool exactPassed = formatter.formatExact(std::string_view("um hello   world")) == "Um hello world.";
    out << (exactPassed ? "PASS" : "FAIL") << ": exact formatting preserves filler\n";
    return allPassed && exactPassed;
}

}  // namespace duzuruz
