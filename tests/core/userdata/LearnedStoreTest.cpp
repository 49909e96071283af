/*
 * Tests LearnedStore, which keeps heard-to-intended correction pairs and vocabulary terms in one
 * JSON file per directory and uses them to rewrite dictated text. The fixture sends every log line
 * into logLines, writes raw data through DataFile with LearnedStore::encode, and reads it back
 * with LearnedStore::load, so tests can set up a file directly and then inspect it. The cases
 * cover how apply orders and matches phrases, and how add and addTerm merge, count and cap
 * entries. They also cover the exact bytes written, malformed files, the word diff behind
 * extractCorrections, failed saves, and two processes teaching at once.
 */
#include "core/userdata/LearnedStore.hpp"

#include "core/Log.hpp"
#include "core/storage/DataFile.hpp"
#include "core/storage/Uuid.hpp"
#include "core/text/TextFormatter.hpp"
#include "core/userdata/SnippetStore.hpp"

#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <set>
#include <sstream>

namespace duzuruz {
namespace {
namespace fs = std::filesystem;

// Gives each correction a fresh id from Uuid::make, so tests only state the phrases; timesSeen
// defaults to one, as for a pair taught once.
LearnedCorrection correction(std::string heard, std::string intended, int64_t timesSeen = 1) {
    return {Uuid::make(), std::move(heard), std::move(intended), timesSeen};
}

class LearnedStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink must be in place before any store call, because tests count and search logLines
        // for what the store reported.
        log::setSink([this](std::string_view line) { logLines.emplace_back(line); });
    }
    // Clears the sink so nothing later calls a lambda that captures this fixture after it is
    // destroyed.
    void TearDown() override { log::setSink({}); }

    fs::path file() const { return dir / LearnedStore::kFileName; }
    // An ASSERT in a void helper only returns from the helper; gtest still marks the test failed,
    // but the caller's code keeps running.
    void store(const LearnedData& data) { ASSERT_TRUE(DataFile(file()).write(LearnedStore::encode(data))); }
    LearnedData load() const { return LearnedStore::load(dir.path()); }

    test::TempDir dir;
    std::vector<std::string> logLines;
};

TEST_F(LearnedStoreTest, ApplyRules) {
    // The pairs cover letter case, overlapping phrases of different lengths ("york" inside "new
    // york"), replacement text holding "$1" and a backslash, and a heard phrase of only spaces.
    store({{correction("york", "Yorkshire"), correction("cube control", "kubectl"),
            correction("new york", "NYC"), correction("price", "$1 \\ cost"), correction("  ", "everywhere")},
           {}});
    // Matching is whole words in any letter case: "cube controller" and "cubecontrol" contain the
    // phrase but are left alone, while "CUBE CONTROL" becomes the intended text exactly as stored.
    const std::pair<const char*, const char*> cases[] = {
        {"CUBE CONTROL apply", "kubectl apply"},
        {"cube controller and cubecontrol", "cube controller and cubecontrol"},
        {"new york, then york.", "NYC, then Yorkshire."},  // the longer heard phrase goes first
        {"the price is right", "the $1 \\ cost is right"},
        {"a  b", "a  b"},  // a blank heard phrase is never applied
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        // Streaming the input names the failing case in the message.
        EXPECT_EQ(LearnedStore::apply(input, dir.path()), expected) << input;
    }
}

TEST_F(LearnedStoreTest, ApplyWithoutUsableDataReturnsTheInput) {
    // First with no file at all, then with unparsable JSON: both times apply must hand back the
    // text unchanged rather than fail.
    EXPECT_EQ(LearnedStore::apply("cube control", dir.path()), "cube control");
    test::writeFile(file(), "{not json");
    EXPECT_EQ(LearnedStore::apply("cube control", dir.path()), "cube control");
}

