/*
 * Tests that SettingsStore, read through the Settings accessors, gives defaults for missing,
 * mistyped or unknown values. It also checks that writes store typed JSON that keeps other keys
 * and merges with writes from other stores, and that corrupt, too deep or unwritable files are
 * handled. Each test gets a fresh temporary directory from the fixture. SetUp silences the log
 * sink and TearDown resets it, so the read failures these tests cause print nothing.
 */
#include "core/settings/Settings.hpp"

#include "core/Log.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace duzuruz {
namespace {
namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Swallows every log line, so the read errors that the corrupt-file tests cause do not
        // clutter the test output.
        log::setSink([](std::string_view) {});
    }
    // An empty sink restores default logging for later tests; this fixture never inspects the
    // lines it dropped.
    void TearDown() override { log::setSink({}); }

    // The settings file sits one folder below the temporary directory.
    // UnwritableLocationKeepsTheValueForThisRun puts a plain file at that folder's path to make
    // writes fail.
    fs::path file() const { return dir / "config" / "settings.json"; }
    void store(const std::string& json) { test::writeFile(file(), json); }

    test::TempDir dir;
};

// A store over a file that does not exist answers every accessor with its default. Constructing it
// and reading from it leave the file uncreated.
TEST_F(SettingsTest, FreshStoreDefaults) {
    const SettingsStore s(file());
    EXPECT_EQ(Settings::hotkey(s), Hotkey::rightOption);
    EXPECT_EQ(Settings::locale(s), "en-US");
    EXPECT_FALSE(Settings::saveHistory(s));
    EXPECT_EQ(Settings::outputMode(s), OutputMode::prompt);
    EXPECT_TRUE(Settings::autoPaste(s));
    EXPECT_FALSE(Settings::autoCopy(s));
    EXPECT_FALSE(fs::exists(file())) << "reading never writes";
}

// Legacy and current raw values map to modes with case-sensitive matching. For example "raw" gives
// exact while "RAW" gives prompt. Unknown, empty and absent values all fall back to prompt.
TEST_F(SettingsTest, OutputModeLegacyValues) {
    const std::pair<std::optional<std::string>, OutputMode> cases[] = {
        {std::nullopt, OutputMode::prompt}, {"smart", OutputMode::prompt},   {"raw", OutputMode::exact},
        {"aiReady", OutputMode::prompt},    {"synopsis", OutputMode::clean}, {"verbatim", OutputMode::exact},
        {"Verbatim", OutputMode::prompt},   {"RAW", OutputMode::prompt},     {"", OutputMode::prompt},
    };
    for (const auto& [stored, expected] : cases) {
        // value_or only labels a failure message; the absent case prints a placeholder.
        EXPECT_EQ(Settings::outputModeFromStored(stored), expected) << stored.value_or("<absent>");
    }
}

// Reading a legacy value maps it only in memory. After a set, the file holds the mode's current
// raw value, here "verbatim" for exact, and a key the store does not know keeps its array.
TEST_F(SettingsTest, WritingReplacesALegacyModeWithItsRawValue) {
    store(R"({"outputMode":"raw","other":[1,2]})");
    SettingsStore s(file());
    EXPECT_EQ(Settings::outputMode(s), OutputMode::exact);
    Settings::setOutputMode(s, OutputMode::exact);
    const auto saved = nlohmann::json::parse(test::readFile(file()));
    EXPECT_EQ(saved["outputMode"], "verbatim");
    EXPECT_EQ(saved["other"], nlohmann::json::array({1, 2})) << "other keys survive";
}

// A hotkey is read only from its exact lowercase raw string. A differently cased name or a number
// gives rightOption, the default, so "fn" gives fn but "Fn" does not.
TEST_F(SettingsTest, HotkeyReading) {
    const std::pair<const char*, Hotkey> cases[] = {
        {R"({"hotkey":"rightOption"})", Hotkey::rightOption}, {R"({"hotkey":"fn"})", Hotkey::fn},
        {R"({"hotkey":"RightOption"})", Hotkey::rightOption},  // unrecognised reads as the default key
        {R"({"hotkey":"Fn"})", Hotkey::rightOption},          {R"({"hotkey":7})", Hotkey::rightOption},
    };
    for (const auto& [json, expected] : cases) {
        // Each case rewrites the file and reads it with a new store, so no value carries over from
        // the previous case.
        store(json);
        EXPECT_EQ(Settings::hotkey(SettingsStore(file())), expected) << json;
    }
}

// autoPaste defaults to true and saveHistory to false, so each row shows whether a value was read
// or the default was used. null and an absent key give the default, while an empty array or an
// unparsable string reads as false. Numeric strings count as true when non-zero, so "2" is true
// and "-0" false; "nan" and "inf" are false, and "no" and "YES" are read as words.
TEST_F(SettingsTest, BooleansKeepAbsentApartFromFalse) {
    const std::tuple<const char*, bool, bool> cases[] = {
        // stored, autoPaste, saveHistory
        {R"({})", true, false},
        {R"({"autoPaste":false,"saveHistory":true})", false, true},
        {R"({"autoPaste":0,"saveHistory":1})", false, true},
        {R"({"autoPaste":"no","saveHistory":"YES"})", false, true},
        {R"({"autoPaste":null})", true, false},
        {R"({"autoPaste":[]})", false, false},
        {R"({"autoPaste":"nan","saveHistory":"inf"})", false, false},
        {R"({"autoPaste":"-0","saveHistory":"2"})", false, true},
    };
    for (const auto& [json, autoPaste, saveHistory] : cases) {
        store(json);
        const SettingsStore s(file());
        EXPECT_EQ(Settings::autoPaste(s), autoPaste) << json;
        EXPECT_EQ(Settings::saveHistory(s), saveHistory) << json;
    }
}

