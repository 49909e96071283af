/*
 * Tests for the speech history kept in one JSON file: a HistoryStore opened on a temporary
 * directory reads, rewrites and adds to that file, and HistoryEntry decodes single records. The
 * fixture sends log lines into logLines for the length of each test, so tests can count what the
 * store logged. Store tests call add, updateRenderedText or edit, then check two things: the
 * store's in-memory entries, and what a fresh store or a raw JSON parse of the file sees. Older
 * and malformed inputs come from fixture files under DUZURUZ_TEST_DATA/history.
 */
#include "core/history/HistoryStore.hpp"

#include "core/Log.hpp"
#include "core/storage/ReferenceDate.hpp"
#include "core/storage/Uuid.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

namespace duzuruz {
namespace {
namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(DUZURUZ_TEST_DATA) / "history";

// Builds an entry with a fresh id, the same string as both transcript and rendered text, no
// duration and prompt mode. Callers pass the date to set the order and the text to tell entries
// apart.
HistoryEntry entryAt(double date, std::string text = "text") {
    return {Uuid::make(), text, text, date, std::nullopt, OutputMode::prompt};
}

class HistoryStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink captures this, so TearDown must clear it before the fixture dies; otherwise a
        // later log call would write into a destroyed vector.
        log::setSink([this](std::string_view line) { logLines.emplace_back(line); });
    }
    void TearDown() override { log::setSink({}); }

    fs::path file() const { return dir / HistoryStore::kFileName; }
    // nlohmann::json::parse throws if the file is not valid JSON, so call this only after
    // something has written the file.
    nlohmann::json saved() const { return nlohmann::json::parse(test::readFile(file())); }

    test::TempDir dir;
    std::vector<std::string> logLines;
};

TEST_F(HistoryStoreTest, OlderFileIsReadAndRewrittenInTheCurrentForm) {
    // The legacy file is copied in before the store is built, and no add follows. The checks on
    // saved() therefore show that construction alone rewrites the file.
    fs::copy_file(kFixtures / "legacy.json", file());
    const HistoryStore store(dir.path());

    ASSERT_EQ(store.entries().size(), 2u);
    const HistoryEntry& first = store.entries()[0];
    EXPECT_TRUE(Uuid::canonical(first.id) == first.id) << first.id;
    EXPECT_EQ(first.transcript, "Legacy prompt");
    EXPECT_EQ(first.renderedText, "Legacy prompt");
    // A zero date and a negative fractional date both come back unchanged from the read.
    EXPECT_EQ(first.date, 0.0);
    EXPECT_EQ(first.duration, 3.5);
    EXPECT_EQ(first.outputMode, OutputMode::prompt);
    EXPECT_EQ(store.entries()[1].date, -86400.25);
    EXPECT_EQ(store.entries()[1].duration, std::nullopt);

    const auto json = saved();
    ASSERT_EQ(json.size(), 2u);
    // Every rewritten record drops the legacy "text" key and has transcript equal to renderedText.
    // The mode OutputMode::prompt is stored under the name "aiReady", not under its enum name.
    for (const auto& record : json) {
        EXPECT_FALSE(record.contains("text")) << record;
        EXPECT_EQ(record["transcript"], record["renderedText"]);
        EXPECT_EQ(record["outputMode"], "aiReady");
    }
    EXPECT_EQ(json[0]["id"], first.id) << "the fresh id is kept from now on";
    // An absent duration is left out of the record rather than written as null.
    EXPECT_FALSE(json[1].contains("duration"));
    EXPECT_EQ(HistoryStore(dir.path()).entries(), store.entries()) << "a second start reads the same";
}

