#include "core/storage/DataFile.hpp"
#include "core/storage/Uuid.hpp"
#include "core/text/TextFormatter.hpp"
#include "core/userdata/LearnedStore.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace {
namespace fs = std::filesystem;

// A 500-word dictation; a few of its phrases are among the learned corrections.
std::string dictation500() {
    static const char* phrases[] = {
        "so we run cube control apply on the staging cluster", "then ask post grease for the slow queries",
        "and tell bjorn the numbers before friday", "the dashboard release needs one more review"};
    std::string text;
    int words = 0;
    for (size_t i = 0; words < 500; ++i) {
        const std::string phrase = phrases[i % std::size(phrases)];
        text += phrase + ' ';
        words += static_cast<int>(std::count(phrase.begin(), phrase.end(), ' ')) + 1;
    }
    return text;
}

// A data directory holding a full learned.json: 300 corrections, three of them heard in the dictation.
class LearnedDirectory {
  public:
    LearnedDirectory() {
        std::string tmpl = (fs::temp_directory_path() / "duzuruz-bench-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
        duzuruz::LearnedData data;
        data.corrections.push_back({duzuruz::Uuid::make(), "cube control", "kubectl", 3});
        data.corrections.push_back({duzuruz::Uuid::make(), "post grease", "Postgres", 1});
        data.corrections.push_back({duzuruz::Uuid::make(), "bjorn", "Bjørn", 2});
        for (int k = 0; data.corrections.size() < duzuruz::LearnedStore::kLimit; ++k) {
            data.corrections.push_back({duzuruz::Uuid::make(), "unheard phrase " + std::to_string(k),
                                        "Term" + std::to_string(k), 1});
        }
        duzuruz::DataFile(path_ / duzuruz::LearnedStore::kFileName)
            .write(duzuruz::LearnedStore::encode(data));
    }
    ~LearnedDirectory() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Reference: the formatter, which runs on the same text just before the learned corrections.
void BM_FormatterOn500Words(benchmark::State& state) {
    const duzuruz::TextFormatter formatter;
    const std::string text = dictation500();
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatter.format(text));
    }
}
BENCHMARK(BM_FormatterOn500Words)->Unit(benchmark::kMillisecond);

// Reads and decodes the file and compiles 300 patterns at each call, as every dictation does.
void BM_LearnedApply300On500Words(benchmark::State& state) {
    const LearnedDirectory directory;
    const std::string text = dictation500();
    for (auto _ : state) {
        benchmark::DoNotOptimize(duzuruz::LearnedStore::apply(text, directory.path()));
    }
}
BENCHMARK(BM_LearnedApply300On500Words)->Unit(benchmark::kMillisecond);

}  // namespace
