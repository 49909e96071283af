/*
 * Tests the login-autostart helpers with an injected environment lookup and temporary folders. It
 * covers where the per-user entry file lives, where an installed desktop entry is searched for,
 * how the executable path is quoted for Exec, and which entry text is written. It also covers how
 * turning on and off writes and removes the file, when an existing entry counts as on, and the
 * stored setting. Log output is silenced during each test.
 */
#include "core/settings/Autostart.hpp"

#include "core/Log.hpp"

#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace duzuruz {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kName(autostart::kEntryName);

// An unset name returns nullopt, distinct from a name set to the empty string, which several cases
// rely on.
autostart::Environment environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        const auto it = values.find(name);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    };
}

class AutostartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A sink that discards lines keeps logging from the code under test out of the test
        // output; TearDown passes an empty function in its place.
        log::setSink([](std::string_view) {});
    }
    void TearDown() override { log::setSink({}); }

    test::TempDir dir;
};

TEST_F(AutostartTest, FileIsInTheConfigHomeAutostartFolder) {
    // XDG_CONFIG_HOME is used only when set, non-empty and absolute; otherwise the folder is
    // .config under HOME.
    const std::pair<std::map<std::string, std::string>, fs::path> cases[] = {
        {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/srv/config"}}, "/srv/config/autostart/" + kName},
        {{{"HOME", "/home/ana"}}, "/home/ana/.config/autostart/" + kName},
        {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", ""}}, "/home/ana/.config/autostart/" + kName},
        {{{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "relative/config"}},
         "/home/ana/.config/autostart/" + kName},
    };
    for (const auto& [env, expected] : cases) {
        EXPECT_EQ(autostart::entryFile(environment(env)), expected)
            << (env.count("XDG_CONFIG_HOME") ? "'" + env.at("XDG_CONFIG_HOME") + "'" : "<unset>");
    }
}

TEST_F(AutostartTest, InstalledEntryIsLookedForInTheDataFoldersInOrder) {
    using Paths = std::vector<fs::path>;
    // The data home comes first, from XDG_DATA_HOME or .local/share under HOME, then each
    // XDG_DATA_DIRS entry in order, skipping empty and relative ones and dropping a trailing
    // slash. Empty values act as unset, giving /usr/local/share and /usr/share.
    const std::pair<std::map<std::string, std::string>, Paths> cases[] = {
        {{{"HOME", "/home/ana"}},
         {"/home/ana/.local/share/applications/" + kName, "/usr/local/share/applications/" + kName,
          "/usr/share/applications/" + kName}},
        {{{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/d"}, {"XDG_DATA_DIRS", "/x:relative::/y/"}},
         {"/d/applications/" + kName, "/x/applications/" + kName, "/y/applications/" + kName}},
        {{{"HOME", "/home/ana"}, {"XDG_DATA_HOME", ""}, {"XDG_DATA_DIRS", ""}},
         {"/home/ana/.local/share/applications/" + kName, "/usr/local/share/applications/" + kName,
          "/usr/share/applications/" + kName}},
    };
    for (const auto& [env, expected] : cases) {
        EXPECT_EQ(autostart::installedEntryCandidates(environment(env)), expected);
    }
}

TEST_F(AutostartTest, ExecArgumentIsQuotedOnlyWhenItMustBe) {
    // A plain path is used as is, though a percent sign is doubled. A space or apostrophe puts the
    // path in double quotes, and inside them a quote, dollar, backquote or backslash gains an
    // escaping backslash, and then every backslash is doubled. A newline becomes a backslash and
    // n.
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/DuzuruzOzir", "/usr/bin/DuzuruzOzir"},
        {"/opt/Vadavuv Kivo/bin/DuzuruzOzir", "\"/opt/Vadavuv Kivo/bin/DuzuruzOzir\""},
        {"/home/ana/100%/kivo", "/home/ana/100%%/kivo"},
        {"/a/it's", "\"/a/it's\""},
        {"/a/\"$HOME\"`x`", R"("/a/\\"\\$HOME\\"\\`x\\`")"},
        {"/a/back\\slash", R"("/a/back\\\\slash")"},
        {"/a/new\nline", R"("/a/new\nline")"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(autostart::execArgument(path), expected) << path;
    }
}

TEST_F(AutostartTest, EntryIsTheInstalledOneCopiedElseAMinimalOne) {
    const fs::path home = dir / "home";
    const fs::path system = dir / "system";
    const fs::path local = dir / "local";
    // XDG_DATA_HOME points at a folder that is never written, so the search falls through to
    // local, then system, in XDG_DATA_DIRS order.
    const auto env = environment({{"HOME", home.string()},
                                  {"XDG_DATA_HOME", (dir / "data-home").string()},
                                  {"XDG_DATA_DIRS", local.string() + ":" + system.string()}});
    const fs::path executable = "/opt/Vadavuv Kivo/DuzuruzOzir";

    // Nothing installed: a minimal entry that runs this executable, its path quoted.
    EXPECT_EQ(autostart::entryText(executable, env),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Vadavuv Kivo\n"
              "Comment=Hold a key, speak, and the text lands where you type; speech stays on this computer\n"
              "Exec=\"/opt/Vadavuv Kivo/DuzuruzOzir\"\n"
              "Icon=org.duzuruzozir.DuzuruzOzir\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");

    // Installed: copied as it is, from the first data folder that has it; what is not an entry is passed by.
    const std::string installed =
        "# packaged\n[Desktop Entry]\nType=Application\nName=Vadavuv Kivo\nExec=DuzuruzOzir\n"
        "Icon=org.duzuruzozir.DuzuruzOzir\n[Desktop Action quit]\nName=Quit\n";
    // Only system has the file, so it is copied byte for byte, comment line and extra group
    // included.
    test::writeFile(system / "applications" / kName, installed);
    EXPECT_EQ(autostart::entryText(executable, env), installed);
    // Text with no [Desktop Entry] group in local is passed by, as is the oversized file below,
    // leaving system's entry.
    test::writeFile(local / "applications" / kName, "not an entry");
    EXPECT_EQ(autostart::entryText(executable, env), installed);
    // An entry the size of no real one is not read into memory.
    test::writeFile(local / "applications" / kName, "[Desktop Entry]\nName=" + std::string(300 * 1024, 'x'));
    EXPECT_EQ(autostart::entryText(executable, env), installed);
    // A valid local entry now wins over system, and its missing final newline is added.
    test::writeFile(local / "applications" / kName, "[Desktop Entry]\nName=Local");
    EXPECT_EQ(autostart::entryText(executable, env), "[Desktop Entry]\nName=Local\n");
}

TEST_F(AutostartTest, TurningOnWritesTheEntryAndTurningOffRemovesIt) {
    // The config and autostart folders do not exist yet, so turnOn must create them.
    const fs::path file = dir / "config" / "autostart" / kName;
    const std::string text = autostart::minimalEntry("/usr/bin/DuzuruzOzir");
    EXPECT_FALSE(autostart::isOn(file));

    std::string error;
    ASSERT_TRUE(autostart::turnOn(file, text, &error)) << error;
    EXPECT_EQ(test::readFile(file), text);
    EXPECT_TRUE(autostart::isOn(file));
    // No dot-named temporary file is left beside the entry after writing.
    EXPECT_TRUE(test::filesStartingWith(file.parent_path(), ".").empty()) << "no temporary file left";
    ASSERT_TRUE(autostart::turnOn(file, text, &error)) << "writing over it again: " << error;

    ASSERT_TRUE(autostart::turnOff(file, &error)) << error;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(autostart::isOn(file));
    // Removing an entry that is already gone counts as success.
    EXPECT_TRUE(autostart::turnOff(file, &error)) << "already off: " << error;
}

TEST_F(AutostartTest, AnEntryTheDesktopDisabledIsOff) {
    const fs::path file = dir / "autostart" / kName;
    // Hidden=true, with or without spaces around the equals sign, or
    // X-GNOME-Autostart-enabled=false, turns an entry off. The same keys in another group are
    // ignored, and an empty file is off.
    const std::pair<std::string, bool> cases[] = {
        {autostart::minimalEntry("/usr/bin/DuzuruzOzir"), true},
        {"[Desktop Entry]\nExec=DuzuruzOzir\nHidden = true\n", false},
        {"[Desktop Entry]\nExec=DuzuruzOzir\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=DuzuruzOzir\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=DuzuruzOzir\n[Other]\nHidden=true\n", true},
        {"", false},
    };
    for (const auto& [text, on] : cases) {
        test::writeFile(file, text);
        EXPECT_EQ(autostart::isOn(file), on) << text;
    }
}

TEST_F(AutostartTest, FailuresAreReported) {
    // A file where the autostart folder should be.
    test::writeFile(dir / "config" / "autostart", "in the way");
    const fs::path blocked = dir / "config" / "autostart" / kName;
    std::string error;
    EXPECT_FALSE(autostart::turnOn(blocked, "[Desktop Entry]\n", &error));
    EXPECT_THAT(error, HasSubstr((dir / "config" / "autostart").string()));
    // Only the tail of the message is matched, leaving the case of its first letter open.
    EXPECT_THAT(error, HasSubstr("ot a directory"));
    EXPECT_FALSE(autostart::isOn(blocked));
    EXPECT_TRUE(autostart::turnOff(blocked, &error)) << "nothing there to remove: " << error;

    // Something that cannot be removed as a file: a folder with content.
    const fs::path folder = dir / "autostart" / kName;
    test::writeFile(folder / "inside", "x");
    error.clear();
    // A folder with content cannot be removed as a file, and the error names its path.
    EXPECT_FALSE(autostart::turnOff(folder, &error));
    EXPECT_THAT(error, HasSubstr("cannot remove " + folder.string()));
}

TEST_F(AutostartTest, SettingDefaultsToOff) {
    // The setting is false in a new store, and each change is read back by a fresh store on the
    // same file, so every change reaches the file.
    SettingsStore store(dir / "settings.json");
    EXPECT_FALSE(Settings::startAtLogin(store));
    Settings::setStartAtLogin(store, true);
    EXPECT_TRUE(Settings::startAtLogin(SettingsStore(dir / "settings.json")));
    Settings::setStartAtLogin(store, false);
    EXPECT_FALSE(Settings::startAtLogin(SettingsStore(dir / "settings.json")));
}

}  // namespace
}  // namespace duzuruz
