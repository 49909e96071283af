#include "core/session/BaseTexts.hpp"

#include "core/text/TextFormatter.hpp"
#include "core/userdata/LearnedStore.hpp"
#include "core/userdata/SnippetStore.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

namespace duzuruz {
namespace {

// Each step of the chain only matches what the step before it wrote: the dictionary turns "cube" into
// "kube", a learned correction turns "kube control" into "my cluster", a snippet expands "my cluster".
class BaseTextsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::writeFile(dir / TextFormatter::kDictionaryFileName, R"({"cube":"kube"})");
        LearnedStore::add("kube control", "my cluster", dir.path());
        test::writeFile(dir / SnippetStore::kFileName,
                        R"json([{"id":"6E0B5C1A-2D3F-4A5B-9C8D-7E6F5A4B3C2D","trigger":"my cluster",)json"
                        R"json("expansion":"prod-eu-1 (read only)"}])json");
    }

    test::TempDir dir;
};

TEST_F(BaseTextsTest, ExactAndCleanEachGoThroughDictionaryLearnedAndSnippets) {
    const struct {
        const char* recognized;
        BaseTexts expected;
    } cases[] = {
        {"um deploy to cube control",
         {"Um deploy to prod-eu-1 (read only).", "Deploy to prod-eu-1 (read only)."}},
        {"uh, hello there", {"Uh, hello there.", "Hello there."}},
        {"um", {"Um.", ""}},
        {"", {"", ""}},
    };
    for (const auto& [recognized, expected] : cases) {
        const BaseTexts texts = makeBaseTexts(recognized, dir.path());
        EXPECT_EQ(texts.exact, expected.exact) << recognized;
        EXPECT_EQ(texts.clean, expected.clean) << recognized;
    }
}

TEST_F(BaseTextsTest, AnUnreadableDictionaryCountsAsEmpty) {
    for (const char* content : {"{not json", R"(["cube","kube"])", R"({"cube":7})"}) {
        test::writeFile(dir / TextFormatter::kDictionaryFileName, content);
        // Without the dictionary, the learned correction has nothing to match; it and the snippet
        // still work.
        EXPECT_EQ(makeBaseTexts("deploy to cube control", dir.path()).clean, "Deploy to cube control.")
            << content;
        EXPECT_EQ(makeBaseTexts("deploy to kube control", dir.path()).clean,
                  "Deploy to prod-eu-1 (read only).")
            << content;
        EXPECT_EQ(test::readFile(dir / TextFormatter::kDictionaryFileName), content) << "never rewritten";
    }
}

}  // namespace
}  // namespace duzuruz
