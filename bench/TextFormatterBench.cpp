/*
 * Times TextFormatter::format on a 2,000-word dictation made of repeated phrases, with a two-entry
 * dictionary. It reports throughput as bytes of input text per second.
 */
#include "core/text/TextFormatter.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A 2,000-word dictation with the fillers, spoken commands and dictionary hits real ones have.
std::string dictation(int words) {
    static const char* phrases[] = {"um so the deploy to staging is on friday",
                                    "uh and jira ticket four two one",
                                    "new line",
                                    "please ask claude code to review the pull request",
                                    "hmm then we ship",
                                    "new paragraph",
                                    "the numbers were er twelve and 7"};
    std::string text;
    int count = 0;
    // Words per phrase are counted as spaces plus one. One cycle of the seven phrases holds
    // 9+7+2+9+4+2+7 = 40 words, so 2000 is reached after exactly 50 cycles, and the text ends with
    // a trailing space.
    for (size_t i = 0; count < words; ++i) {
        const std::string phrase = phrases[i % std::size(phrases)];
        text += phrase + ' ';
        count += static_cast<int>(std::count(phrase.begin(), phrase.end(), ' ')) + 1;
    }
    return text;
}

void BM_Format2000Words(benchmark::State& state) {
    // Both dictionary keys occur in the phrases, so every cycle hits the dictionary.
    const duzuruz::TextFormatter formatter({{"jira", "Jira"}, {"claude code", "Claude Code"}});
    const std::string text = dictation(2000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatter.format(text));
    }
    // Iterations times the input size, so the report shows input bytes formatted per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Format2000Words)->Unit(benchmark::kMicrosecond);

}  // namespace