TEST_F(LearnedStoreTest, TeachingCountsMergesAndFallsBackToVocabulary) {
    LearnedStore::add("cube control", "kubectl", dir.path());
    LearnedStore::add("  Cube Control.", " kubectl\n", dir.path());  // heard case and end marks do not matter
    LearnedStore::add("cube control", "Kubectl", dir.path());        // a different spelling is a new pair
    LearnedStore::add("jira", "Jira", dir.path());                   // only letter case: a term
    LearnedStore::add("x", "ex", dir.path());                        // one heard character: a term
    LearnedStore::add("hello", "  ", dir.path());                    // nothing intended: nothing at all
    LearnedStore::addTerm(" \n", dir.path());
    LearnedStore::addTerm("JIRA", dir.path());  // already known in another case

    // Expected outcome: the two spellings stay separate pairs, the first seen twice; jira/Jira and
    // x/ex became terms only; the blank intended text and the blank term added nothing; JIRA was
    // dropped as a case variant of Jira. Terms keep first-taught order, and a new pair adds its
    // intended text as a term, which is why kubectl is listed but Kubectl, a case variant of it,
    // is not.
    const LearnedData data = load();
    ASSERT_EQ(data.corrections.size(), 2u);
    EXPECT_EQ(data.corrections[0].heard, "cube control");
    EXPECT_EQ(data.corrections[0].intended, "kubectl");
    EXPECT_EQ(data.corrections[0].timesSeen, 2);
    EXPECT_EQ(data.corrections[1].intended, "Kubectl");
    EXPECT_EQ(data.corrections[1].timesSeen, 1);
    EXPECT_EQ(data.terms, (std::vector<std::string>{"kubectl", "Jira", "ex"}));

    // A hand-edited file may hold the largest count already; teaching the pair again keeps it there.
    test::writeFile(file(),
                    R"({"corrections":[{"id":"6F9619FF-8B86-4011-B42D-00C04FC964FF","heard":"cube control",)"
                    R"("intended":"kubectl","timesSeen":9223372036854775807}],"terms":["kubectl"]})");
    // The stored count is the largest int64; adding one would overflow a signed integer, so the
    // expected value shows the count saturates at INT64_MAX.
    LearnedStore::add("cube control", "kubectl", dir.path());
    EXPECT_EQ(load().corrections.at(0).timesSeen, INT64_MAX);
}

TEST_F(LearnedStoreTest, FileIsCompactWithUpperCaseIdsAndAllKeys) {
    LearnedStore::add("cube control", "kubectl", dir.path());
    const std::string bytes = test::readFile(file());
    // The whole file must match: keys in sorted order, no whitespace or trailing newline, and an
    // upper-case version-4 UUID whose variant digit is 8, 9, A or B.
    static const std::regex expected(
        R"(\{"corrections":\[\{"heard":"cube control","id":"[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}","intended":"kubectl","timesSeen":1\}\],"terms":\["kubectl"\]\})");
    EXPECT_TRUE(std::regex_match(bytes, expected)) << bytes;
}

