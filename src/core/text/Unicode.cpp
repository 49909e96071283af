/*
 * Wraps ICU for the program's text handling: UTF-8 conversion, a compiled regular expression that
 * turns ICU error codes into exceptions, character-class tests, trimming, case and diacritic
 * folding, splitting at white space and walking grapheme clusters. All trimming goes through
 * trimBy, which drops code points from both ends while a predicate holds. The grapheme functions
 * share one break iterator per thread, and each call re-points it with setText, so a callback
 * given to forEachGrapheme must not call lastGrapheme, graphemeOffset or the slow path of
 * graphemeCount on the same thread. Normalization falls back to the unchanged input when ICU
 * reports an error.
 */
#include "core/text/Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <stdexcept>

namespace duzuruz::text {

icu::UnicodeString fromUtf8(std::string_view utf8) {
    // StringPiece takes an int32_t length, so the size_t length is narrowed here.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

Regex::Regex(const icu::UnicodeString& pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // The pattern is owned by pattern_ from here on; on failure the exception names the pattern
    // and ICU's error code, but not the position held in parseError.
    pattern_.reset(icu::RegexPattern::compile(pattern, flags, parseError, status));
    if (U_FAILURE(status)) {
        throw std::invalid_argument("invalid regular expression \"" + toUtf8(pattern) +
                                    "\": " + u_errorName(status));
    }
}

// Every call makes a fresh matcher bound to `text`, so a Regex keeps no match state between calls
// and its const methods can share one pattern; the matcher reads `text` in place, so `text` must
// outlive it.
std::unique_ptr<icu::RegexMatcher> Regex::matcher(const icu::UnicodeString& text) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern_->matcher(text, status));
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("regular expression matcher: ") + u_errorName(status));
    }
    return m;
}

icu::UnicodeString Regex::replaceAll(const icu::UnicodeString& text,
                                     const icu::UnicodeString& replacement) const {
    auto m = matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    // A template that ICU rejects, such as "$3" with no third group, fails here; the matcher is
    // rewound and the replacement retried escaped, so "cost $3" is inserted as the literal text
    // "cost $3".
    icu::UnicodeString result = m->replaceAll(replacement, status);
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        m->reset();
        result = m->replaceAll(escapedTemplate(replacement), status);
        if (U_FAILURE(status)) {
            throw std::runtime_error(std::string("regular expression replace: ") + u_errorName(status));
        }
    }
    return result;
}

bool Regex::matches(const icu::UnicodeString& text) const {
    auto m = matcher(text);
    UErrorCode status = U_ZERO_ERROR;
    // Requires the whole text to match; an ICU error counts as no match.
    return m->matches(status) && U_SUCCESS(status);
}

bool Regex::find(const icu::UnicodeString& text) const {
    return matcher(text)->find();
}

void Regex::forEachMatch(const icu::UnicodeString& text,
                         const std::function<void(const icu::RegexMatcher&)>& onMatch) const {
    auto m = matcher(text);
    // Each find resumes after the previous match; the matcher handed to onMatch is destroyed when
    // this returns, so callers must copy out groups or offsets inside the callback.
    while (m->find()) {
        onMatch(*m);
    }
}

icu::UnicodeString escapedPattern(const icu::UnicodeString& literal) {
    icu::UnicodeString out;
    // Walks code points, advancing by U16_LENGTH, so a surrogate pair is copied whole and never
    // split by an escape. Example: "a.b(c)" becomes "a\.b\(c\)", while letters, digits, "_" and
    // all non-ASCII characters are copied unchanged.
    for (int32_t i = 0; i < literal.length();) {
        const UChar32 c = literal.char32At(i);
        // In ICU a backslash before any ASCII character that is not a letter or digit makes it literal.
        if (c < 0x80 && !u_isalnum(c) && c != u'_') {
            out.append(u'\\');
        }
        out.append(c);
        i += U16_LENGTH(c);
    }
    return out;
}

icu::UnicodeString escapedTemplate(const icu::UnicodeString& literal) {
    icu::UnicodeString out;
    // A plain code-unit loop suffices because only "\" and "$" are special in a template and
    // neither can be half of a surrogate pair. Example: "$1\" becomes "\$1\\".
    for (int32_t i = 0; i < literal.length(); ++i) {
        const char16_t c = literal.charAt(i);
        if (c == u'\\' || c == u'$') {
            out.append(u'\\');
        }
        out.append(c);
    }
    return out;
}

