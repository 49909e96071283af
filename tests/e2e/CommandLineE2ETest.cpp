// Runs the real executable with its own data and config directories.
#include "TestSupport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace duzuruz {
namespace {
namespace fs = std::filesystem;

// Each test gets a fresh fixture, and so a fresh temporary home; every run points the XDG data and
// config directories into it, so runs never share files.
class CommandLineE2E : public ::testing::Test {
  protected:
    // Runs the built binary with the data directory, config directory and HOME redirected into the
    // temporary home. XDG_CACHE_HOME is not among them, so the test that inspects the cache uses
    // runWrapped.
    test::ProcessResult run(const std::vector<std::string>& arguments) {
        return test::runProcess(DUZURUZ_BINARY, arguments,
                                {{"XDG_DATA_HOME", (home / "data").string()},
                                 {"XDG_CONFIG_HOME", (home / "config").string()},
                                 {"HOME", home.path().string()}});
    }
    // Wrapped by `wrapper` (a command that ends by running the program it is given) under the same
    // environment.
    test::ProcessResult runWrapped(std::vector<std::string> wrapper,
                                   const std::vector<std::string>& arguments) {
        // The wrapper's first word becomes the program to execute. The rest of the wrapper, then
        // the binary path, then the arguments become its argument list. For example,
        // {"timeout","60"} with {"--format","x"} runs timeout with 60, the binary, --format and x.
        const std::string program = wrapper.front();
        wrapper.erase(wrapper.begin());
        wrapper.push_back(DUZURUZ_BINARY);
        wrapper.insert(wrapper.end(), arguments.begin(), arguments.end());
        // These are the same variables as run, plus XDG_CACHE_HOME, so the speech cache lands
        // under the temporary home where the file-size test looks for it.
        return test::runProcess(program, wrapper,
                                {{"XDG_DATA_HOME", (home / "data").string()},
                                 {"XDG_CONFIG_HOME", (home / "config").string()},
                                 {"XDG_CACHE_HOME", (home / "cache").string()},
                                 {"HOME", home.path().string()}});
    }
    // This is where the program reads its dictionary, learned corrections and snippets. It follows
    // the redirected XDG_DATA_HOME.
    fs::path supportDir() const { return home / "data" / "DuzuruzOzir"; }
    // Builds the exact one-line stderr notice for an unusable data file. Tests compare whole
    // strings or prefixes against it, so its wording must match the program's byte for byte.
    static std::string note(const fs::path& file, const std::string& why) {
        return "Note: " + file.string() + " could not be read (" + why + "); it counts as empty.\n";
    }

