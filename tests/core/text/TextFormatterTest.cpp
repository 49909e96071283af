#include "core/text/TextFormatter.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace duzuruz {
namespace {

struct Case {
    const char* input;
    const char* expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << '"' << c.input << '"';
}

class FormatCases : public ::testing::TestWithParam<Case> {};

TEST_P(FormatCases, Format) {
    const TextFormatter formatter({{"jira", "Jira"}, {"claude code", "Claude Code"}});
    EXPECT_EQ(formatter.format(std::string_view(GetParam().input)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, FormatCases,
    ::testing::Values(
        // nothing left
        Case{"", ""}, Case{" \t\n ", ""}, Case{"um uh", ""}, Case{"UM. Uh,", ""},
        // fillers go only as whole words, with one following comma or period
        Case{"um, so", "So."}, Case{"so um. yes", "So yes."}, Case{"um! wow", "Um! Wow."},
        Case{"umbrella here", "Umbrella here."}, Case{"this is, uh, a test", "This is, a test."},
        Case{"well hmm\tok", "Well ok."},
        // spoken commands swallow marks and space around them
        Case{"and new line, then", "And\nThen."}, Case{"go, new paragraph. now", "Go\n\nNow."},
        Case{"a new paragraph new paragraph new paragraph new paragraph b", "A\n\nB."},
        Case{"one newline two", "One\nTwo."}, Case{"NEW LINE first", "First."},
        // punctuation tidying
        Case{"wait...", "Wait.."}, Case{"really?.", "Really?"}, Case{"hello , world", "Hello, world."},
        // capitals and the closing period
        Case{"3 apples", "3 apples."}, Case{"(hello", "(Hello."}, Case{"example.com", "Example.Com."},
        Case{"he said \"yes\"", "He said \"yes\""}, Case{"call me (later)", "Call me (later)"},
        Case{"room 101", "Room 101."}, Case{"ß is sharp", "SS is sharp."}, Case{"é. à", "É. À."},
        Case{"\"quoted start", "\"Quoted start."},
        // dictionary: whole words, any case, longest phrase first
        Case{"JIRA and jiras", "Jira and jiras."},
        Case{"i use claude code daily", "I use Claude Code daily."}));

TEST(TextFormatter, ExactKeepsFillers) {
    const TextFormatter formatter;
    EXPECT_EQ(formatter.formatExact(std::string_view("um hello   world")), "Um hello world.");
    EXPECT_EQ(formatter.formatExact(std::string_view("   ")), "");
}

TEST(TextFormatter, DictionaryReplacementIsATemplate) {
    const TextFormatter formatter({{"a.b", "x"}, {"kube", "k$0s"}, {"oops", "a$9b\\"}});
    // The heard phrase matches literally, the replacement keeps its template meaning ($0 is the match),
    // and a template that cannot be applied is inserted as written instead of failing.
    EXPECT_EQ(formatter.format(std::string_view("a.b and axb")), "X and axb.");
    EXPECT_EQ(formatter.format(std::string_view("run kube now")), "Run kkubes now.");
    EXPECT_EQ(formatter.format(std::string_view("oops")), "A$9b\\");
}

TEST(TextFormatter, LongerHeardPhraseWinsOverItsPrefix) {
    const TextFormatter formatter({{"claude", "Claude"}, {"claude code", "Claude Code CLI"}});
    EXPECT_EQ(formatter.format(std::string_view("claude code and claude")), "Claude Code CLI and Claude.");
}

TEST(TextFormatter, EmptyHeardPhraseIsIgnored) {
    const TextFormatter formatter({{"", "X"}, {"  ", "Y"}});
    EXPECT_EQ(formatter.format(std::string_view("a b")), "A b.");
}

TEST(TextFormatter, InvalidUtf8IsReplacedNotFatal) {
    const TextFormatter formatter;
    EXPECT_EQ(formatter.format(std::string_view("caf\xC3 ok")), "Caf\xEF\xBF\xBD ok.");
}

TEST(TextFormatter, SelfTestPrintsElevenPassingLines) {
    std::ostringstream out;
    EXPECT_TRUE(TextFormatter::runSelfTest(out));
    EXPECT_EQ(out.str(),
              "PASS: \"um hello world\" -> \"Hello world.\"\n"
              "PASS: \"this is, uh, a test\" -> \"This is, a test.\"\n"
              "PASS: \"first line new line second line\" -> \"First line\nSecond line.\"\n"
              "PASS: \"intro new paragraph details here\" -> \"Intro\n\nDetails here.\"\n"
              "PASS: \"file a ticket in jira today\" -> \"File a ticket in Jira today.\"\n"
              "PASS: \"i use claude code daily\" -> \"I use Claude Code daily.\"\n"
              "PASS: \"hello world. this is fine\" -> \"Hello world. This is fine.\"\n"
              "PASS: \"  spaced   out   words \" -> \"Spaced out words.\"\n"
              "PASS: \"already punctuated!\" -> \"Already punctuated!\"\n"
              "PASS: \"\" -> \"\"\n"
              "PASS: exact formatting preserves filler\n");
}

TEST(TextFormatter, LoadDictionary) {
    test::TempDir dir;
    const auto file = dir / "dictionary.json";
    EXPECT_TRUE(TextFormatter::loadDictionary(file).empty()) << "missing";

    const std::pair<std::string, size_t> cases[] = {
        {R"({"jira":"Jira","k8s":"Kubernetes"})", 2},
        {"not json", 0},
        {R"(["jira","Jira"])", 0},
        {R"({"jira":"Jira","n":1})", 0},  // one wrongly typed value spoils the whole map
        {"", 0},
    };
    for (const auto& [content, size] : cases) {
        test::writeFile(file, content);
        EXPECT_EQ(TextFormatter::loadDictionary(file).size(), size) << content;
    }
}

TEST(TextFormatter, LargeTextFormatsCompletely) {
    std::string big;
    while (big.size() < 1'000'000) {
        big += "um so the deploy is friday new line ";
    }
    const std::string out = TextFormatter().format(big);
    EXPECT_EQ(out.substr(0, 27), "So the deploy is friday\nSo ");
    EXPECT_EQ(out.find("um"), std::string::npos);
}

// A field of /proc/self/status ("VmRSS", "VmHWM") in bytes.
long statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1)) * 1024;
        }
    }
    return -1;
}