bool isLetter(UChar32 c) {
    // The L mask covers all five letter categories: Lu, Ll, Lt, Lm and Lo.
    return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
}
bool isNumber(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}
bool isWhiteSpace(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
}
bool isSpaceOrTab(UChar32 c) {
    // Unlike isWhiteSpace this excludes line breaks, but includes every Zs character such as
    // U+00A0 no-break space.
    return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR;
}
bool isLineBreak(UChar32 c) {
    // LF, CR, vertical tab, form feed, next line, line separator and paragraph separator.
    return c == u'\n' || c == u'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isPunctuation(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0;
}
bool isUpperCase(UChar32 c) {
    return u_charType(c) == U_UPPERCASE_LETTER;
}
bool isAlphanumeric(UChar32 c) {
    // Marks are included, so a combining accent counts as part of the word it follows.
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

namespace {

template <typename Drop>
icu::UnicodeString trimBy(const icu::UnicodeString& text, Drop drop) {
    // Both loops step by code point with moveIndex32, so a surrogate pair is kept or dropped as a
    // unit. If every character is dropped, start meets limit and the result is empty; for example
    // trimPunctuation("¡Hola!") gives "Hola" and trimPunctuation("...") gives "".
    int32_t start = 0;
    int32_t limit = text.length();
    while (start < limit && drop(text.char32At(start))) {
        start = text.moveIndex32(start, 1);
    }
    while (limit > start) {
        const int32_t prev = text.moveIndex32(limit, -1);
        if (!drop(text.char32At(prev))) {
            break;
        }
        limit = prev;
    }
    return icu::UnicodeString(text, start, limit - start);
}

icu::BreakIterator& characterBreaks() {
    // Creating a break iterator loads rules; keep one per thread.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it) {
            throw std::runtime_error(std::string("grapheme break iterator: ") + u_errorName(status));
        }
        return it;
    }();
    return *iterator;
}

}  // namespace

icu::UnicodeString trimWhiteSpace(const icu::UnicodeString& text) {
    return trimBy(text, isWhiteSpace);
}
icu::UnicodeString trimSpacesAndTabs(const icu::UnicodeString& text) {
    return trimBy(text, isSpaceOrTab);
}
icu::UnicodeString trimPunctuation(const icu::UnicodeString& text) {
    return trimBy(text, isPunctuation);
}
icu::UnicodeString trimWhiteSpaceAndPunctuation(const icu::UnicodeString& text) {
    return trimBy(text, [](UChar32 c) { return isWhiteSpace(c) || isPunctuation(c); });
}
icu::UnicodeString trimCharacters(const icu::UnicodeString& text, std::u16string_view characters) {
    return trimBy(text, [characters](UChar32 c) {
        // `characters` holds code units, so supplementary code points are never matched and are
        // never dropped.
        return c <= 0xFFFF && characters.find(static_cast<char16_t>(c)) != std::u16string_view::npos;
    });
}

icu::UnicodeString lowercased(const icu::UnicodeString& text) {
    icu::UnicodeString copy = text;
    // The root locale skips language-specific rules such as the Turkish dotless i; toLower changes
    // the copy in place and returns it.
    return copy.toLower(icu::Locale::getRoot());
}
icu::UnicodeString uppercased(const icu::UnicodeString& text) {
    icu::UnicodeString copy = text;
    return copy.toUpper(icu::Locale::getRoot());
}
icu::UnicodeString caseFolded(const icu::UnicodeString& text) {
    icu::UnicodeString copy = text;
    return copy.foldCase(U_FOLD_CASE_DEFAULT);
}

namespace {

const icu::Normalizer2& normalizer(bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    // These are ICU-owned singletons and must not be deleted.
    const icu::Normalizer2* n =
        compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !n) {
        throw std::runtime_error(std::string("Unicode normalizer: ") + u_errorName(status));
    }
    return *n;
}

icu::UnicodeString normalized(const icu::UnicodeString& text, bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer(compose).normalize(text, status);
    // On an ICU error the input comes back unchanged, so callers never see the failure.
    return U_FAILURE(status) ? text : out;
}

}  // namespace