    // Per-test temporary home; gtest constructs a new fixture for every test, so nothing carries
    // over between tests.
    test::TempDir home;
};

TEST_F(CommandLineE2E, UsageTextIsExactForEveryWayToAskForIt) {
    const std::string golden = test::readFile(fs::path(DUZURUZ_TEST_DATA) / "usage.txt");
    // An explicit help flag, an unknown option, --format without text, a help flag after another
    // mode, and a mode with a surplus argument must all print the same usage, exit 0 and leave
    // stderr empty.
    const std::vector<std::vector<std::string>> asks = {{"--help"},
                                                        {"-h"},
                                                        {"--bogus"},
                                                        {"--format"},
                                                        {"--selftest", "--help"},
                                                        {"--transcribe", "a.wav", "x"}};
    for (const auto& args : asks) {
        const auto r = run(args);
        // args[0] in the message identifies which request failed.
        EXPECT_EQ(r.exitStatus, 0) << args[0];
        EXPECT_EQ(r.out, golden) << args[0];
        EXPECT_EQ(r.err, "") << args[0];
    }
}

TEST_F(CommandLineE2E, FormatPrintsTheProcessedText) {
    // The filler word is dropped and the spoken "new line" splits the output. Each line starts
    // with a capital, and only the last gets a full stop.
    const auto r = run({"--format", "um hello world new line second line"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "Hello world\nSecond line.\n");
    EXPECT_EQ(r.err, "");
    // Even a run that only formats creates the support directory.
    EXPECT_TRUE(fs::is_directory(supportDir())) << "the support directory exists after first use";
}

TEST_F(CommandLineE2E, FormatUsesThePersonalDictionaryAndSurvivesBadOnes) {
    // Each case writes a dictionary and formats the same sentence. Only a valid object of string
    // values changes words. Malformed JSON, a non-string value and a top-level array all leave the
    // words as spoken, with formatting still applied.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"jira":"Jira","kube control":"kubectl"})", "Open Jira and run kubectl.\n"},
        {"{broken", "Open jira and run kube control.\n"},
        {R"({"jira":1})", "Open jira and run kube control.\n"},
        {"[]", "Open jira and run kube control.\n"},
    };
    for (const auto& [dictionary, expected] : cases) {
        test::writeFile(supportDir() / "dictionary.json", dictionary);
        const auto r = run({"--format", "open jira and run kube control"});
        EXPECT_EQ(r.exitStatus, 0) << dictionary;
        EXPECT_EQ(r.out, expected) << dictionary;
        // The program only reads the dictionary, so the file's bytes must be unchanged after every
        // run.
        EXPECT_EQ(test::readFile(supportDir() / "dictionary.json"), dictionary) << "never written";
    }
    fs::remove(supportDir() / "dictionary.json");
    // A directory with the dictionary's name cannot be opened as a file, and formatting must still
    // succeed.
    fs::create_directory(supportDir() / "dictionary.json");  // unreadable as a file
    EXPECT_EQ(run({"--format", "ok"}).out, "Ok.\n");
}

// Each stage feeds the next: the dictionary makes what the learned correction expects, and the learned
// correction makes the snippet's trigger.
TEST_F(CommandLineE2E, FormatRunsFormatterThenLearnedCorrectionsThenSnippets) {
    // The dictionary produces "cube control", which only the learned correction below recognises.
    test::writeFile(supportDir() / "dictionary.json", R"({"cue control":"cube control"})");
    // Two corrections: "cube control" becomes kubectl, and "my sick" becomes "my sig", which is
    // the snippet trigger.
    const std::string learned =
        R"({"corrections":[{"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","heard":"cube control","intended":"kubectl","timesSeen":1},)"
        R"({"id":"1A2B3C4D-5E6F-4A7B-8C9D-0E1F2A3B4C5D","heard":"my sick","intended":"my sig","timesSeen":2}],"terms":[]})";
    // One snippet, whose trigger "my sig" expands to a two-line signature.
    const std::string snippets =
        R"([{"id":"6E0B5C1A-2D3F-4A5B-9C8D-7E6F5A4B3C2D","trigger":"my sig","expansion":"Best regards,\nAda Lovelace"}])";
    test::writeFile(supportDir() / "learned.json", learned);
    test::writeFile(supportDir() / "snippets.json", snippets);

    // Trace: "cue control" goes through the dictionary to "cube control", then through the
    // correction to "kubectl". "my sick" goes through the correction to "my sig", then through the
    // snippet to its expansion. In any other order the later stage would find nothing to match.
    const auto r = run({"--format", "run cue control apply then my sick"});
    EXPECT_EQ(r.exitStatus, 0);
    // The expansion's line break is kept, and the closing full stop comes after the expansion.
    EXPECT_EQ(r.out, "Run kubectl apply then Best regards,\nAda Lovelace.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(test::readFile(supportDir() / "learned.json"), learned) << "formatting only reads";
    EXPECT_EQ(test::readFile(supportDir() / "snippets.json"), snippets);
}

// A hostile settings file must not take the stack down: too deep counts as unreadable, like bad JSON.
TEST_F(CommandLineE2E, DeeplyNestedSettingsCountAsEmptyInsteadOfCrashing) {
    // Settings live under the config directory, not the data directory.
    const fs::path settings = home / "config" / "DuzuruzOzir" / "settings.json";
    std::string deep;
    // 100,000 nested objects are far past the 256-level limit named in the notice. Parsing them by
    // unbounded recursion could exhaust the stack.
    for (int i = 0; i < 100'000; ++i) {
        deep += R"({"a":)";
    }
    // Every level is closed, so depth is the only thing wrong with the file.
    deep += "1" + std::string(100'000, '}');
    test::writeFile(settings, deep);

    const auto r = run({"--transform", "hi"});
    // An exit status of -1 is how this test recognises death by signal, such as a stack overflow.
    ASSERT_NE(r.exitStatus, -1) << "killed by a signal";
    // rfind at position 0 checks that stderr starts with the notice.
    EXPECT_EQ(r.err.rfind(note(settings, "nested deeper than 256 levels"), 0), 0u) << r.err;
    EXPECT_EQ(test::readFile(settings), deep) << "reading never rewrites";
}

// Not regular files (a FIFO would block an ordinary open forever) and oversized ones count as empty, and
// every unreadable file is named once on stderr with its reason. The timeout turns a hang into a failure.
TEST_F(CommandLineE2E, UnusableDataFilesAreNamedOnceAndCountAsEmpty) {
    // The directory must exist before the link and FIFO are placed inside it.
    fs::create_directories(supportDir());
    const fs::path fifo = home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // dictionary.json is a symlink to a FIFO, so following the link still reaches a file that is
    // not regular.
    fs::create_symlink(fifo, supportDir() / "dictionary.json");
    ASSERT_EQ(::mkfifo((supportDir() / "snippets.json").c_str(), 0600), 0);
    // About 5,000,000 bytes of otherwise valid JSON, above the 4 MB limit in the notice.
    test::writeFile(supportDir() / "learned.json",
                    R"({"corrections":[],"terms":[")" + std::string(5'000'000, 'x') + R"("]})");

    // If opening a FIFO blocks, timeout ends the run after 60 seconds, and the exit-status
    // assertion fails instead of the suite hanging.
    auto r = runWrapped({"timeout", "60"}, {"--format", "hello there"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "Hello there.\n");
    const std::string expected[] = {note(supportDir() / "dictionary.json", "not a regular file"),
                                    note(supportDir() / "learned.json", "larger than 4 MB"),
                                    note(supportDir() / "snippets.json", "not a regular file")};
    for (const auto& line : expected) {
        const size_t at = r.err.find(line);
        EXPECT_NE(at, std::string::npos) << line << r.err;
        // Searching again from just past the first match proves the notice appears exactly once.
        EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << "more than once: " << line;
    }
    // Three newlines means the three notices are the only stderr output.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    EXPECT_TRUE(fs::is_symlink(supportDir() / "dictionary.json")) << "reading changes nothing";

    fs::remove(supportDir() / "learned.json");
    fs::remove(supportDir() / "snippets.json");
    fs::remove(supportDir() / "dictionary.json");
    // This truncated JSON is 10 bytes long, so the reported position 11 is just past its end.
    test::writeFile(supportDir() / "dictionary.json", R"({"hello": )");
    r = run({"--format", "hello"});
    EXPECT_EQ(r.exitStatus, 0);
    // Here stderr holds that single notice and nothing else.
    EXPECT_EQ(r.err, note(supportDir() / "dictionary.json", "not valid JSON at byte 11"));
}

// Under a file-size limit a write fails like any other (here the speech cache's, the first write a
// transcription makes): the program goes on without the file and leaves no temporary copy behind.
TEST_F(CommandLineE2E, WritesBeyondTheFileSizeLimitFailInsteadOfKillingTheProgram) {
    // A silent WAV file to give the transcription mode input.
    test::writeSilentWav(home / "silence.wav", 300);
    // The shell sets a one-block file-size limit and then execs "$0" "$@", which runWrapped fills
    // with the binary and its arguments, so the program inherits the limit. Exceeding it raises
    // SIGXFSZ, whose default action ends the process.
    const auto r = runWrapped({"sh", "-c", "ulimit -f 1; exec \"$0\" \"$@\""},
                              {"--transcribe", (home / "silence.wav").string()});
    ASSERT_NE(r.exitStatus, -1) << "killed by a signal";
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // stdout must begin with the raw transcription line even though caching failed.
    EXPECT_EQ(r.out.rfind("RAW: ", 0), 0u) << r.out;
    // The speech cache directory existing shows that the write was attempted.
    ASSERT_TRUE(fs::exists(home / "cache" / "DuzuruzOzir" / "speech")) << "the write was attempted";
    // No file whose name contains ".tmp-" may remain anywhere under the cache after the failed
    // write.
    for (const auto& e : fs::recursive_directory_iterator(home / "cache")) {
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
}

TEST_F(CommandLineE2E, FormatSurvivesUnusableDirectoriesAndBadBytes) {
    // A regular file sits where the data directory belongs, so the support directory cannot be
    // created.
    test::writeFile(home / "data", "a file where the data directory should be");
    // The text holds a valid two-byte UTF-8 sequence for ï and a lone 0xE9 byte that is not valid
    // UTF-8.
    const auto r = run({"--format", std::string("na\xC3\xAFve caf\xE9 ok")});
    EXPECT_EQ(r.exitStatus, 0);
    // The valid sequence passes through unchanged. The invalid byte becomes EF BF BD, the UTF-8
    // encoding of U+FFFD.
    EXPECT_EQ(r.out, "Na\xC3\xAFve caf\xEF\xBF\xBD ok.\n");
}

// Linux caps one argument at 128 KiB (MAX_ARG_STRLEN); the formatter's own tests take a megabyte.
TEST_F(CommandLineE2E, FormatHandlesTheLargestPossibleArgument) {
    std::string big;
    // The loop stops just past 120,000 bytes, which stays under the 128 KiB limit, so the process
    // launch accepts the argument.
    while (big.size() < 120'000) {
        big += "uh the build is green new line ";
    }
    const auto start = std::chrono::steady_clock::now();
    const auto r = run({"--format", big});
    EXPECT_EQ(r.exitStatus, 0);
    // 24 characters is "The build is green" plus its newline (19), followed by "The b" (5). This
    // shows the filler is dropped, the break is made and the next line starts the same way.
    EXPECT_EQ(r.out.substr(0, 24), "The build is green\nThe b");
    // Not a timing goal (that lives in bench/); only a guard against a runaway.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(CommandLineE2E, SelfTestPassesAndExitsZero) {
    const auto r = run({"--selftest"});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
    // In the runner's order.
    const std::vector<std::string> lines = {
        "PASS: exact formatting preserves filler\n",
        "PASS: diff(\"Hello world.\" → \"Hello world.\") = []\n",
        "PASS: prompt assessment\n",
        "PASS: confidence lens review ranking\n",
        "PASS: critical-detail meaning lock\n",
        "PASS: progressive live speech reporting\n",
        "PASS: speech history migration\n",
    };
    // Each line must be found at a larger offset than the one found before it, so the order
    // matches the runner's.
    size_t previous = 0;
    for (const auto& line : lines) {
        const size_t at = r.out.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_GT(at, previous) << line;
        previous = at;
    }
    // history.json must not exist afterwards, which shows the self-tests wrote no history.
    EXPECT_FALSE(fs::exists(supportDir() / "history.json")) << "self-tests touch no user data";
}

TEST_F(CommandLineE2E, SelfTestPrintsTheAnalysisAndVisualChecksInOrder) {
    const auto r = run({"--selftest"});
    // Some entries are fragments. "PASS: visual analysis " and " ms/frame\n" surround a measured
    // time, and the backpressure line is cut at its opening parenthesis, so only the fixed text is
    // matched.
    const std::vector<std::string> expected = {"PASS: signed PCM waveform sampling\n",
                                               "PASS: detached audio-buffer ownership\n",
                                               "PASS: low/mid/high band separation\n",
                                               "PASS: log-spectrum bass/mid/high isolation\n",
                                               "PASS: visual analysis ",
                                               " ms/frame\n",
                                               "PASS: latest-frame visualization backpressure (",
                                               "PASS: notch-aware HUD geometry\n",
                                               "PASS: menu-bar waveform rendering\n"};
    size_t from = 0;
    for (const auto& line : expected) {
        const size_t at = r.out.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << r.out;
        // The next search starts after the whole match, so the fragments must appear in this order
        // without overlapping.
        from = at + line.size();
    }
}

// Without an option the program is the dictation program, which needs a desktop session.
TEST_F(CommandLineE2E, ApplicationModeWithoutADisplaySaysSo) {
    // With no arguments, and with only --locale, the program takes the application path.
    for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"--locale", "fr-FR"}}) {
        // DISPLAY is given as an empty string, and the message reports this as not set.
        const auto r = test::runProcess(DUZURUZ_BINARY, args,
                                        {{"DISPLAY", ""}, {"XDG_DATA_HOME", (home / "data").string()}});
        // The argument count identifies which of the two cases failed.
        EXPECT_EQ(r.exitStatus, 1) << args.size();
        EXPECT_EQ(r.out, "") << args.size();
        EXPECT_EQ(r.err, "Vadavuv Kivo needs an X11 desktop session: no X display (DISPLAY is not set).\n");
    }
}

TEST_F(CommandLineE2E, InsertTestWithoutADisplaySaysSo) {
    // --insert-test also needs a display, and it reports the problem with its own message and exit
    // status 1.
    const auto r = test::runProcess(DUZURUZ_BINARY, {"--insert-test", "x"},
                                    {{"DISPLAY", ""}, {"XDG_DATA_HOME", (home / "data").string()}});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(
        r.err,
        "Cannot test delivery: no X display (DISPLAY is not set). The focused-field delivery path needs an "
        "X11 desktop session.\n");
}

}  // namespace
}  // namespace duzuruz