TEST(HistoryEntryReading, RulesForEachKey) {
    struct Case {
        const char* record;
        const char* transcript;
        const char* rendered;
        OutputMode mode;
    };
    // Traced rules: renderedText alone also fills transcript. No text keys leave both empty. A
    // legacy "text" fills whichever of transcript or renderedText is missing. A null renderedText
    // becomes "". "synopsis" reads as clean and "verbatim" as exact. Unknown keys such as "extra"
    // are ignored.
    const Case cases[] = {
        {R"({"renderedText":"Only written","date":1})", "Only written", "Only written", OutputMode::prompt},
        {R"({"date":1})", "", "", OutputMode::prompt},
        {R"({"text":"Old","renderedText":"New","date":1})", "Old", "New", OutputMode::prompt},
        {R"({"text":"Old","transcript":"Said","date":1})", "Said", "Old", OutputMode::prompt},
        {R"({"transcript":"Said","renderedText":null,"date":1,"outputMode":"synopsis"})", "Said", "",
         OutputMode::clean},
        {R"({"transcript":"a","renderedText":"b","date":1,"outputMode":"verbatim","extra":[1]})", "a", "b",
         OutputMode::exact},
    };
    for (const auto& c : cases) {
        const auto entry = HistoryEntry::decode(nlohmann::json::parse(c.record));
        ASSERT_TRUE(entry) << c.record;
        EXPECT_EQ(entry->transcript, c.transcript) << c.record;
        EXPECT_EQ(entry->renderedText, c.rendered) << c.record;
        EXPECT_EQ(entry->outputMode, c.mode) << c.record;
    }
    // A lowercase id is upper-cased on read, and a zero duration stays present as 0 rather than
    // being dropped.
    const auto lower = HistoryEntry::decode(
        nlohmann::json::parse(R"({"id":"5b0c8e2a-1f3d-4c6b-9a7e-2d4f6a8c0e1b","date":1,"duration":0})"));
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->id, "5B0C8E2A-1F3D-4C6B-9A7E-2D4F6A8C0E1B");
    EXPECT_EQ(lower->duration, 0.0);
}

TEST_F(HistoryStoreTest, MalformedFilesGiveAnEmptyHistoryAndSurviveTheFirstSave) {
    for (const char* name :
         {"missing-date.json", "unknown-mode.json", "date-as-text.json", "bad-id.json", "not-a-list.json"}) {
        // Each fixture gets its own directory, so filesStartingWith sees exactly one set-aside
        // copy per name rather than copies left by earlier names.
        test::TempDir own;
        const fs::path path = own / HistoryStore::kFileName;
        fs::copy_file(kFixtures / name, path);
        HistoryStore store(own.path());
        EXPECT_TRUE(store.entries().empty()) << name;
        EXPECT_EQ(test::readFile(path), test::readFile(kFixtures / name))
            << name << ": nothing written at start";

        // The first save moves the unreadable file aside, keeping its exact bytes, under a name
        // starting "history.json.unreadable-". It then writes a new file, and a fresh store reads
        // that file back equal.
        store.add(entryAt(100));
        EXPECT_EQ(HistoryStore(own.path()).entries(), store.entries()) << name;
        const auto aside = test::filesStartingWith(own.path(), "history.json.unreadable-");
        ASSERT_EQ(aside.size(), 1u) << name;
        EXPECT_EQ(test::readFile(aside[0]), test::readFile(kFixtures / name));
    }
    // logLines is never cleared inside the loop, so it holds two lines for each of the five
    // fixtures: 5 × 2 = 10.
    EXPECT_EQ(logLines.size(), 10u) << "each file: that it could not be read, and that it was kept aside";
}

TEST_F(HistoryStoreTest, AddKeepsFiftyNewestFirstAndReplacesById) {
    HistoryStore store(dir.path());
    // Building a store on an empty directory creates no file.
    EXPECT_FALSE(fs::exists(file())) << "no file, nothing written";
    std::vector<HistoryEntry> added;
    // Fifty-one adds with dates 0 to 50 go past the cap of fifty. The newest sits at the front and
    // added[0] is dropped.
    for (int k = 0; k < 51; ++k) {
        added.push_back(entryAt(k, "entry " + std::to_string(k)));
        store.add(added.back());
    }
    ASSERT_EQ(store.entries().size(), 50u);
    EXPECT_EQ(store.entries().front(), added[50]);
    EXPECT_EQ(store.entries().back(), added[1]) << "the oldest went";

    // The re-added entry keeps added[10]'s id and date 10, yet goes to the front. Add places by
    // the order of calls, not by date, and removes the older copy with that id.
    HistoryEntry again = added[10];
    again.renderedText = "re-added";
    store.add(again);
    ASSERT_EQ(store.entries().size(), 50u);
    EXPECT_EQ(store.entries().front(), again);
    EXPECT_EQ(std::count_if(store.entries().begin(), store.entries().end(),
                            [&](const HistoryEntry& e) { return e.id == again.id; }),
              1);
    EXPECT_EQ(HistoryStore(dir.path()).entries(), store.entries());
}