icu::UnicodeString caseAndDiacriticFolded(const icu::UnicodeString& text) {
    // NFD splits precomposed letters so their accents become separate Mn marks that the loop
    // drops: "é" becomes "e" plus U+0301, then "e". Letters with no decomposition, such as "ø",
    // stay as they are. Spacing (Mc) and enclosing (Me) marks are kept.
    const icu::UnicodeString decomposed = normalized(text, false);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) {
            bare.append(c);
        }
        i += U16_LENGTH(c);
    }
    return caseFolded(bare);
}

icu::UnicodeString composed(const icu::UnicodeString& text) {
    return normalized(text, true);
}

std::vector<icu::UnicodeString> splitAtWhiteSpace(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> pieces;
    int32_t i = 0;
    const int32_t length = text.length();
    // Each pass skips a run of white space and then collects the following run of other
    // characters; the i > start test stops trailing white space from adding an empty piece, so "
    // a  b " gives ["a", "b"].
    while (i < length) {
        while (i < length && isWhiteSpace(text.char32At(i))) {
            i = text.moveIndex32(i, 1);
        }
        const int32_t start = i;
        while (i < length && !isWhiteSpace(text.char32At(i))) {
            i = text.moveIndex32(i, 1);
        }
        if (i > start) {
            pieces.emplace_back(text, start, i - start);
        }
    }
    return pieces;
}

icu::UnicodeString joined(const std::vector<icu::UnicodeString>& pieces,
                          const icu::UnicodeString& separator) {
    icu::UnicodeString out;
    // An empty vector gives an empty string, and one piece gives that piece with no separator.
    for (size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) {
            out.append(separator);
        }
        out.append(pieces[k]);
    }
    return out;
}

void forEachGrapheme(const icu::UnicodeString& text, const std::function<void(int32_t, int32_t)>& onCluster) {
    auto& it = characterBreaks();
    it.setText(text);
    int32_t start = it.first();
    // first() yields 0 and each next() yields the following boundary, so each callback gets one
    // cluster's [start, limit); on empty text next() returns DONE at once and onCluster is never
    // called.
    for (int32_t limit = it.next(); limit != icu::BreakIterator::DONE; start = limit, limit = it.next()) {
        onCluster(start, limit);
    }
}

icu::UnicodeString lastGrapheme(const icu::UnicodeString& text) {
    if (text.isEmpty()) {
        return {};
    }
    auto& it = characterBreaks();
    it.setText(text);
    // last() lands on the text's length and previous() steps back one boundary, so "e" plus U+0301
    // comes back whole as two code units.
    const int32_t limit = it.last();
    const int32_t start = it.previous();
    return icu::UnicodeString(text, start, limit - start);
}

int32_t graphemeCount(const icu::UnicodeString& text) {
    // Below U+0300 nothing combines except CR LF, so most text needs no break iterator.
    bool simple = true;
    // Below U+0300 no code unit is a surrogate or a combining mark, so each code unit is one
    // cluster: "Bjørn" counts 5 without the iterator. Any CR takes the slow path because CR LF
    // forms a single cluster.
    for (int32_t i = 0; i < text.length() && simple; ++i) {
        simple = text.charAt(i) < 0x300 && text.charAt(i) != u'\r';
    }
    if (simple) {
        return text.length();
    }
    int32_t count = 0;
    forEachGrapheme(text, [&](int32_t, int32_t) { ++count; });
    return count;
}

int32_t graphemeOffset(const icu::UnicodeString& text, int32_t count) {
    if (count <= 0 || text.isEmpty()) {
        return 0;
    }
    auto& it = characterBreaks();
    it.setText(text);
    it.first();
    // next(count) moves `count` boundaries forward and returns DONE when there are fewer clusters;
    // for "abc" and count 5 the result is 3.
    const int32_t offset = it.next(count);
    return offset == icu::BreakIterator::DONE ? text.length() : offset;
}

bool containsIgnoringCase(const icu::UnicodeString& text, const icu::UnicodeString& part) {
    icu::UnicodeString foldedText(text);
    icu::UnicodeString foldedPart(part);
    return foldedText.foldCase().indexOf(foldedPart.foldCase()) >= 0;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only bytes 'A'..'Z' change; UTF-8 multi-byte sequences use bytes of 0x80 and above, so
        // they pass through intact.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

void appendSeparated(std::string& text, std::string_view piece, std::string_view separator) {
    // The empty piece is rejected before the separator is added, so no dangling separator is ever
    // left.
    if (piece.empty()) {
        return;
    }
    if (!text.empty()) {
        text += separator;
    }
    text += piece;
}

}  // namespace duzuruz::text
