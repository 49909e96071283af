#include "core/userdata/SnippetStore.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

namespace duzuruz {
namespace {
namespace fs = std::filesystem;

const fs::path kFixture = fs::path(DUZURUZ_TEST_DATA) / "snippets" / "snippets.json";

TEST(SnippetStore, ExpandRules) {
    test::TempDir dir;
    fs::copy_file(kFixture, dir / SnippetStore::kFileName);
    const std::pair<const char*, const char*> cases[] = {
        // spaces around a trigger are ignored; the expansion keeps its line break
        {"Send it to my addr.", "Send it to my 1 Main St\nSpringfield."},
        // the longer trigger wins; "$1" and the backslash are inserted as written
        {"sig long please", "Best, $1 \\ Ada\nCEO please"},
        // any letter case, whole words only
        {"SIG and signal, Sig.", "— Ada and signal, — Ada."},
        // an expansion is expanded again only by triggers ranked after its own: addr before, sig after
        {"Greet.", "hello addr, — Ada."},
        // a trigger of spaces and tabs never matches
        {"a \t b", "a \t b"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(SnippetStore::expand(input, dir.path()), expected) << input;
    }
    EXPECT_EQ(test::readFile(dir / SnippetStore::kFileName), test::readFile(kFixture)) << "never written";
}

TEST(SnippetStore, LoadKeepsFileOrderAndCanonicalIds) {
    test::TempDir dir;
    fs::copy_file(kFixture, dir / SnippetStore::kFileName);
    const auto snippets = SnippetStore::load(dir.path());
    ASSERT_EQ(snippets.size(), 5u);
    EXPECT_EQ(snippets[0].trigger, "  addr  ");
    EXPECT_EQ(snippets[3].id, "9C3E8F4D-5A6B-4D8E-AFB0-AB9C8D7E6F5A");
}

TEST(SnippetStore, AnythingButAWellFormedListDisablesSnippets) {
    test::TempDir dir;
    EXPECT_EQ(SnippetStore::expand("my sig", dir.path()), "my sig") << "no file";
    const char* files[] = {
        "[{\"id\":\"6E0B5C1A-2D3F-4A5B-9C8D-7E6F5A4B3C2D\",\"trigger\":\"my sig\"}]",  // no expansion
        "[{\"id\":\"6E0B5C1A\",\"trigger\":\"my sig\",\"expansion\":\"X\"}]",          // not a UUID
        "[{\"trigger\":\"my sig\",\"expansion\":\"X\"}]",                              // no id
        "[{\"id\":\"6E0B5C1A-2D3F-4A5B-9C8D-7E6F5A4B3C2D\",\"trigger\":1,\"expansion\":\"X\"}]",
        "{\"my sig\":\"X\"}",
        "[{\"id\":\"6E0B5C1A-2D3F-4A5B-9C8D-7E6F5A4B3C2D\",\"trigger\":\"my sig\",\"expansion\":\"X\"}, 3]",
        "[{",
    };
    for (const char* content : files) {
        test::writeFile(dir / SnippetStore::kFileName, content);
        EXPECT_EQ(SnippetStore::expand("my sig", dir.path()), "my sig") << content;
    }
    test::writeFile(
        dir / SnippetStore::kFileName,
        "[{\"id\":\"6E0B5C1A-2D3F-4A5B-9C8D-7E6F5A4B3C2D\",\"trigger\":\"my sig\",\"expansion\":\"X\"}]");
    EXPECT_EQ(SnippetStore::expand("my sig", dir.path()), "X") << "the same file, well formed";
}

}  // namespace
}  // namespace duzuruz