TEST_F(LearnedStoreTest, MalformedFilesReadAsEmptyAndAreKeptAsideBeforeTheNextChange) {
    // Each fixture is broken in one way: a missing key, a value of the wrong type, or an id that
    // is not a UUID.
    const fs::path fixtures = fs::path(DUZURUZ_TEST_DATA) / "learned";
    for (const char* name : {"missing-terms.json", "missing-times-seen.json", "times-seen-as-text.json",
                             "bad-id.json", "term-not-text.json"}) {
        // A separate directory per fixture keeps aside files from earlier fixtures out of the
        // count below.
        test::TempDir own;
        fs::copy_file(fixtures / name, own / LearnedStore::kFileName);
        EXPECT_EQ(LearnedStore::load(own.path()), LearnedData{}) << name;
        EXPECT_EQ(LearnedStore::apply("cube control", own.path()), "cube control") << name;

        // The first change after a failed read must not overwrite the broken file; it is moved
        // aside under a name starting "learned.json.unreadable-", byte for byte, and the new file
        // holds only the new term.
        LearnedStore::addTerm("Kivo", own.path());
        EXPECT_EQ(LearnedStore::load(own.path()).terms, std::vector<std::string>{"Kivo"}) << name;
        const auto aside = test::filesStartingWith(own.path(), "learned.json.unreadable-");
        ASSERT_EQ(aside.size(), 1u) << name;
        EXPECT_EQ(test::readFile(aside[0]), test::readFile(fixtures / name));
    }
    // Five fixtures with two lines each give ten.
    EXPECT_EQ(logLines.size(), 10u) << "each file: that it could not be read, and that it was kept aside";

    // Lower-case ids are UUIDs all the same; they are written back in upper case.
    fs::copy_file(fixtures / "lower-case-id.json", file());
    // The teaching merges into the pair already in the file instead of adding a second one, which
    // shows the lower-case id was read as valid.
    LearnedStore::add("cube control", "kubectl", dir.path());
    ASSERT_EQ(load().corrections.size(), 1u);
    EXPECT_EQ(load().corrections[0].id, "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
    EXPECT_EQ(load().corrections[0].timesSeen, 5);
}

TEST_F(LearnedStoreTest, ListsKeepTheNewestThreeHundred) {
    LearnedData full;
    for (int k = 0; k < 300; ++k) {
        full.corrections.push_back(correction("heard " + std::to_string(k), "Meant" + std::to_string(k)));
        full.terms.push_back("Term" + std::to_string(k));
    }
    store(full);
    // One new pair drops the oldest pair, "heard 0"; the terms list loses two because the pair's
    // intended text "MeantNew" is added as a term as well as "TermNew".
    LearnedStore::add("heard new", "MeantNew", dir.path());
    LearnedStore::addTerm("TermNew", dir.path());

    const LearnedData data = load();
    ASSERT_EQ(data.corrections.size(), 300u);
    EXPECT_EQ(data.corrections.front().heard, "heard 1");
    EXPECT_EQ(data.corrections.back().heard, "heard new");
    ASSERT_EQ(data.terms.size(), 300u);
    EXPECT_EQ(data.terms.front(), "Term2") << "the new correction's term and the new term push out two";
    EXPECT_EQ(data.terms.back(), "TermNew");
}

TEST_F(LearnedStoreTest, BiasTermsDrawOnEverySourceOnceEach) {
    store({{correction("jira", "jira"), correction("cube control", "Kubectl")}, {"Jira", "x", " Zed "}});
    test::writeFile(dir / TextFormatter::kDictionaryFileName, R"({"k8s":"Kubernetes","q":"Q","z":"ZED"})");
    test::writeFile(
        dir / SnippetStore::kFileName,
        R"([{"id":"6E0B5C1A-2D3F-4A5B-9C8D-7E6F5A4B3C2D","trigger":" my sig ","expansion":"-- A"}])");
    // Sources come in this order: stored terms, intended texts of corrections, dictionary values,
    // then snippet triggers. Each is trimmed; single characters ("x", "Q") are skipped, as are
    // case variants of earlier entries ("jira", "ZED").
    EXPECT_EQ(LearnedStore::biasTerms(dir.path()),
              (std::vector<std::string>{"Jira", "Zed", "Kubectl", "Kubernetes", "my sig"}));

    LearnedData many;
    for (int k = 0; k < 350; ++k) {
        many.terms.push_back("Term" + std::to_string(k));
    }
    // With 350 stored terms the result is cut to 300, keeping the earliest in list order, so
    // Term299 is last.
    store(many);
    const auto terms = LearnedStore::biasTerms(dir.path());
    ASSERT_EQ(terms.size(), 300u);
    EXPECT_EQ(terms.back(), "Term299");
}

TEST(LearnedStoreDiff, ExtractCorrections) {
    struct Case {
        const char* original;
        const char* corrected;
        std::vector<CorrectionPair> expected;
    };
    // Four heard words replaced by one ("cute bee see tell" → "kubectl") still make a pair, while
    // five replaced words in the second case make none; several separate edits in one text give
    // one pair each, in text order.
    const Case cases[] = {
        {"", "anything", {}},
        {"anything", "", {}},
        {"Same words here.", "same  words here", {}},  // keys ignore case, spacing and end punctuation
        {"one two three four five six", "one 2 3 4 5 6", {}},  // five or more words replaced
        {"ship the cute bee see tell today", "ship the kubectl today", {{"cute bee see tell", "kubectl"}}},
        {"please add more words", "please add some more words", {}},  // pure insertion
        {"please add some more words", "please add more words", {}},  // pure deletion
        {"open jira now", "open Jira now", {}},                       // only letter case
        {"a b", "a c", {}},                                           // one heard character
        {"ask cloud flare, then post grease.",
         "ask Cloudflare, then Postgres.",
         {{"cloud flare", "Cloudflare"}, {"post grease", "Postgres"}}},
        {"meet at (noon)", "meet at (midday)", {{"(noon)", "(midday)"}}},  // inner brackets are kept
        {"call bjorn.", "call Bjørn!", {{"bjorn", "Bjørn"}}},
        {"totally different", "nothing alike here", {{"totally different", "nothing alike here"}}},
    };
    // The stream names the failing case.
    for (const auto& c : cases) {
        EXPECT_EQ(LearnedStore::extractCorrections(c.original, c.corrected), c.expected)
            << c.original << " -> " << c.corrected;
    }
}

// Numbered words "<prefix><k> " for k in [0, count), with `replace` standing in place of word `at`.
std::string numberedWords(char prefix, int count, int at = -1, const std::string& replace = "") {
    std::string text;
    for (int k = 0; k < count; ++k) {
        if (k == at) {
            text.append(replace);
        } else {
            text.push_back(prefix);
            text.append(std::to_string(k));
        }
        // Every word, the last one too, is followed by a space.
        text.push_back(' ');
    }
    return text;
}

TEST(LearnedStoreDiff, LongTextsStayExactAndHugeOnesAreRefusedNotFatal) {
    // 3000 words on each side: a single replaced word far into the text must still come out as
    // exactly one pair.
    EXPECT_EQ(
        LearnedStore::extractCorrections(numberedWords('w', 3000), numberedWords('w', 3000, 2500, "Kivo")),
        (std::vector<CorrectionPair>{{"w2500", "Kivo"}}));

    // Beyond the table limit (here 20,001 by 40,001 words) the diff gives up instead of allocating gigabytes.
    const std::string huge = numberedWords('x', 20000);
    // The first words differ, so the texts are not equal; an empty result, not an exception or an
    // abort, is the refusal.
    EXPECT_TRUE(LearnedStore::extractCorrections("ax " + huge, "bx " + huge + huge).empty());
}

TEST(LearnedStoreDiff, SelfTestPrintsFivePassingCases) {
    std::ostringstream out;
    // The exact text is compared, so the PASS prefix, arrow, quoting and bracket format of each
    // line are fixed by this test.
    EXPECT_TRUE(LearnedStore::runSelfTest(out));
    EXPECT_EQ(
        out.str(),
        "PASS: diff(\"I met Bjorn Larsen at the conference.\" → \"I met Bjørn Larsen at the conference.\") = "
        "[(heard: \"Bjorn\", intended: \"Bjørn\")]\n"
        "PASS: diff(\"Send the report to cloud flare today.\" → \"Send the report to Cloudflare today.\") = "
        "[(heard: \"cloud flare\", intended: \"Cloudflare\")]\n"
        "PASS: diff(\"Hello world.\" → \"Hello world.\") = []\n"
        "PASS: diff(\"Call be yearn tomorrow.\" → \"Call Bjørn tomorrow.\") = "
        "[(heard: \"be yearn\", intended: \"Bjørn\")]\n"
        "PASS: diff(\"The invoice total was 42 for Bjorn.\" → \"The invoice total was 42 for Bjørn.\") = "
        "[(heard: \"Bjorn\", intended: \"Bjørn\")]\n");
}

TEST_F(LearnedStoreTest, AFailedSaveKeepsThePreviousFile) {
    LearnedStore::add("cube control", "kubectl", dir.path());
    const std::string before = test::readFile(file());

    // A file-size limit fails the write the way a full disk does, also for root.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring it
    // makes the write return an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    // The limit equals the current file's size, so the larger file with a 500-character pair
    // cannot be written in full.
    tiny.rlim_cur = static_cast<rlim_t>(before.size());
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    LearnedStore::add("post grease", std::string(500, 'P'), dir.path());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    // The limit and handler are restored first, so these reads and later tests run unrestricted.
    EXPECT_EQ(test::readFile(file()), before);
    EXPECT_EQ(LearnedStore::apply("cube control", dir.path()), "kubectl");
    EXPECT_THAT(logLines, ::testing::Contains(::testing::HasSubstr("could not save learned.json")));
}

// Two processes teach at the same moment, as the application and a command-line run may: with the lock,
// every one of their read-modify-writes survives.
TEST_F(LearnedStoreTest, ConcurrentTeachingFromTwoProcessesLosesNothing) {
    constexpr int kPerProcess = 100;
    int start[2];
    // Each child closes its own write end, so its read ends only when the parent closes the last
    // write end and both children start their loops together.
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // A failed assertion in a child does not reach the parent's report; _exit skips atexit
        // handlers and static destructors, so the child does not run the test framework's
        // teardown.
        if (pid == 0) {
            ::close(start[1]);
            char c;
            (void)!::read(start[0], &c, 1);  // returns when the parent closes its end: both start together
            for (int k = 0; k < kPerProcess; ++k) {
                const std::string tag = std::to_string(p) + "x" + std::to_string(k);
                LearnedStore::add("heard " + tag, "Meant" + tag, dir.path());
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child that crashed, was killed or exited nonzero fails the test here.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const LearnedData data = load();
    // 200 pairs and 200 terms: an update lost when two read-modify-write cycles overlapped would
    // leave fewer.
    EXPECT_EQ(data.corrections.size(), 2u * kPerProcess);
    EXPECT_EQ(data.terms.size(), 2u * kPerProcess);
    std::set<std::string> heard;
    for (const auto& c : data.corrections) {
        heard.insert(c.heard);
    }
    EXPECT_EQ(heard.size(), 2u * kPerProcess) << "every pair once";
}

}  // namespace
}  // namespace duzuruz
