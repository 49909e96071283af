#include "core/history/HistoryEntry.hpp"
#include "core/history/HistoryStore.hpp"
#include "core/userdata/LearnedStore.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

namespace duzuruz {
namespace {
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// What the writers reported as done: each line is printed after the store's call returned.
struct Acknowledged {
    int begun = 0;
    std::set<std::string> history, terms, corrections;

    void take(const std::string& line) {
        std::istringstream in(line);
        std::string kind, value;
        in >> kind >> value;
        if (kind == "begin") {
            ++begun;
        } else if (kind == "history") {
            history.insert(value);
        } else if (kind == "term") {
            terms.insert(value);
        } else if (kind == "correction") {
            corrections.insert(value);
        }
    }
};

// Every line the writer printed before it died.
void drain(test::ChildProcess& writer, Acknowledged& done) {
    while (auto line = writer.readLine(milliseconds(2000))) {
        done.take(*line);
    }
}

// Both files, whenever they exist, are whole JSON in the form their stores read.
void expectWholeFiles(const fs::path& dir) {
    if (const fs::path file = dir / HistoryStore::kFileName; fs::exists(file)) {
        const auto value = nlohmann::json::parse(test::readFile(file));
        EXPECT_TRUE(HistoryEntry::decodeList(value).has_value()) << value;
    }
    if (const fs::path file = dir / LearnedStore::kFileName; fs::exists(file)) {
        const auto value = nlohmann::json::parse(test::readFile(file));
        EXPECT_TRUE(LearnedStore::decode(value).has_value()) << value;
    }
}

// Two processes add to the history and the learned store at once and are killed with SIGKILL at random
// moments, again and again: the files always parse, every addition a writer saw succeed is kept (the other
// process's writes do not overwrite it), and no temporary copy outlives the next write.
TEST(CrashSafety, WritersKilledAtRandomLoseNothingTheyReportedSaved) {
    test::TempDir dir;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pause = [&](int maxMs) {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (maxMs * 1000 + 1)));
    };

    // Fewer additions than the history keeps, so every acknowledged entry must still be there.
    const int budget = static_cast<int>(HistoryStore::kLimit) - 2;
    Acknowledged done;
    int next = 0;
    for (int rounds = 0; budget - done.begun >= 2 && rounds < 200; ++rounds) {
        const std::string share = std::to_string((budget - done.begun) / 2);
        test::ChildProcess a(DUZURUZ_STORE_WRITER, {dir.path().string(), "a", std::to_string(next), share});
        test::ChildProcess b(DUZURUZ_STORE_WRITER, {dir.path().string(), "b", std::to_string(next), share});
        next += 1000;
        // Killed once the first is past its start, the other wherever it is, its start included.
        if (auto line = (rounds % 2 == 0 ? a : b).readLine(milliseconds(10000))) {
            done.take(*line);
        }
        pause(30);
        const bool aFirst = random() % 2 == 0;
        ::kill(aFirst ? a.pid() : b.pid(), SIGKILL);
        pause(10);
        ::kill(aFirst ? b.pid() : a.pid(), SIGKILL);
        drain(a, done);
        drain(b, done);
        expectWholeFiles(dir.path());
        if (HasFailure()) {
            return;
        }
    }
    ASSERT_GE(done.history.size(), 5u) << "the writers were killed before they saved anything";

    // One more writer, left to finish, cleans up after the killed ones.
    const auto last = test::runProcess(DUZURUZ_STORE_WRITER, {dir.path().string(), "c", "0", "1"});
    ASSERT_EQ(last.exitStatus, 0) << last.err;
    std::istringstream lines(last.out);
    for (std::string line; std::getline(lines, line);) {
        done.take(line);
    }
    expectWholeFiles(dir.path());
    for (const std::string name : {HistoryStore::kFileName, LearnedStore::kFileName}) {
        std::string temporary = ".";
        temporary.append(name).append(".tmp-");
        EXPECT_EQ(test::filesStartingWith(dir.path(), temporary).size(), 0u) << temporary;
    }

    std::set<std::string> historyIds;
    const HistoryStore history(dir.path());
    for (const auto& entry : history.entries()) {
        historyIds.insert(entry.id);
    }
    const LearnedData learned = LearnedStore::load(dir.path());
    std::set<std::string> terms(learned.terms.begin(), learned.terms.end());
    std::set<std::string> heard;
    for (const auto& correction : learned.corrections) {
        heard.insert(correction.heard);
    }
    for (const auto& [what, saved, kept] :
         {std::tuple{"history entry", &done.history, &historyIds}, std::tuple{"term", &done.terms, &terms},
          std::tuple{"correction", &done.corrections, &heard}}) {
        for (const auto& item : *saved) {
            EXPECT_TRUE(kept->contains(item)) << "lost " << what << " " << item;
        }
    }
}

}  // namespace
}  // namespace duzuruz
