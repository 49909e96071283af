/*
 * Each command-line mode runs once and returns the process exit status: 0 on success, and 1 on
 * failure, on an empty streamed text, or on a delivery that only reached the clipboard. The modes
 * format text, transcribe an audio file in one pass or as a stream, polish text through the
 * configured rewrite server, and test delivery with a TextInserter built on its own Qt
 * application. Server settings are read from the settings file on each call.
 */
#include "app/ToolModes.hpp"

#include "app/RealPorts.hpp"
#include "app/ServerRecognizer.hpp"
#include "app/TextInserter.hpp"
#include "core/Error.hpp"
#include "core/session/BaseTexts.hpp"
#include "core/settings/Settings.hpp"
#include "core/storage/AppPaths.hpp"
#include "core/text/Unicode.hpp"
#include "core/userdata/LearnedStore.hpp"
#include "services/accessibility/AccessibilityBus.hpp"
#include "services/clipboard/Clipboard.hpp"
#include "services/rewrite/HttpRewriteEngine.hpp"
#include "services/speech/Transcriber.hpp"

#include <QGuiApplication>

#include <optional>
#include <ostream>

namespace duzuruz {

// This mode cannot fail, so it always exits with 0.
int runFormat(const Command& command, std::ostream& out) {
    out << makeBaseTexts(command.value).clean << '\n';
    return 0;
}

// The try block also covers building the recognizer, so a failure to set it up prints the same
// message.
int runTranscribe(const Command& command, std::ostream& out, std::ostream& err) {
    DetailedTranscription result;
    try {
        // The same choice of engine as a dictation's accurate pass, so this shows what the server hears.
        ServerRecognizer recognizer(
            std::make_unique<PocketSphinxRecognizer>(command.locale),
            TranscriptionServerConfig::fromSettings(SettingsStore(AppPaths::settingsFile())), command.locale,
            [&err](const std::string& why) { err << "Note: " << why << '\n'; });
        result = recognizer.transcribeDetailed(command.value, LearnedStore::biasTerms());
    } catch (const std::exception& e) {
        err << "Transcription failed: " << e.what() << '\n';
        return 1;
    }
    out << "RAW: " << result.text << '\n';
    out << "FORMATTED: " << makeBaseTexts(result.text).clean << '\n';
    for (const auto& issue : result.confidenceIssues) {
        out << "REVIEW: " << issue.heard << " \u2192 ";
        // A word with no alternatives is printed as "heard → manual check".
        if (issue.alternatives.empty()) {
            out << "manual check";
        }
        // Alternatives are joined with " / ", so two of them print as "a / b".
        for (size_t i = 0; i < issue.alternatives.size(); ++i) {
            out << (i ? " / " : "") << issue.alternatives[i];
        }
        out << '\n';
    }
    return 0;
}

int runStreamTranscribe(const Command& command, std::ostream& out, std::ostream& err) {
    std::string text;
    try {
        Transcriber transcriber(command.locale);
        const auto biasTerms = LearnedStore::biasTerms();
        try {
            text = transcriber.transcribeStreaming(
                command.value, biasTerms,
                [&err](const std::string& finalized, const std::string& volatileText) {
                    std::string line = finalized;
                    text::appendSeparated(line, volatileText);
                    err << "LIVE: " << line << '\n' << std::flush;
                });
        } catch (const Error& e) {
            // Only a live overrun is retried; any other error is rethrown to the outer handler.
            if (!e.is(SpeechCode::liveOverrun)) {
                throw;
            }
            // The live path lost audio; the file itself has all of it.
            err << e.what() << '\n' << std::flush;
            // The one-pass result replaces whatever the live pass had gathered.
            text = transcriber.transcribeDetailed(command.value, biasTerms).text;
        }
    } catch (const std::exception& e) {
        err << "Streaming transcription failed: " << e.what() << '\n';
        return 1;
    }
    out << "STREAMED: " << text << '\n';
    // An empty result counts as a failure.
    return text.empty() ? 1 : 0;
}

int runTransform(const Command& command, std::ostream& out, std::ostream& err) {
    static constexpr const char* kPolish =
        "Polish the user's text: fix grammar, spelling and punctuation, and improve clarity and flow. "
        "Keep the meaning, tone, formatting and language unchanged.";
    HttpRewriteEngine engine(RewriteServerConfig::fromSettings(SettingsStore(AppPaths::settingsFile())));
    // Any note means the server cannot be used, so nothing is sent to it.
    if (const auto note = engine.availabilityNote()) {
        err << "Unavailable: " << *note << '\n';
        return 1;
    }
    try {
        out << engine.rewrite(command.value, kPolish) << '\n';
        return 0;
    } catch (const std::exception& e) {
        err << "Failed: " << e.what() << '\n';
        return 1;
    }
}

int runInsertTest(const Command& command, std::ostream& out, std::ostream& err) {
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
    // These arguments select Qt's xcb platform; `argc` counts three of them, and `argv` ends with
    // nullptr.
    char arg0[] = "DuzuruzOzir", arg1[] = "-platform", arg2[] = "xcb";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    QGuiApplication application(argc, argv);
    Clipboard clipboard;
    TextInserter inserter({desktop.get(), &accessibility, &clipboard});
    std::optional<TextInserter::Result> result;
    // The target is the window in front when the command runs.
    inserter.captureTarget(inserter.frontmostApplication(), [&](std::optional<TextInserter::Target> target) {
        inserter.insert(command.value, std::move(target), [&](TextInserter::Result r) {
            result = r;
            QCoreApplication::quit();
        });
    });
    // Completion can happen synchronously, for example with no target. quit() before exec() would
    // not end the loop, so exec() runs only while the result is still pending.
    if (!result) {
        QGuiApplication::exec();
    }
    // Reached when the event loop ended without a delivery result.
    if (!result) {
        err << "Delivery did not finish: the event loop ended first.\n";
        return 1;
    }
    out << "INSERTION: " << TextInserter::name(*result) << '\n';
    // Text left only on the clipboard means delivery into the field did not happen, so the exit
    // status is 1.
    return *result == TextInserter::Result::copied ? 1 : 0;
}

}  // namespace duzuruz
