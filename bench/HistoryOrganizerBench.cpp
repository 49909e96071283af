/*
 * Times two operations on the same synthetic 50-entry history: grouping it with
 * HistoryOrganizer::projects, and, as a reference, parsing and decoding the list from its compact
 * JSON text. Both benchmarks build their input with fiftyEntries, so the two timings describe
 * identical data.
 */
#include "core/history/HistoryOrganizer.hpp"
#include "core/storage/DataFile.hpp"
#include "core/storage/Uuid.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

// A full history of 50 entries, 20 minutes apart, so every pair in a row needs the keyword comparison.
std::vector<duzuruz::HistoryEntry> fiftyEntries() {
    // Five sentences cycled by k % 5, so each text appears ten times and neighbouring entries
    // always differ.
    static const char* texts[] = {
        "Please create a release checklist for the billing dashboard with owners and dates.",
        "Summarise the customer interviews about onboarding and list the three biggest complaints.",
        "Write a short reply to the vendor asking for the updated invoice before Friday.",
        "Draft a migration plan for moving the reporting database to the new cluster.",
        "Could you please turn these meeting notes into action items for the design team."};
    std::vector<duzuruz::HistoryEntry> entries;
    for (int k = 0; k < 50; ++k) {
        const std::string text = texts[k % std::size(texts)];
        // The timestamp 1200.0 * (50 - k) falls as k rises: entry 0 gets 60000, entry 1 gets
        // 58800, entry 49 gets 1200.
        entries.push_back(
            {duzuruz::Uuid::make(), text, text, 1200.0 * (50 - k), 6.0, duzuruz::OutputMode::prompt});
    }
    return entries;
}

// Reference: decoding the same 50 entries from history.json's text, as the store does at start.
void BM_DecodeHistoryOf50(benchmark::State& state) {
    // Encoding and compacting run once, outside the timed loop, so each iteration pays only for
    // the parse and decodeList.
    const std::string bytes = duzuruz::compactJson(duzuruz::HistoryEntry::encodeList(fiftyEntries()));
    for (auto _ : state) {
        benchmark::DoNotOptimize(duzuruz::HistoryEntry::decodeList(nlohmann::json::parse(bytes)));
    }
}
BENCHMARK(BM_DecodeHistoryOf50)->Unit(benchmark::kMicrosecond);

void BM_ProjectsOf50(benchmark::State& state) {
    // Built once; every iteration groups the same unchanged vector.
    const auto entries = fiftyEntries();
    for (auto _ : state) {
        benchmark::DoNotOptimize(duzuruz::HistoryOrganizer::projects(entries));
    }
}
BENCHMARK(BM_ProjectsOf50)->Unit(benchmark::kMicrosecond);

}  // namespace
