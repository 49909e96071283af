#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzuruz {

// The latest pair of texts the live recogniser reported: what it has settled and its volatile tail.
struct LiveTranscriptSnapshot {
    std::string finalized;
    std::string provisional;
    bool operator==(const LiveTranscriptSnapshot&) const = default;
};

// The non-empty ones of finalized and provisional, joined with one space.
std::string accessibilityText(const LiveTranscriptSnapshot& snapshot);

// One word of the caption. Its id depends only on its part and position, so a word the recogniser revises
// keeps its view (and its reveal state) while a word that becomes final gets a new one.
struct TranscriptToken {
    enum class State { finalized, provisional };
    std::string id;  // "finalized-0", "provisional-3"
    std::string text;
    State state;
    int characterOffset;  // in characters (grapheme clusters), one separator counted per word
    bool isTail;          // last word of the provisional part only
    bool operator==(const TranscriptToken&) const = default;
};

std::string_view name(TranscriptToken::State state);  // "finalized" / "provisional"
// The words of `text` (split at Unicode white space, runs counting once).
std::vector<TranscriptToken> makeTokens(std::string_view text, TranscriptToken::State state);
// finalized tokens followed by provisional tokens
std::vector<TranscriptToken> captionTokens(const LiveTranscriptSnapshot& snapshot);

// Timing of the letters of a provisional word as they appear: unchanged leading letters stay put, new ones
// ripple in left to right.
namespace TranscriptReveal {
inline constexpr double kPerCharacterDelay = 0.012;  // seconds
inline constexpr double kMaxDelay = 0.34;
inline constexpr double kDuration = 0.14;  // ease-out

// The characters (grapheme clusters) of `word`, in order, as the view draws them one by one.
std::vector<std::string> characters(std::string_view word);
// leading characters (grapheme clusters) old and new share; canonically equivalent characters count as shared
int preservedPrefixCount(std::string_view oldText, std::string_view newText);
// Whether character `index` animates in; those of the preserved prefix are drawn in place at once.
bool animates(int index, int preservedPrefixCount);
// delay before character `index` of a word at `characterOffset` animates in (0 when it does not animate)
double delay(int characterOffset, int index, int preservedPrefixCount);
}  // namespace TranscriptReveal

// Places caption tokens left to right, wrapping to a new line when the next one would overflow; a token
// wider than the line gets a line of its own and is never split.
struct TranscriptFlowLayout {
    double horizontalSpacing = 5;
    double verticalSpacing = 7;
    struct Size {
        double width = 0, height = 0;
        bool operator==(const Size&) const = default;
    };
    struct Point {
        double x = 0, y = 0;
        bool operator==(const Point&) const = default;
    };
    struct Result {
        std::vector<Point> positions;  // top-leading corner of each token, in order
        Size size;
    };
    // proposedWidth absent (or not finite) = unbounded
    Result layout(const std::vector<Size>& tokens, std::optional<double> proposedWidth) const;
};

}  // namespace duzuruz
