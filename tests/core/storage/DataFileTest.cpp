/*
 * Tests DataFile, which reads a JSON file into one of three states and writes or updates it next
 * to a .lock file. Also tests AppPaths, which resolves the user data, settings and bundled-data
 * locations from environment variables and the executable's place. The fixture collects log lines
 * in logLines, so tests can count and compare the messages a failed read produces. A file that
 * fails to read is Unreadable, and the next write moves it aside under a name containing
 * .unreadable- before replacing it. Some tests change process-wide state, such as resource limits,
 * a signal handler or environment variables, and restore it.
 */
#include "core/storage/DataFile.hpp"

#include "core/Log.hpp"
#include "core/storage/AppPaths.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>

#include <vector>

namespace duzuruz {
namespace {
namespace fs = std::filesystem;

// Collects every entry in dir whose name contains .unreadable-, of any kind, links included. The
// order is whatever the directory iterator yields.
std::vector<fs::path> asideFiles(const fs::path& dir) {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().find(".unreadable-") != std::string::npos) {
            found.push_back(e.path());
        }
    }
    return found;
}

class DataFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Keeps each log line so a test can assert how many were produced and their exact text.
        log::setSink([this](std::string_view line) { logLines.emplace_back(line); });
    }
    void TearDown() override { log::setSink({}); }

    test::TempDir dir;
    std::vector<std::string> logLines;
};

TEST_F(DataFileTest, ReadStates) {
    // The validator accepts only objects, so a well-formed array reads as Unreadable just like
    // broken syntax.
    const DataFile file(dir / "data.json", [](const nlohmann::json& j) { return j.is_object(); });
    EXPECT_EQ(file.read().state, DataFile::State::Missing);

    test::writeFile(file.path(), R"({"a":1})");
    EXPECT_EQ(file.read().state, DataFile::State::Readable);
    EXPECT_EQ(file.read().value["a"], 1);

    // A number beyond a double's range is valid JSON that the parser refuses with another exception.
    for (const char* bad : {"{", "[1,2]", "", "\xFF\xFE", R"({"a":1e400})", R"({"a":-1e999})"}) {
        // Each bad text must give Unreadable with a null value: a truncated object, an array the
        // validator rejects, an empty file, two bytes that are not JSON, and numbers outside a
        // double's range.
        test::writeFile(file.path(), bad);
        const auto read = file.read();
        EXPECT_EQ(read.state, DataFile::State::Unreadable) << bad;
        EXPECT_TRUE(read.value.is_null());
    }
}

