/*
 * Turns live recognizer snapshots, finalized text plus a provisional tail, into word tokens with
 * character offsets. It finds which grapheme clusters of an updated word are new, so that only
 * those animate, each with a staggered and capped delay. It also places measured token sizes in
 * wrapping lines. All character counts are in grapheme clusters, so a letter with its accent
 * counts as one.
 */
#include "core/session/LiveTranscript.hpp"

#include "core/text/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

namespace duzuruz {

namespace {

std::vector<icu::UnicodeString> clusters(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> out;
    text::forEachGrapheme(
        text, [&](int32_t start, int32_t limit) { out.emplace_back(text, start, limit - start); });
    return out;
}

}  // namespace

std::string accessibilityText(const LiveTranscriptSnapshot& snapshot) {
    std::string out = snapshot.finalized;
    text::appendSeparated(out, snapshot.provisional);
    return out;
}

// An enum value outside the two cases gives an empty name.
std::string_view name(TranscriptToken::State state) {
    switch (state) {
        case TranscriptToken::State::finalized:
            return "finalized";
        case TranscriptToken::State::provisional:
            return "provisional";
    }
    return {};
}

// Offsets count each word's clusters plus one for a single separating space: "hi there" gives
// offsets 0 and 3. Ids such as "finalized-0" are unique only within one state.
std::vector<TranscriptToken> makeTokens(std::string_view text, TranscriptToken::State state) {
    const auto words = text::splitAtWhiteSpace(text::fromUtf8(text));
    std::vector<TranscriptToken> tokens;
    tokens.reserve(words.size());
    int offset = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        tokens.push_back({
            .id = std::string(name(state)) + "-" + std::to_string(i),
            .text = text::toUtf8(words[i]),
            .state = state,
            .characterOffset = offset,
            .isTail = state == TranscriptToken::State::provisional && i + 1 == words.size(),
        });
        offset += static_cast<int>(text::graphemeCount(words[i])) + 1;
    }
    return tokens;
}

// Each call to makeTokens restarts offsets at 0, so provisional tokens start from 0 and not after
// the finalized text.
std::vector<TranscriptToken> captionTokens(const LiveTranscriptSnapshot& snapshot) {
    auto tokens = makeTokens(snapshot.finalized, TranscriptToken::State::finalized);
    auto provisional = makeTokens(snapshot.provisional, TranscriptToken::State::provisional);
    tokens.insert(tokens.end(), std::make_move_iterator(provisional.begin()),
                  std::make_move_iterator(provisional.end()));
    return tokens;
}

namespace TranscriptReveal {

std::vector<std::string> characters(std::string_view word) {
    std::vector<std::string> out;
    for (const auto& cluster : clusters(text::fromUtf8(word))) {
        out.push_back(text::toUtf8(cluster));
    }
    return out;
}

// The count stops at the first cluster that differs even after composition; clusters from there on
// are new.
int preservedPrefixCount(std::string_view oldText, std::string_view newText) {
    const auto oldClusters = clusters(text::fromUtf8(oldText));
    const auto newClusters = clusters(text::fromUtf8(newText));
    const size_t shorter = std::min(oldClusters.size(), newClusters.size());
    size_t count = 0;
    // A recogniser may switch between composed and decomposed spellings; the letter on screen is the same.
    while (count < shorter && (oldClusters[count] == newClusters[count] ||
                               text::composed(oldClusters[count]) == text::composed(newClusters[count]))) {
        ++count;
    }
    return static_cast<int>(count);
}

bool animates(int index, int preservedPrefixCount) {
    return index >= preservedPrefixCount;
}

// With offset 3, index 2 and one preserved cluster, position is 3 + 2 - 1 = 4, so the delay is 4 ×
// kPerCharacterDelay, capped at kMaxDelay.
double delay(int characterOffset, int index, int preservedPrefixCount) {
    if (!animates(index, preservedPrefixCount)) {
        return 0;
    }
    // In double, so far-out offsets cannot overflow before the cap applies.
    const double position = static_cast<double>(characterOffset) + index - preservedPrefixCount;
    return std::min(std::max(position, 0.0) * kPerCharacterDelay, kMaxDelay);
}

}  // namespace TranscriptReveal

// A missing, infinite or NaN width means no wrapping: everything goes on one line.
TranscriptFlowLayout::Result TranscriptFlowLayout::layout(const std::vector<Size>& tokens,
                                                          std::optional<double> proposedWidth) const {
    const bool bounded = proposedWidth && std::isfinite(*proposedWidth);
    const double maxWidth = bounded ? *proposedWidth : 0;
    Result result;
    result.positions.reserve(tokens.size());
    double x = 0, y = 0, lineHeight = 0, widestLine = 0;
    for (const Size& token : tokens) {
        // A line breaks only after its first token (x > 0), so a token wider than the width sits
        // alone on its line and overflows.
        if (bounded && x > 0 && x + token.width > maxWidth) {
            widestLine = std::max(widestLine, x - horizontalSpacing);
            y += lineHeight + verticalSpacing;
            x = 0;
            lineHeight = 0;
        }
        result.positions.push_back({x, y});
        x += token.width + horizontalSpacing;
        lineHeight = std::max(lineHeight, token.height);
    }
    // A negative proposal cannot be honoured; report an empty width rather than a negative one.
    result.size.width =
        bounded ? std::max(maxWidth, 0.0) : std::max({x - horizontalSpacing, 0.0, widestLine});
    // No tokens give a height of 0.
    result.size.height = y + lineHeight;
    return result;
}

}  // namespace duzuruz