// Setters write through at once, so a second store made before the writes sees them without
// reloading. The file then holds exactly three keys: a JSON bool and two strings, with the hotkey
// stored as its raw value.
TEST_F(SettingsTest, WritesAreTypedAndSeenByAnotherStore) {
    SettingsStore a(file());
    const SettingsStore b(file());
    Settings::setAutoPaste(a, false);
    Settings::setHotkey(a, Hotkey::fn);
    Settings::setLocale(a, "de-DE");
    EXPECT_FALSE(Settings::autoPaste(b));
    EXPECT_EQ(Settings::hotkey(b), Hotkey::fn);
    EXPECT_EQ(Settings::locale(b), "de-DE");
    const auto saved = nlohmann::json::parse(test::readFile(file()));
    EXPECT_EQ(saved, nlohmann::json({{"autoPaste", false}, {"hotkey", "fn"}, {"locale", "de-DE"}}));
}

// Store b never saw a's autoCopy, yet its write must not drop it. Each value is checked through a
// new store that reads the file fresh.
TEST_F(SettingsTest, TwoStoresWritingDifferentKeysKeepBoth) {
    SettingsStore a(file());
    SettingsStore b(file());
    Settings::setAutoCopy(a, true);
    Settings::setSaveHistory(b, true);  // b never reloaded before writing: the write merges under the lock
    EXPECT_TRUE(Settings::autoCopy(SettingsStore(file())));
    EXPECT_TRUE(Settings::saveHistory(SettingsStore(file())));
}

// A truncated file reads as empty, so autoPaste gives its default true. The first write moves the
// broken bytes to a single file whose name starts settings.json.unreadable-. It then writes only
// the new key, with nothing of the old content merged in.
TEST_F(SettingsTest, UnreadableFileCountsAsEmptyAndIsKeptAside) {
    store("{\"autoPaste\": fals");
    SettingsStore s(file());
    EXPECT_TRUE(Settings::autoPaste(s));
    Settings::setAutoCopy(s, true);
    int aside = 0;
    // rfind from position 0 can only match at the start, so this counts names beginning with the
    // prefix.
    for (const auto& e : fs::directory_iterator(file().parent_path())) {
        if (e.path().filename().string().rfind("settings.json.unreadable-", 0) == 0) {
            ++aside;
            EXPECT_EQ(test::readFile(e.path()), "{\"autoPaste\": fals");
        }
    }
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(test::readFile(file()), R"({"autoCopy":true})");
}

// The store copies what it reads; a value that deep would overflow the stack on the way.
TEST_F(SettingsTest, DeeplyNestedFileCountsAsEmptyAndIsKeptAside) {
    // 100,000 opening objects keyed locale, closed by as many braces, put "fr-FR" far below any
    // depth the store accepts. locale therefore reads as the default en-US.
    std::string deep;
    for (int i = 0; i < 100'000; ++i) {
        deep += R"({"locale":)";
    }
    deep += R"("fr-FR")" + std::string(100'000, '}');
    store(deep);
    SettingsStore s(file());
    EXPECT_EQ(Settings::locale(s), "en-US");
    Settings::setAutoCopy(s, true);
    EXPECT_EQ(test::readFile(file()), R"({"autoCopy":true})");
    const auto aside = test::filesStartingWith(file().parent_path(), "settings.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::readFile(aside[0]), deep);
}

// The write cannot succeed here, yet the store keeps answering the value it was given for as long
// as it lives.
TEST_F(SettingsTest, UnwritableLocationKeepsTheValueForThisRun) {
    test::writeFile(dir / "config", "a file where the directory should be");
    SettingsStore s(file());
    Settings::setOutputMode(s, OutputMode::clean);
    EXPECT_EQ(Settings::outputMode(s), OutputMode::clean);
}

TEST(OutputMode, TextsAndCoding) {
    EXPECT_EQ(kAllOutputModes, (std::array{OutputMode::prompt, OutputMode::clean, OutputMode::exact}));
    const std::tuple<OutputMode, const char*, const char*, const char*, const char*, const char*> table[] = {
        {OutputMode::prompt, "aiReady", "Prompt", "Structured for AI",
         "Structuring your prompt on-device\u2026", "Preparing your prompt\u2026"},
        {OutputMode::clean, "synopsis", "Clean", "Tightened, same meaning",
         "Tightening your wording on-device\u2026", "Cleaning your wording\u2026"},
        {OutputMode::exact, "verbatim", "Exact", "Punctuation only", "Restoring your exact transcript\u2026",
         "Restoring your exact transcript\u2026"},
    };
    for (const auto& [mode, raw, name, description, available, unavailable] : table) {
        EXPECT_EQ(rawValue(mode), raw);
        EXPECT_EQ(title(mode), name);
        EXPECT_EQ(shortDescription(mode), description);
        EXPECT_EQ(processingStatus(mode, true), available);
        EXPECT_EQ(processingStatus(mode, false), unavailable);
        EXPECT_EQ(nlohmann::json(mode), raw);
        EXPECT_EQ(nlohmann::json(raw).get<OutputMode>(), mode);
    }
    for (const char* bad : {"\"smart\"", "\"Verbatim\"", "3", "null"}) {
        EXPECT_THROW(nlohmann::json::parse(bad).get<OutputMode>(), nlohmann::json::type_error) << bad;
    }
}

}  // namespace
}  // namespace duzuruz