// Builds depth copies of open, then inner, then depth copies of close. For example, nested(2, "[",
// "1", "]") gives [[1]].
std::string nested(size_t depth, const std::string& open, const std::string& inner,
                   const std::string& close) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) {
        text += open;
    }
    text += inner;
    for (size_t i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

// Whatever the reader does with the value afterwards (copy, compare, write) may recurse over its depth.
TEST_F(DataFileTest, NestingBeyondTheDepthLimitIsUnreadable) {
    // No validator is passed, so only the parser's checks decide the state.
    const DataFile file(dir / "data.json");
    const struct {
        std::string text;
        DataFile::State state;
    } cases[] = {
        {nested(256, "[", "1", "]"), DataFile::State::Readable},
        {nested(256, R"({"a":)", "{}", "}"), DataFile::State::Unreadable},
        {nested(257, "[", "1", "]"), DataFile::State::Unreadable},
        {nested(100'000, R"({"a":)", "1", "}"), DataFile::State::Unreadable},
        {R"({"s":")" + std::string(100'000, '[') + R"("})", DataFile::State::Readable},
    };
    // 256 nested arrays around 1 sit exactly at the limit. 256 objects around {} make 257 levels
    // and fail, like 257 arrays. Brackets inside a string value do not count toward depth.
    for (const auto& c : cases) {
        test::writeFile(file.path(), c.text);
        logLines.clear();
        EXPECT_EQ(file.read().state, c.state) << c.text.substr(0, 40);
        if (c.state == DataFile::State::Unreadable) {
            // A failed read logs exactly one line, naming the path and the 256-level limit.
            ASSERT_EQ(logLines.size(), 1u) << c.text.substr(0, 40);
            EXPECT_EQ(logLines[0], "Vadavuv Kivo could not read " + file.path().string() +
                                       ": nested deeper than 256 levels");
        }
    }
}

// Only a regular file (a link to one is fine) within the size limit is read: a device or FIFO could feed
// or block forever. Keeping one aside renames the entry and never touches what a link points to.
TEST_F(DataFileTest, NonRegularAndOversizedFilesAreUnreadableAndKeptAsideByName) {
    // big is kLimit x characters plus the JSON around them, so it is just over the limit.
    constexpr std::uintmax_t kLimit = 1024 * 1024;
    const std::string big = R"({"k":")" + std::string(kLimit, 'x') + R"("})";
    test::writeFile(dir / "big-target", big);
    fs::create_directory(dir / "dir-target");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* why;
    } cases[] = {
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, "not a regular file"},
        {"link to a directory", [&](const fs::path& p) { fs::create_symlink(dir / "dir-target", p); },
         "not a regular file"},
        {"too large", [&](const fs::path& p) { test::writeFile(p, big); }, "larger than 1 MB"},
        {"link to a file too large", [&](const fs::path& p) { fs::create_symlink(dir / "big-target", p); },
         "larger than 1 MB"},
    };
    for (const auto& c : cases) {
        const test::TempDir here;
        // Each case gets its own directory, so the single aside entry it expects cannot be
        // confused with an earlier case's. The third argument sets the size limit to kLimit.
        const DataFile file(here / "learned.json", {}, kLimit);
        c.make(file.path());
        // Recorded before the write replaces the entry, so the aside copy can be checked to still
        // be a link.
        const bool wasLink = fs::is_symlink(file.path());
        logLines.clear();
        EXPECT_EQ(file.read().state, DataFile::State::Unreadable) << c.name;
        // Reading twice still logs only once: the reason is reported on the first read and the
        // repeat stays quiet.
        EXPECT_EQ(file.read().state, DataFile::State::Unreadable) << c.name;
        ASSERT_EQ(logLines.size(), 1u) << c.name << ": logged once";
        EXPECT_EQ(logLines[0], "Vadavuv Kivo could not read " + file.path().string() + ": " + c.why);

        // Writing succeeds even over a directory or a link, because the existing entry is renamed
        // aside. Its target is never written through.
        ASSERT_TRUE(file.write({{"v", 1}})) << c.name;
        EXPECT_EQ(test::readFile(file.path()), R"({"v":1})") << c.name;
        const auto aside = asideFiles(here.path());
        ASSERT_EQ(aside.size(), 1u) << c.name;
        EXPECT_EQ(fs::is_symlink(aside[0]), wasLink) << c.name;
    }
    // The link targets keep their content: the big file is unchanged and the directory still
    // exists.
    EXPECT_EQ(test::readFile(dir / "big-target"), big);
    EXPECT_TRUE(fs::is_directory(dir / "dir-target"));
}

TEST_F(DataFileTest, WriteIsCompactAndLeavesNoTemporaryFiles) {
    // The sub folder does not exist yet, so the write must create it.
    const DataFile file(dir / "sub" / "data.json");
    ASSERT_TRUE(file.write({{"k", "v"}, {"n", 2}}));
    EXPECT_EQ(test::readFile(file.path()), R"({"k":"v","n":2})");
    // After a write only the data file and its .lock remain. Any other name would be a leftover
    // temporary copy.
    for (const auto& e : fs::directory_iterator(dir / "sub")) {
        EXPECT_TRUE(e.path().filename() == "data.json" || e.path().filename() == "data.json.lock")
            << e.path();
    }
}

TEST_F(DataFileTest, UnreadableFileIsKeptAsideBeforeItIsReplaced) {
    const DataFile file(dir / "history.json");
    // The write first logs the read failure with the byte offset of the parse error. It then moves
    // the file aside and logs that, so exactly two lines appear.
    test::writeFile(file.path(), "{ precious but broken");
    ASSERT_TRUE(file.write(nlohmann::json::array()));

    const auto aside = asideFiles(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(test::readFile(aside[0]), "{ precious but broken");
    EXPECT_EQ(test::readFile(file.path()), "[]");
    ASSERT_EQ(logLines.size(), 2u);
    EXPECT_EQ(logLines[0],
              "Vadavuv Kivo could not read " + file.path().string() + ": not valid JSON at byte 3");
    EXPECT_EQ(logLines[1].rfind("Vadavuv Kivo kept unreadable history.json aside as ", 0), 0u) << logLines[1];

    // A readable file is simply replaced.
    ASSERT_TRUE(file.write(nlohmann::json::array({1})));
    // The second write finds a readable file and replaces it, so there is still just one aside
    // file.
    EXPECT_EQ(asideFiles(dir.path()).size(), 1u);
}

TEST_F(DataFileTest, InvalidUtf8InStringsIsRepairedNotThrown) {
    const DataFile file(dir / "data.json");
    // The string ends in a lone lead byte. Writing must not throw, and reading back gives the text
    // with that byte replaced.
    ASSERT_TRUE(file.write({{"text", std::string("caf\xC3")}}));
    EXPECT_EQ(file.read().value["text"], "caf\xEF\xBF\xBD");
}

TEST_F(DataFileTest, FullDiskKeepsThePreviousFile) {
    const DataFile file(dir / "data.json");
    ASSERT_TRUE(file.write({{"v", 1}}));
    // A file-size limit fails writes the way a full disk does, also for root.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // SIGXFSZ would terminate the process when a write passes the size limit; ignoring it makes
    // the write fail with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // A 16-byte soft limit is far below the roughly one kilobyte the new value needs, so that
    // write fails partway.
    tiny.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    std::string error;
    // The limit and handler are restored right after this call and before any assertion, so later
    // file writes in the process work again.
    const bool written = file.write({{"v", std::string(1000, 'x')}}, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    // The old value 1 survives because the failed write never replaced the file.
    EXPECT_EQ(file.read().value["v"], 1);
    // Exactly two entries remain: the data file and its lock.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "only the file and its lock: the temporary copy is gone";
}

TEST_F(DataFileTest, WriteIntoAPathBlockedByAFileFailsCleanly) {
    // Works as root too: a regular file where the directory should be.
    test::writeFile(dir / "blocker", "x");
    const DataFile file(dir / "blocker" / "data.json");
    std::string error;
    // The parent is a regular file, so the folder cannot be made. write returns false with a
    // message, and the blocking file keeps its content.
    EXPECT_FALSE(file.write({{"v", 1}}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(test::readFile(dir / "blocker"), "x");
}

TEST_F(DataFileTest, UpdateSeesNullForMissingOrUnreadable) {
    const DataFile file(dir / "data.json");
    // seen starts as 0, so finding it null afterwards proves the callback ran and was handed null
    // for a missing file.
    nlohmann::json seen = 0;
    ASSERT_TRUE(file.update([&](nlohmann::json& j) {
        seen = j;
        j = {{"count", 1}};
        return true;
    }));
    EXPECT_TRUE(seen.is_null());
    // The second update reads the count the first one stored and adds one, so the file ends with
    // count 2.
    ASSERT_TRUE(file.update([](nlohmann::json& j) {
        j["count"] = j["count"].get<int>() + 1;
        return true;
    }));
    EXPECT_EQ(file.read().value["count"], 2);
}

// supportDirectory uses an absolute XDG_DATA_HOME, or HOME's .local/share when that value is
// relative, and creates the folder on each call. settingsFile sits under XDG_CONFIG_HOME.
TEST(AppPaths, SupportDirectoryFollowsXdgAndIsCreated) {
    test::TempDir dir;
    {
        test::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
        test::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
        EXPECT_EQ(AppPaths::supportDirectory(), dir / "data" / "DuzuruzOzir");
        EXPECT_TRUE(fs::is_directory(dir / "data" / "DuzuruzOzir"));
        EXPECT_EQ(AppPaths::settingsFile(), dir / "config" / "DuzuruzOzir" / "settings.json");
        // Removed to show that a later call creates it again, not only the first.
        fs::remove(dir / "data" / "DuzuruzOzir");
        AppPaths::supportDirectory();
        EXPECT_TRUE(fs::is_directory(dir / "data" / "DuzuruzOzir")) << "created again on every access";
    }
    {
        // Relative XDG values are ignored; HOME decides.
        test::ScopedEnv data("XDG_DATA_HOME", "relative/dir");
        test::ScopedEnv home("HOME", (dir / "home").string());
        EXPECT_EQ(AppPaths::supportDirectory(), dir / "home" / ".local/share/DuzuruzOzir");
    }
    {
        // Cannot be created: the path comes back all the same.
        test::writeFile(dir / "file", "x");
        // A file blocks the folder, yet the path is still returned, so the return value is no
        // proof that the folder exists.
        test::ScopedEnv data("XDG_DATA_HOME", (dir / "file").string());
        EXPECT_EQ(AppPaths::supportDirectory(), dir / "file" / "DuzuruzOzir");
    }
}

// An installed layout is used only when the app's folder under share, beside the executable's bin
// folder, is a directory; otherwise the source tree's data folder is used. DUZURUZ_DATA_DIR
// overrides both when it is not empty.
TEST(AppPaths, BundledDataIsFoundInstalledOrInTheSources) {
    test::TempDir dir;
    // Unset so the lookup falls through to the executable's location.
    test::ScopedEnv unset("DUZURUZ_DATA_DIR", std::nullopt);
    // An empty executable path gives the source tree's data folder, which is confirmed by finding
    // a sample recording in it.
    const fs::path sources = AppPaths::bundledDataDirectory(fs::path());
    EXPECT_TRUE(fs::is_regular_file(sources / "speech" / "he-was-not-an-ill-disposed-young-man.wav"))
        << sources;
    // This test runs from the build tree, which has no share folder: the sources' data.
    EXPECT_EQ(AppPaths::bundledDataDirectory(), sources);

    fs::create_directories(dir / "usr/bin");
    fs::create_directories(dir / "usr/share/DuzuruzOzir");
    fs::create_directories(dir / "opt/bin");
    fs::create_directories(dir / "opt/share");
    // Here the app's entry under share is a file, not a folder, so this layout falls back to the
    // sources.
    test::writeFile(dir / "opt/share/DuzuruzOzir", "not a folder");
    const struct {
        fs::path executable;
        fs::path expected;
    } cases[] = {
        {dir / "usr/bin/DuzuruzOzir", dir / "usr/share/DuzuruzOzir"},
        {dir / "opt/bin/DuzuruzOzir", sources},
        {dir / "elsewhere/bin/DuzuruzOzir", sources},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppPaths::bundledDataDirectory(c.executable), c.expected) << c.executable;
    }
    {
        test::ScopedEnv chosen("DUZURUZ_DATA_DIR", (dir / "mine").string());
        EXPECT_EQ(AppPaths::bundledDataDirectory(dir / "usr/bin/DuzuruzOzir"), dir / "mine");
        EXPECT_EQ(AppPaths::bundledDataDirectory(), dir / "mine");
    }
    // An empty value counts as unset, so the installed share folder is chosen.
    test::ScopedEnv empty("DUZURUZ_DATA_DIR", "");
    EXPECT_EQ(AppPaths::bundledDataDirectory(dir / "usr/bin/DuzuruzOzir"), dir / "usr/share/DuzuruzOzir");
}

}  // namespace
}  // namespace duzuruz