// A personal dictionary costs memory in proportion to its text. These 266,667 entries of 5.4 MB grew the
// process by 414 MB when each had its compiled pattern; kept as text with an index they take under 5 times
// their size at the peak of building. The bound leaves room for allocators and sanitizers.
TEST(TextFormatter, LargeDictionaryCostsMemoryInProportionToItsText) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer's shadow memory grows with every byte the program touches";
#endif
    TextFormatter::Dictionary dictionary;
    size_t bytes = 0;
    const auto add = [&](std::string heard, std::string written) {
        bytes += heard.size() + written.size();
        dictionary.emplace(std::move(heard), std::move(written));
    };
    for (int i = 0; i < 200'000; ++i) {
        const std::string n = std::to_string(i);
        add("term" + n, "Term-" + n);
        if (i % 3 == 0) {
            add("term" + n + " alpha", "A" + n);  // outranks "term<n>"
        }
    }
    ASSERT_GT(dictionary.size(), 200'000u);
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5" << std::flush;  // resets the peak to the present
    const bool peakReset = clearRefs.good();
    const long before = statusBytes("VmRSS");
    const TextFormatter formatter(std::move(dictionary));
    const long grown = statusBytes(peakReset ? "VmHWM" : "VmRSS") - before;
    ASSERT_GE(before, 0);
    RecordProperty("grown_bytes", std::to_string(grown));
    RecordProperty("entry_bytes", std::to_string(bytes));
    EXPECT_LT(grown, static_cast<long>(12 * bytes)) << grown << " bytes for " << bytes << " bytes of entries";

    EXPECT_EQ(
        formatter.format(std::string_view("ping term42 and TERM3 ALPHA, then term199999 alpha term1234567")),
        "Ping Term-42 and A3, then Term-199999 alpha term1234567.");
}

}  // namespace
}  // namespace duzuruz