// Two stores on one file, as two processes would have: each writes its change onto what the file holds,
// never its own older copy of the list.
TEST_F(HistoryStoreTest, StoresSharingAFileKeepEachOthersEntries) {
    HistoryStore first(dir.path());
    HistoryStore second(dir.path());
    const HistoryEntry a = entryAt(1, "a"), b = entryAt(2, "b");
    first.add(a);
    second.add(b);
    // first's own list holds only a. Keeping b in the file therefore shows that the update
    // re-reads the file before writing.
    ASSERT_TRUE(first.updateRenderedText(a.id, "a edited", std::nullopt));

    const auto stored = HistoryEntry::decodeList(saved());
    ASSERT_TRUE(stored.has_value());
    ASSERT_EQ(stored->size(), 2u);
    // b was added after a, so it sits ahead of it in the file.
    EXPECT_EQ((*stored)[0].id, b.id);
    EXPECT_EQ((*stored)[1].id, a.id);
    EXPECT_EQ((*stored)[1].renderedText, "a edited");
    EXPECT_EQ(first.entries().size(), 1u) << "a store's list is its own view";
}

TEST_F(HistoryStoreTest, InPlaceEditKeepsPlaceDateAndTranscript) {
    HistoryStore store(dir.path());
    HistoryEntry older = entryAt(10, "older");
    older.duration = 2.5;
    const HistoryEntry newer = entryAt(20, "newer");
    store.add(older);
    store.add(newer);

    EXPECT_TRUE(store.updateRenderedText(older.id, "Rewritten.", OutputMode::clean));
    HistoryEntry expected = older;
    expected.renderedText = "Rewritten.";
    expected.outputMode = OutputMode::clean;
    // Unlike add, an update leaves the entry where it was (behind newer). Date, transcript and
    // duration are unchanged.
    EXPECT_EQ(store.entries(), (std::vector<HistoryEntry>{newer, expected}));

    EXPECT_TRUE(store.updateRenderedText(older.id, "Again.", std::nullopt));
    EXPECT_EQ(store.entries()[1].outputMode, OutputMode::clean) << "no mode given, mode kept";
    EXPECT_EQ(HistoryStore(dir.path()).entries(), store.entries());

    // The callback may change any field, but the checks below show the id and date are put back
    // afterwards, while the transcript change stays.
    EXPECT_TRUE(store.edit(newer.id, [](HistoryEntry& e) {
        e.transcript = "fixed";
        e.id = "changed";
        e.date = 0;
    }));
    EXPECT_EQ(store.entries()[0].id, newer.id);
    EXPECT_EQ(store.entries()[0].date, newer.date);
    EXPECT_EQ(store.entries()[0].transcript, "fixed");

    // With the file deleted, an update for an id the store does not hold returns false and does
    // not recreate the file.
    fs::remove(file());
    EXPECT_FALSE(store.updateRenderedText("5B0C8E2A-1F3D-4C6B-9A7E-2D4F6A8C0E1B", "x", std::nullopt));
    EXPECT_FALSE(fs::exists(file())) << "an unknown id writes nothing";
}

TEST(HistoryEntrySelfTest, PrintsItsLine) {
    std::ostringstream out;
    // runSelfTest must return true and print exactly this one line.
    EXPECT_TRUE(HistoryEntry::runSelfTest(out));
    EXPECT_EQ(out.str(), "PASS: speech history migration\n");
}

}  // namespace
}  // namespace duzuruz
