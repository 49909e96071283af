#include "app/Main.hpp"

#include "app/CommandLine.hpp"
#include "app/SelfTestRunner.hpp"
#include "app/TextInserter.hpp"
#include "core/settings/Settings.hpp"
#include "core/storage/AppPaths.hpp"
#include "core/text/TextFormatter.hpp"
#include "core/text/Unicode.hpp"
#include "core/userdata/LearnedStore.hpp"
#include "core/userdata/SnippetStore.hpp"
#include "services/accessibility/AccessibilityBus.hpp"
#include "services/clipboard/Clipboard.hpp"
#include "services/rewrite/HttpRewriteEngine.hpp"
#include "services/speech/Transcriber.hpp"

#include <QGuiApplication>

#include <optional>
#include <ostream>

namespace duzuruz {

namespace {

// The text pipeline of a dictation: the formatter with the personal dictionary, then the learned
// corrections, then the snippets.
std::string processDictation(const std::string& text) {
    const auto directory = AppPaths::supportDirectory();
    const TextFormatter formatter(
        TextFormatter::loadDictionary(directory / TextFormatter::kDictionaryFileName));
    return SnippetStore::expand(LearnedStore::apply(formatter.format(text), directory), directory);
}

int transcribe(const Command& command, std::ostream& out, std::ostream& err) {
    DetailedTranscription result;
    try {
        Transcriber transcriber(command.locale);
        result = transcriber.transcribeDetailed(command.value, LearnedStore::biasTerms());
    } catch (const std::exception& e) {
        err << "Transcription failed: " << e.what() << '\n';
        return 1;
    }
    out << "RAW: " << result.text << '\n';
    out << "FORMATTED: " << processDictation(result.text) << '\n';
    for (const auto& issue : result.confidenceIssues) {
        out << "REVIEW: " << issue.heard << " \u2192 ";
        if (issue.alternatives.empty()) {
            out << "manual check";
        }
        for (size_t i = 0; i < issue.alternatives.size(); ++i) {
            out << (i ? " / " : "") << issue.alternatives[i];
        }
        out << '\n';
    }
    return 0;
}

int streamTranscribe(const Command& command, std::ostream& out, std::ostream& err) {
    std::string text;
    try {
        Transcriber transcriber(command.locale);
        text = transcriber.transcribeStreaming(
            command.value, LearnedStore::biasTerms(),
            [&err](const std::string& finalized, const std::string& volatileText) {
                std::string line = finalized;
                text::appendSeparated(line, volatileText);
                err << "LIVE: " << line << '\n' << std::flush;
            });
    } catch (const std::exception& e) {
        err << "Streaming transcription failed: " << e.what() << '\n';
        return 1;
    }
    out << "STREAMED: " << text << '\n';
    return text.empty() ? 1 : 0;
}

int transform(const std::string& text, std::ostream& out, std::ostream& err) {
    static constexpr const char* kPolish =
        "Polish the user's text: fix grammar, spelling and punctuation, and improve clarity and flow. Keep "
        "the "
        "meaning, tone, formatting and language unchanged.";
    HttpRewriteEngine engine(RewriteServerConfig::fromSettings(SettingsStore(AppPaths::settingsFile())));
    if (const auto note = engine.availabilityNote()) {
        err << "Unavailable: " << *note << '\n';
        return 1;
    }
    try {
        out << engine.rewrite(text, kPolish) << '\n';
        return 0;
    } catch (const std::exception& e) {
        err << "Failed: " << e.what() << '\n';
        return 1;
    }
}

int notYetAvailable(std::ostream& err, std::string_view what) {
    err << "This build of DuzuruzOzir cannot " << what << " yet.\n";
    return 1;
}

// Delivers the text into the frontmost application's focused field as a dictation would.
int insertTest(const std::string& text, std::ostream& out, std::ostream& err) {
    std::string problem;
    auto desktop = X11Desktop::open(&problem);
    if (!desktop) {
        err << "Cannot test delivery: " << problem
            << ". The focused-field delivery path needs an X11 desktop session.\n";
        return 1;
    }
    // Before Qt: it chooses Qt's event dispatcher (see AccessibilityBus).
    AccessibilityBus accessibility;
    // Synthetic keys reach X clients only, so the clipboard must be the X one too.
    int argc = 3;
    char arg0[] = "DuzuruzOzir", arg1[] = "-platform", arg2[] = "xcb";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    QGuiApplication application(argc, argv);
    Clipboard clipboard;
    TextInserter inserter({desktop.get(), &accessibility, &clipboard});
    std::optional<TextInserter::Result> result;
    inserter.captureTarget(inserter.frontmostApplication(), [&](std::optional<TextInserter::Target> target) {
        inserter.insert(text, std::move(target), [&](TextInserter::Result r) {
            result = r;
            QCoreApplication::quit();
        });
    });
    if (!result) {
        QGuiApplication::exec();
    }
    if (!result) {
        err << "Delivery did not finish: the event loop ended first.\n";
        return 1;
    }
    out << "INSERTION: " << TextInserter::name(*result) << '\n';
    return *result == TextInserter::Result::copied ? 1 : 0;
}

}  // namespace

int DuzuruzOzirMain::run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const Command command = parseCommandLine(arguments);
    switch (command.mode) {
        case Command::Mode::usage:
            out << usageText();
            return 0;
        case Command::Mode::format:
            out << processDictation(command.value) << '\n';
            return 0;
        case Command::Mode::selfTest:
            return runSelfTests(registeredSelfTests(), out) ? 0 : 1;
        case Command::Mode::transcribe:
            return transcribe(command, out, err);
        case Command::Mode::streamTranscribe:
            return streamTranscribe(command, out, err);
        case Command::Mode::transform:
            return transform(command.value, out, err);
        case Command::Mode::insertTest:
            return insertTest(command.value, out, err);
        case Command::Mode::app:
            return notYetAvailable(err, "start the menu bar application");
    }
    return 1;
}

}  // namespace duzuruz
