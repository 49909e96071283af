#include "app/AppDelegate.hpp"
#include "app/HistoryState.hpp"
#include "app/LiveTranscriptModel.hpp"
#include "app/ResultPipeline.hpp"
#include "app/SessionState.hpp"
#include "core/history/HistoryStore.hpp"
#include "core/hotkey/HotkeyGestures.hpp"
#include "core/session/BaseTexts.hpp"
#include "core/settings/OutputMode.hpp"
#include "core/settings/Settings.hpp"
#include "core/storage/DataFile.hpp"
#include "core/userdata/LearnedStore.hpp"

#include "DictationStandIns.hpp"
#include "FakeRewriteEngine.hpp"
#include "TestSupport.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;
using UIState = AppDelegate::UIState;
namespace fs = std::filesystem;

// Expected, in this order, as the values lastError takes after an insertion comes back as copied.
const std::string kFirstCopyError =
    "The result was copied. Enable Accessibility or keep the original text field available for automatic "
    "insertion.";
const std::string kCopyError = "The result was copied because Kivo could not reach the original text field.";

// The controller with stand-ins for every device, on a support directory of its own, and the dictation key
// driven through the real gesture rules.
class Rig {
  public:
    // With answers, every rewrite gets kAnswer at once. With gated, rewrites wait on
    // gatedEngine.gate, so a test can hold a rendering in flight.
    enum class Engine { answers, gated };
    static constexpr const char* kAnswer = "Tidy the meeting notes.";

    // The support directory must exist before the app is built on it. The default transcription
    // lets a press that nobody scripted still produce words.
    explicit Rig(Engine engineKind = Engine::answers) {
        fs::create_directories(support);
        recognizer.setTranscription({"the earlier words", {}});
        // Both engines are members, so the reference the app keeps stays valid for the Rig's life.
        const RewriteEngine& chosen =
            engineKind == Engine::gated ? static_cast<const RewriteEngine&>(gatedEngine) : engine;
        app = std::make_unique<AppDelegate>(AppDelegate::Dependencies{
            {&recorder, nullptr, &recognizer, &delivery, &sounds, &hud}, store, chosen, support});
        // Launching comes first and the hotkey after, matching the key that keys is built for.
        app->applicationDidFinishLaunching();
        app->setHotkey(Hotkey::rightOption);
        // A value is only appended when it differs from the last one recorded, so the vectors list
        // each change in order and never repeat a value.
        QObject::connect(&app->session(), &SessionState::changed, [this] {
            const auto& error = app->session().lastError();
            if (errors.empty() || errors.back() != error) {
                errors.push_back(error);
            }
            const auto& draft = app->session().promptDraft();
            if (drafts.empty() || drafts.back() != draft) {
                drafts.push_back(draft);
            }
        });
        // A start waits until the HUD has shown recording once more than before. It then waits
        // until either a new live session started or the state left recording, which is what a
        // failed start does. This way a key press returns only once the start has settled.
        keys.onStart = [this] {
            const size_t shown = hud.count("recording");
            const int liveBefore = recognizer.liveStarts();
            app->hotkeyStart();
            EXPECT_TRUE(test::pumpUntil([&] { return hud.count("recording") > shown; }));
            EXPECT_TRUE(test::pumpUntil(
                [&] { return state() != UIState::recording || recognizer.liveStarts() > liveBefore; }));
        };
        // Stop and cancel each wait for one more HUD hide call than before, so the next step sees
        // the dictation already closed.
        keys.onStop = [this] { awaitHide([this] { app->hotkeyStop(); }); };
        keys.onCancel = [this] { awaitHide([this] { app->hotkeyCancel(); }); };
        // Turning hands-free on shows no HUD change to wait for, so the session flag is polled
        // instead; turning it off ends the dictation like a stop.
        keys.onHandsFreeChange = [this](bool on) {
            if (on) {
                app->hotkeyHandsFreeChanged(true);
                EXPECT_TRUE(test::pumpUntil([this] { return session().isHandsFree(); }));
            } else {
                awaitHide([this] { app->hotkeyHandsFreeChanged(false); });
            }
        };
    }
    // Every gate is opened before the app goes, so no worker is left waiting on a closed gate
    // while the app is destroyed.
    ~Rig() {
        recognizer.startLiveGate.open();
        recognizer.transcribeGate.open();
        gatedEngine.gate.open();
        app.reset();
    }

    SessionState& session() { return app->session(); }
    UIState state() { return app->session().uiState(); }
    const std::vector<HistoryEntry>& recent() { return app->history().recentEntries(); }
    // The expected exact text is built from the rig's own support directory, so any learned data
    // stored there shapes it just as it does for the app.
    std::string exactOf(const std::string& heard) const { return makeBaseTexts(heard, support).exact; }

    // The gestures are judged by this fake clock, not the wall clock, so timing never flakes. The
    // 2 s gap before each press keeps it apart from the gesture before.
    void key(bool down, std::chrono::milliseconds after) {
        now_ += after;
        keys.handle({Hotkey::rightOption, down, now_});
    }
    // Judging by the table below, a 500 ms press acts as a hold that stops and a 100 ms press acts
    // as a tap that cancels.
    void hold() {
        key(true, 2s);
        key(false, 500ms);
    }
    void tap() {
        key(true, 2s);
        key(false, 100ms);
    }
    // A second press 100 ms after the tap makes the double tap that starts hands-free recording.
    void doubleTap() {
        tap();
        key(true, 100ms);
        key(false, 100ms);
    }

    // Every dictation that ended has run to its end: no file left, nothing being produced or delivered.
    bool settled() {
        // Checks the three conditions that together mean the dictation has finished.
        return state() != UIState::processing && delivery.inFlight == 0 && !recorder.anyFileLeft(true);
    }
    // One held dictation in which the recogniser hears `heard`, to its end.
    bool dictate(const std::string& heard, std::vector<ConfidenceIssue> issues = {}) {
        // The transcription must be set before the press, so the recogniser answers with these
        // words for this dictation.
        recognizer.setTranscription({heard, std::move(issues)});
        hold();
        return test::pumpUntil([this] { return settled(); });
    }

    // Members are built in the order written. The temporary directory comes first, because
    // support, store and recorder are paths inside it.
    test::TempDir temp;
    fs::path support = temp / "support";
    SettingsStore store{temp / "settings.json"};
    test::FakeRecorder recorder{temp.path()};
    test::FakeRecognizer recognizer;
    test::FakeDelivery delivery;
    test::FakeSounds sounds;
    test::FakeHUD hud;
    test::FakeEngine engine{std::nullopt, test::FakeEngine::Behaviour::answer, kAnswer};
    test::GatedEngine gatedEngine{kAnswer};
    HotkeyGestures keys{Hotkey::rightOption};
    std::unique_ptr<AppDelegate> app;
    std::vector<std::optional<std::string>> errors;  // every value lastError took, in order
    std::vector<std::string> drafts;                 // every draft that was on screen, in order

  private:
    void awaitHide(const std::function<void()>& event) {
        const size_t hidden = hud.count("hide");
        event();
        EXPECT_TRUE(test::pumpUntil([&] { return hud.count("hide") > hidden; }));
    }

    // The clock starts at the epoch and only key() moves it forward.
    HotkeyGestures::TimePoint now_{};
};

// A flagged word under the given id, with an empty third field and fixed values for the rest.
ConfidenceIssue flagged(const std::string& id, const std::string& heard) {
    return {id, heard, {}, 0.3, false};
}

// The ids history.json holds once the writes under way have landed (read without writing anything back).
std::vector<std::string> savedIds(const fs::path& support, const std::vector<std::string>& expected) {
    std::vector<std::string> ids;
    test::pumpUntil([&] {
        ids.clear();
        const auto read = DataFile(support / HistoryStore::kFileName).read();
        if (const auto entries = HistoryEntry::decodeList(read.value)) {
            for (const auto& entry : *entries) {
                ids.push_back(entry.id);
            }
        }
        return ids == expected;
    });
    return ids;
}

std::vector<std::string> idsOf(const std::vector<HistoryEntry>& entries) {
    std::vector<std::string> ids;
    for (const auto& entry : entries) {
        ids.push_back(entry.id);
    }
    return ids;
}

// What one press of the dictation key does depends on the state: the recogniser's own pace is held back
// (a closed gate) so the state right after the gesture can be seen, then everything runs to its end.
TEST(DictationController, EachGestureInEachState) {
    // Each row gives the state before the gesture, the state right after it, and the state once
    // everything ran out. For example, with a double tap while processing, the first press is
    // ignored and only the second records (one start). That leaves two results: the held dictation
    // and the hands-free one.
    enum class Gesture { hold, tap, doubleTap };
    struct Row {
        const char* name;
        UIState from;  // recording means hands-free
        Gesture gesture;
        UIState after;
        bool handsFree;
        int recordings;  // recorder starts the gesture caused
        size_t results;  // history entries added once everything ended
        UIState end;
    };
    const Row rows[] = {
        {"idle, hold: records, then transcribes", UIState::idle, Gesture::hold, UIState::processing, false, 1,
         1, UIState::ready},
        {"idle, tap: starts, then cancels", UIState::idle, Gesture::tap, UIState::idle, false, 1, 0,
         UIState::idle},
        {"idle, double tap: records hands-free until the next press", UIState::idle, Gesture::doubleTap,
         UIState::recording, true, 2, 1, UIState::ready},
        {"hands-free, hold: the press stops", UIState::recording, Gesture::hold, UIState::processing, false,
         0, 1, UIState::ready},
        {"hands-free, tap: the press stops", UIState::recording, Gesture::tap, UIState::processing, false, 0,
         1, UIState::ready},
        {"processing, hold: start ignored, stop sets idle, the result still comes", UIState::processing,
         Gesture::hold, UIState::idle, false, 0, 1, UIState::ready},
        {"processing, tap: start ignored, cancel sets idle", UIState::processing, Gesture::tap, UIState::idle,
         false, 0, 1, UIState::ready},
        {"processing, double tap: the second press records hands-free", UIState::processing,
         Gesture::doubleTap, UIState::recording, true, 1, 2, UIState::ready},
        {"ready, hold: a new recording replaces the result", UIState::ready, Gesture::hold,
         UIState::processing, false, 1, 1, UIState::ready},
        {"ready, tap: the result is dismissed", UIState::ready, Gesture::tap, UIState::idle, false, 1, 0,
         UIState::idle},
        {"ready, double tap: a hands-free recording replaces the result", UIState::ready, Gesture::doubleTap,
         UIState::recording, true, 2, 1, UIState::ready},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh Rig, so no state carries over between rows.
        Rig rig;
        // With auto-paste off, a finished dictation stays ready instead of being inserted, so the
        // end states read as ready.
        rig.app->setAutoPaste(false);
        switch (row.from) {
            case UIState::idle:
                break;
            case UIState::recording:
                // A double tap from idle leaves hands-free recording, which is the row's recording
                // state.
                rig.doubleTap();
                break;
            case UIState::processing:
                // Holding transcription back keeps the dictation in processing once the press has
                // ended.
                rig.recognizer.transcribeGate.close();
                rig.hold();
                ASSERT_TRUE(test::pumpUntil([&] { return rig.recognizer.count("transcribe") == 1; }));
                break;
            case UIState::ready:
                ASSERT_TRUE(rig.dictate("the earlier words"));
                ASSERT_FALSE(rig.session().promptDraft().empty());
                break;
        }
        ASSERT_EQ(rig.state(), row.from);
        // The gate is closed again so that any transcription this gesture sets off waits, and the
        // state right after the gesture can be read.
        rig.recognizer.transcribeGate.close();
        const int startsBefore = rig.recorder.starts;
        const size_t resultsBefore = rig.recent().size();

        switch (row.gesture) {
            case Gesture::hold:
                rig.hold();
                break;
            case Gesture::tap:
                rig.tap();
                break;
            case Gesture::doubleTap:
                rig.doubleTap();
                break;
        }
        EXPECT_EQ(AppDelegate::name(rig.state()), AppDelegate::name(row.after));
        EXPECT_EQ(rig.session().isHandsFree(), row.handsFree);
        EXPECT_EQ(rig.recorder.starts - startsBefore, row.recordings);
        // No gesture may leave a draft or an error behind while transcription is still held.
        EXPECT_EQ(rig.session().promptDraft(), "");
        EXPECT_EQ(rig.session().lastError(), std::nullopt);

        rig.recognizer.transcribeGate.open();
        ASSERT_TRUE(test::pumpUntil([&] { return rig.settled(); }));
        // Hands-free rows are still recording at this point; one more press ends them so their
        // result can be counted.
        if (rig.state() == UIState::recording) {
            rig.hold();  // the press that ends hands-free recording
            ASSERT_TRUE(test::pumpUntil([&] { return rig.settled(); }));
        }
        EXPECT_EQ(AppDelegate::name(rig.state()), AppDelegate::name(row.end));
        EXPECT_EQ(rig.recent().size() - resultsBefore, row.results);
        EXPECT_FALSE(rig.recorder.anyFileLeft(false));
        EXPECT_TRUE(test::pumpUntil([&] { return !rig.recognizer.liveRunning(); }));
        // None of the rows may play this sound, which the failing-start test below expects on
        // failure.
        EXPECT_EQ(rig.sounds.names().find("Basso"), std::string::npos) << rig.sounds.names();
    }
}

// Whichever side fails, the start sound is followed at once by the Basso sound, and the HUD shows
// one message. The error carries the problem under the same prefix in both rows, and the state
// falls back to idle with no recording and no file left.
TEST(DictationController, AFailedStartEndsTheDictationAtOnce) {
    struct Row {
        const char* name;
        bool recorderFails;
        std::string problem;
    };
    const Row rows[] = {
        {"the microphone cannot be opened", true, "The microphone is busy."},
        {"the live recogniser cannot start", false, "The speech model is missing."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        if (row.recorderFails) {
            rig.recorder.startFailure = row.problem;
        } else {
            test::FakeRecognizer::Script script;
            script.startLiveFailure = row.problem;
            rig.recognizer.setScript(script);
        }
        rig.app->hotkeyStart();
        // Waiting for both sounds shows that the failure has been fully handled before anything is
        // checked.
        ASSERT_TRUE(test::pumpUntil([&] { return rig.sounds.played.size() == 2; }));
        EXPECT_EQ(rig.sounds.names(), "Pop Basso");
        EXPECT_EQ(rig.hud.messages(), std::vector<std::string>{"Couldn\u2019t start recording"});
        EXPECT_EQ(rig.session().lastError(), "Could not start live transcription: " + row.problem);
        EXPECT_EQ(rig.state(), UIState::idle);
        EXPECT_FALSE(rig.recorder.isRecording());
        EXPECT_FALSE(rig.recorder.anyFileLeft(false));

        // The key's release still arrives; it finds nothing to transcribe and leaves the error standing.
        rig.app->hotkeyStop();
        ASSERT_TRUE(test::pumpUntil([&] { return rig.hud.count("hide") >= 1 && rig.settled(); }));
        // The queued main-thread work is drained so that a late reply could still overwrite the
        // error before it is checked.
        test::drainMainQueue();
        EXPECT_EQ(rig.state(), UIState::idle);
        EXPECT_EQ(rig.session().lastError(), "Could not start live transcription: " + row.problem);
        EXPECT_EQ(rig.recognizer.count("transcribe"), 0);
        EXPECT_FALSE(rig.recognizer.liveRunning());
    }
}

// How the end of a dictation turns out when the captions or the recording's transcription fail.
TEST(DictationController, FinishingADictationSurvivesFailuresWherePossible) {
    using Script = test::FakeRecognizer::Script;
    const std::string fromFile = "words from the recording";
    const std::string fromCaptions = "words from the captions";
    const std::string unreadable = "The recording is unreadable.";
    struct Row {
        const char* name;
        Script script;
        bool overrun;
        std::optional<std::string> error;
        std::vector<std::string> hudMessages;
        std::string sounds;
        UIState end;
        std::optional<std::string> resultFrom;
    };
    // The rows show the fallback order. The file's transcription comes first, and the captions are
    // used when the file fails or hears only blanks. After an overrun the captions are abandoned,
    // so a failed or empty file then ends in an error or in no speech, even though captions exist.
    const Row rows[] = {
        {"the caption pump fails: captions pause, the file gives the result",
         Script().failPump("The decoder stalled.").withCaptions(fromCaptions).withFile(fromFile),
         false,
         "Live transcription paused: The decoder stalled.",
         {},
         "Pop",
         UIState::ready,
         fromFile},
        {"an overrun abandons the captions without a pause text",
         Script().withCaptions(fromCaptions).withFile(fromFile),
         true,
         std::nullopt,
         {},
         "Pop",
         UIState::ready,
         fromFile},
        {"an overrun and a failed file: the abandoned captions are not used",
         Script().withCaptions(fromCaptions).failFile(unreadable),
         true,
         "Transcription failed: " + unreadable,
         {"Transcription failed"},
         "Pop Basso",
         UIState::idle,
         std::nullopt},
        {"the file fails, the captions give the result",
         Script().withCaptions(fromCaptions).failFile(unreadable),
         false,
         std::nullopt,
         {},
         "Pop",
         UIState::ready,
         fromCaptions},
        {"the file fails and the captions are blank",
         Script().withCaptions("  \n ").failFile(unreadable),
         false,
         "Transcription failed: " + unreadable,
         {"Transcription failed"},
         "Pop Basso",
         UIState::idle,
         std::nullopt},
        {"the file fails and the captions cannot be finished",
         Script().failCaptionsFinish("Audio was dropped.").withCaptions(fromCaptions).failFile(unreadable),
         false,
         "Transcription failed: " + unreadable,
         {"Transcription failed"},
         "Pop Basso",
         UIState::idle,
         std::nullopt},
        {"the file hears nothing, the captions give the result",
         Script().withCaptions(fromCaptions).withFile(" \n "),
         false,
         std::nullopt,
         {},
         "Pop",
         UIState::ready,
         fromCaptions},
        {"an overrun and a file that hears nothing: the abandoned captions are not used",
         Script().withCaptions(fromCaptions).withFile(""),
         true,
         "I didn\u2019t catch any words. Try speaking a little louder.",
         {"No speech detected"},
         "Pop",
         UIState::idle,
         std::nullopt},
        {"nothing was said",
         Script().withFile(""),
         false,
         "I didn\u2019t catch any words. Try speaking a little louder.",
         {"No speech detected"},
         "Pop",
         UIState::idle,
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.app->setAutoPaste(false);
        rig.app->setSaveHistory(true);
        rig.app->setOutputMode(OutputMode::exact);
        rig.recognizer.setScript(row.script);
        // The overrun is set before the press so that the recorder reports it for this dictation.
        rig.recorder.overrun = row.overrun;

        rig.key(true, 2s);
        // Audio is pushed and the test waits until at least one buffer has reached the recogniser,
        // so the captions have something to finish.
        rig.recorder.capture();
        ASSERT_TRUE(test::pumpUntil([&] { return rig.recognizer.buffersStreamed() >= 1; }));
        rig.key(false, 500ms);
        ASSERT_TRUE(test::pumpUntil([&] { return rig.settled(); }));

        EXPECT_EQ(rig.session().lastError(), row.error);
        EXPECT_EQ(rig.hud.messages(), row.hudMessages);
        EXPECT_EQ(rig.sounds.names(), row.sounds);
        EXPECT_EQ(AppDelegate::name(rig.state()), AppDelegate::name(row.end));
        // The live captions are only finished when no overrun happened.
        EXPECT_EQ(rig.recognizer.count("finishLive"), row.overrun ? 0 : 1);
        // No confidence issues were scripted, so none may show up whichever source gave the text.
        EXPECT_TRUE(rig.session().confidenceIssues().empty());
        if (row.resultFrom) {
            EXPECT_EQ(rig.session().promptDraft(), rig.exactOf(*row.resultFrom));
            ASSERT_EQ(rig.recent().size(), 1u);
            EXPECT_EQ(rig.recent()[0].transcript, rig.exactOf(*row.resultFrom));
            EXPECT_EQ(rig.app->historyStore().entries().size(), 1u);
        } else {
            EXPECT_EQ(rig.session().promptDraft(), "");
            EXPECT_TRUE(rig.recent().empty());
            EXPECT_TRUE(rig.app->historyStore().entries().empty());
        }
        EXPECT_FALSE(rig.recorder.anyFileLeft(false));
        EXPECT_TRUE(test::pumpUntil([&] { return !rig.recognizer.liveRunning(); }));
    }
}

// A pass that runs during recording is always started once. When it succeeds, its words are used
// and the whole file is not transcribed again. When it fails, the whole file is read from the
// start, and the captions are used only when that fails too.
TEST(DictationController, ThePassThatFollowedTheRecordingGivesTheResultOrTheWholeFileDoes) {
    using Script = test::FakeRecognizer::Script;
    const std::string fromPass = "words the pass heard while recording";
    const std::string fromFile = "words from the whole recording";
    const std::string fromCaptions = "words from the captions";
    struct Row {
        const char* name;
        Script script;
        std::string resultFrom;
        int wholeFilePasses;
    };
    const Row rows[] = {
        {"the pass gives the result; the file is not read again",
         Script().withCaptions(fromCaptions).withFile(fromFile).withPass(fromPass), fromPass, 0},
        {"the pass fails mid-way: the whole file from the start",
         Script().withCaptions(fromCaptions).withFile(fromFile).failPass("The recording shrank."), fromFile,
         1},
        {"the pass and the whole file fail: the captions",
         Script().withCaptions(fromCaptions).failFile("Unreadable.").failPass("The recording shrank."),
         fromCaptions, 1},
        {"no pass: the whole file", Script().withCaptions(fromCaptions).withFile(fromFile), fromFile, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.app->setAutoPaste(false);
        rig.app->setOutputMode(OutputMode::exact);
        rig.recognizer.setScript(row.script);
        rig.key(true, 2s);
        rig.recorder.capture();
        ASSERT_TRUE(test::pumpUntil([&] { return rig.recognizer.buffersStreamed() >= 1; }));
        rig.key(false, 500ms);
        ASSERT_TRUE(test::pumpUntil([&] { return rig.settled(); }));

        EXPECT_EQ(rig.session().promptDraft(), rig.exactOf(row.resultFrom));
        EXPECT_EQ(rig.session().lastError(), std::nullopt);
        EXPECT_EQ(rig.recognizer.count("startPass"), 1);
        // finishPass runs only when the script defines a pass result, even though startPass always
        // runs.
        EXPECT_EQ(rig.recognizer.count("finishPass"), row.script.pass ? 1 : 0);
        EXPECT_EQ(rig.recognizer.count("transcribe"), row.wholeFilePasses);
        EXPECT_EQ(rig.recognizer.passesStoppedOn().size(), row.script.pass ? 1u : 0u);
        EXPECT_FALSE(rig.recorder.anyFileLeft(false));
    }
}

// Cancelling must stop the pass on a thread other than the test's own interface thread, without
// finishing it and without a whole-file transcription.
TEST(DictationController, ACancelledDictationStopsItsPassOffTheInterfaceThread) {
    Rig rig;
    rig.recognizer.setScript(test::FakeRecognizer::Script().withFile("unused").withPass("unused"));
    rig.key(true, 2s);
    rig.recorder.capture();
    ASSERT_TRUE(test::pumpUntil([&] { return rig.recognizer.buffersStreamed() >= 1; }));
    rig.app->hotkeyCancel();
    ASSERT_TRUE(test::pumpUntil([&] { return rig.recognizer.passesStoppedOn().size() == 1; }));
    EXPECT_NE(rig.recognizer.passesStoppedOn()[0], std::this_thread::get_id());
    EXPECT_EQ(rig.recognizer.count("finishPass"), 0);
    EXPECT_EQ(rig.recognizer.count("transcribe"), 0);
    EXPECT_EQ(AppDelegate::name(rig.state()), AppDelegate::name(UIState::idle));
}

TEST(DictationController, DeliversByTheSettingsAndTheOpenReviewItems) {
    const std::string heard = "meet priya on tuesday at the harbour";
    const std::vector<ConfidenceIssue> flags{flagged("0-tuesday", "tuesday"), flagged("1-priya", "priya")};
    struct Row {
        bool autoPaste;
        size_t reviewItems;
        bool autoCopy;
        OutputMode mode;
        bool inserted;
        bool copied;
        std::string status;
        UIState state;
    };
    // Open review items always hold the insertion back, whatever auto-paste says. Auto-copy then
    // decides whether the text is copied, and the status names the number of items. For example,
    // auto-paste with one item and auto-copy gives no insertion, one copy and the "Copied · review
    // one detail" status.
    const Row rows[] = {
        {true, 0, false, OutputMode::exact, true, false, "", UIState::idle},
        {true, 1, true, OutputMode::exact, false, true, "Copied \u00b7 review one detail in Kivo",
         UIState::ready},
        {true, 2, false, OutputMode::exact, false, false, "Review 2 details in Kivo", UIState::ready},
        {false, 0, true, OutputMode::exact, false, true, "Copied \u00b7 Ctrl+V to paste", UIState::ready},
        {false, 0, false, OutputMode::clean, false, false, "Clean ready \u00b7 Open Kivo to edit",
         UIState::ready},
        {false, 1, true, OutputMode::exact, false, true, "Copied \u00b7 review one detail in Kivo",
         UIState::ready},
        {false, 2, false, OutputMode::exact, false, false, "Review 2 details in Kivo", UIState::ready},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "autoPaste " << row.autoPaste << ", " << row.reviewItems
                                        << " review items, autoCopy " << row.autoCopy);
        Rig rig;
        rig.app->setAutoPaste(row.autoPaste);
        rig.app->setAutoCopy(row.autoCopy);
        rig.app->setOutputMode(row.mode);
        // With no outcome set, the insertion stays pending, as the next test shows. So for the
        // inserted row the HUD has no result yet.
        rig.delivery.outcome = std::nullopt;
        // The first reviewItems flags are used: none, "tuesday", or both.
        ASSERT_TRUE(rig.dictate(heard, {flags.begin(), flags.begin() + static_cast<long>(row.reviewItems)}));

        const std::string draft = rig.session().promptDraft();
        // Clean-mode text goes through the rewrite, so only exact mode is compared to a known
        // string.
        if (row.mode == OutputMode::exact) {
            EXPECT_EQ(draft, rig.exactOf(heard));
        }
        EXPECT_EQ(rig.session().confidenceIssues().size(), row.reviewItems);
        EXPECT_EQ(AppDelegate::name(rig.state()), AppDelegate::name(row.state));
        EXPECT_EQ(rig.sounds.names(), "Pop");
        if (row.inserted) {
            ASSERT_EQ(rig.delivery.insertions.size(), 1u);
            EXPECT_EQ(rig.delivery.insertions[0].text, draft);
            ASSERT_TRUE(rig.delivery.insertions[0].target);
            EXPECT_EQ(rig.delivery.insertions[0].target->application.id, test::FakeDelivery::kTargetWindow);
            EXPECT_TRUE(rig.hud.results.empty());  // the insertion's outcome decides the status
        } else {
            EXPECT_TRUE(rig.delivery.insertions.empty());
            EXPECT_EQ(rig.hud.results,
                      (std::vector<std::pair<std::string, std::string>>{{draft, row.status}}));
        }
        EXPECT_EQ(rig.delivery.copies,
                  row.copied ? std::vector<std::string>{draft} : std::vector<std::string>{});
    }
}

TEST(DictationController, TheInsertionOutcomeDecidesWhatFollows) {
    struct Row {
        TextInserter::Result outcome;
        std::string status;
        std::vector<std::optional<std::string>> errors;  // the values lastError takes, in order
        std::string sound;
        UIState state;
        bool resultStays;
    };
    // Inserted and pasted both end in idle and clear the result. Copied keeps the result ready,
    // plays Basso and sets two errors one after the other.
    const Row rows[] = {
        {TextInserter::Result::inserted, "Inserted", {}, "Tink", UIState::idle, false},
        {TextInserter::Result::pasted, "Inserted", {}, "Tink", UIState::idle, false},
        {TextInserter::Result::copied,
         "Copied \u00b7 Ctrl+V to paste",
         {kFirstCopyError, kCopyError},
         "Basso",
         UIState::ready,
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(TextInserter::name(row.outcome));
        Rig rig;
        rig.app->setOutputMode(OutputMode::exact);
        rig.delivery.outcome = std::nullopt;
        const std::string heard = "ship the build tonight";
        ASSERT_TRUE(rig.dictate(heard));
        ASSERT_TRUE(rig.delivery.hasPending());
        // While the insertion is pending the state is already idle, before any outcome is known.
        EXPECT_EQ(rig.state(), UIState::idle);  // while the insertion runs
        const size_t errorsBefore = rig.errors.size();

        rig.delivery.complete(row.outcome);
        EXPECT_EQ(rig.hud.results,
                  (std::vector<std::pair<std::string, std::string>>{{rig.exactOf(heard), row.status}}));
        EXPECT_EQ(rig.sounds.names(), "Pop " + row.sound);
        EXPECT_EQ(AppDelegate::name(rig.state()), AppDelegate::name(row.state));
        EXPECT_EQ(std::vector(rig.errors.begin() + static_cast<long>(errorsBefore), rig.errors.end()),
                  row.errors);
        // A copied outcome adds no copy of the app's own on top of the one the inserter made.
        EXPECT_TRUE(rig.delivery.copies.empty());  // the inserter itself left it on the clipboard
        EXPECT_EQ(rig.session().promptDraft(), row.resultStays ? rig.exactOf(heard) : "");
        EXPECT_EQ(rig.app->results().currentHistoryEntryID().has_value(), row.resultStays);
        EXPECT_EQ(rig.app->results().currentExactTranscript(), row.resultStays ? rig.exactOf(heard) : "");
        EXPECT_EQ(rig.recent().size(), 1u);
    }
}

// A result that was delivered while the user already started the next dictation must not touch it.
TEST(DictationController, ALateInsertionOutcomeLeavesANewRecordingAlone) {
    // The outcome arrives only after a new recording has started, and it must change nothing about
    // that recording, whether it reports inserted or copied.
    for (const auto outcome : {TextInserter::Result::inserted, TextInserter::Result::copied}) {
        SCOPED_TRACE(TextInserter::name(outcome));
        Rig rig;
        rig.app->setOutputMode(OutputMode::exact);
        rig.delivery.outcome = std::nullopt;
        ASSERT_TRUE(rig.dictate("ship the build tonight"));
        rig.key(true, 2s);
        ASSERT_EQ(rig.state(), UIState::recording);

        rig.delivery.complete(outcome);
        EXPECT_EQ(rig.state(), UIState::recording);
        EXPECT_TRUE(rig.recorder.isRecording());
        EXPECT_TRUE(rig.hud.results.empty());
        EXPECT_EQ(rig.session().promptDraft(), "");
    }
}

// The field to insert into is asked for when the recording starts; a transcription done before the
// answer came waits for it instead of going without a field.
TEST(DictationController, TheResultWaitsForTheFieldToInsertInto) {
    Rig rig;
    rig.app->setOutputMode(OutputMode::exact);
    rig.delivery.holdTarget = true;
    const std::string heard = "ship the build tonight";
    rig.recognizer.setTranscription({heard, {}});
    rig.hold();
    const std::string producing(processingStatus(OutputMode::exact, true));
    // Reaching the producing status shows the text is done. Draining the queue then proves that
    // the processing state is held by the missing field alone.
    ASSERT_TRUE(test::pumpUntil([&] { return rig.session().transformStatus() == producing; }));
    test::drainMainQueue();
    EXPECT_EQ(rig.state(), UIState::processing);
    EXPECT_TRUE(rig.delivery.insertions.empty());

    // Once the field is known, the waiting result is inserted into it; Tink is the sound that
    // follows the insertion.
    rig.delivery.releaseTarget();
    ASSERT_TRUE(test::pumpUntil([&] { return rig.settled() && !rig.delivery.insertions.empty(); }));
    ASSERT_EQ(rig.delivery.insertions.size(), 1u);
    EXPECT_EQ(rig.delivery.insertions[0].text, rig.exactOf(heard));
    ASSERT_TRUE(rig.delivery.insertions[0].target);
    EXPECT_EQ(rig.delivery.insertions[0].target->application.id, test::FakeDelivery::kTargetWindow);
    EXPECT_EQ(rig.sounds.names(), "Pop Tink");
}

// The mode is read when the dictation finishes; a later change of the setting does not rename the
// result it produced.
TEST(DictationController, TheReadyStatusNamesTheModeTheResultWasMadeIn) {
    struct Row {
        OutputMode made;
        OutputMode setBeforeDelivery;
        std::string status;
    };
    // Each row switches the mode while the result waits for its field, and the status and the
    // history entry must still name the mode the result was made in.
    const Row rows[] = {
        {OutputMode::prompt, OutputMode::clean, "Prompt ready \u00b7 Open Kivo to edit"},
        {OutputMode::clean, OutputMode::exact, "Clean ready \u00b7 Open Kivo to edit"},
        {OutputMode::exact, OutputMode::prompt, "Exact ready \u00b7 Open Kivo to edit"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(title(row.made));
        Rig rig;
        rig.app->setAutoPaste(false);
        rig.app->setOutputMode(row.made);
        rig.delivery.holdTarget = true;  // keeps the result waiting until the setting has changed
        rig.recognizer.setTranscription({"please tidy up the notes from the meeting", {}});
        rig.hold();
        const std::string producing(processingStatus(row.made, true));
        ASSERT_TRUE(test::pumpUntil([&] { return rig.session().transformStatus() == producing; }));
        rig.app->setOutputMode(row.setBeforeDelivery);
        rig.delivery.releaseTarget();
        ASSERT_TRUE(test::pumpUntil([&] { return rig.settled() && rig.state() == UIState::ready; }));

        ASSERT_EQ(rig.hud.results.size(), 1u);
        EXPECT_EQ(rig.hud.results[0].second, row.status);
        EXPECT_EQ(rig.hud.results[0].first, rig.session().promptDraft());
        EXPECT_EQ(rig.recent()[0].outputMode, row.made);
    }
}

// The first result arrives while the next dictation records: it is kept, whole, but neither shown nor
// delivered; the new dictation goes on undisturbed.
TEST(DictationController, AResultFinishingDuringANewRecordingIsKeptNotDelivered) {
    // The gated engine keeps the first dictation's rewrite with the model, so its result comes
    // only after the next recording has begun.
    Rig rig(Rig::Engine::gated);
    const std::string heard = "please tidy up the notes from the meeting";
    rig.recognizer.setTranscription({heard, {}});
    rig.gatedEngine.gate.close();
    rig.hold();
    ASSERT_TRUE(test::pumpUntil([&] { return rig.gatedEngine.gate.arrivals() == 1; }));
    ASSERT_EQ(rig.state(), UIState::processing);
    // Judging by the expectations, while processing the press is ignored and the release sets
    // idle. That frees the key for a new recording.
    rig.hold();  // while processing: the start is ignored, the stop sets idle
    ASSERT_EQ(rig.state(), UIState::idle);
    rig.key(true, 2s);
    ASSERT_EQ(rig.state(), UIState::recording);

    rig.gatedEngine.gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return rig.recent().size() == 1 && rig.settled(); }));
    EXPECT_EQ(rig.state(), UIState::recording);
    EXPECT_EQ(rig.session().promptDraft(), "");
    EXPECT_TRUE(rig.delivery.insertions.empty());
    EXPECT_TRUE(rig.hud.results.empty());
    // The held result is still saved in full, with both the rendering and the exact transcript,
    // even though it was never shown.
    EXPECT_EQ(rig.recent()[0].renderedText, Rig::kAnswer);
    EXPECT_EQ(rig.recent()[0].transcript, rig.exactOf(heard));

    rig.key(false, 500ms);
    ASSERT_TRUE(test::pumpUntil([&] { return rig.settled() && rig.recent().size() == 2; }));
    // The newer dictation then runs its normal course, and only it is inserted.
    EXPECT_EQ(rig.delivery.insertions.size(), 1u);
}

// The first dictation is still being transcribed when the next one starts. Whatever the first one ends
// with, the next one's state, panel, sounds, error and status line stay its own; words it heard are kept.
TEST(DictationController, AnOlderDictationEndingLeavesTheNewerOneAlone) {
    using Script = test::FakeRecognizer::Script;
    enum class Older { hearsNothing, fails, hearsWords };
    struct Row {
        const char* name;
        Older older;
        bool newerStopped;  // otherwise the newer one still records when the older one ends
    };
    // Each row differs in how the older dictation ends and in whether the newer one is still
    // recording or already stopped and being transcribed at that moment.
    const Row rows[] = {
        {"nothing heard, during the recording", Older::hearsNothing, false},
        {"a failure, during the recording", Older::fails, false},
        {"words, during the recording", Older::hearsWords, false},
        {"nothing heard, while the newer one is transcribed", Older::hearsNothing, true},
        {"a failure, while the newer one is transcribed", Older::fails, true},
        {"words, while the newer one is transcribed", Older::hearsWords, true},
    };
    const std::string olderHeard = "the first thought";
    const std::string newerHeard = "the second thought";
    const std::string finalizing = "Finalizing the accurate transcript\u2026";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.app->setSaveHistory(true);
        rig.app->setOutputMode(OutputMode::exact);
        switch (row.older) {
            case Older::hearsNothing:
                rig.recognizer.setScript(Script().withFile(""));
                break;
            case Older::fails:
                rig.recognizer.setScript(Script().failFile("The recording is unreadable."));
                break;
            case Older::hearsWords:
                rig.recognizer.setScript(Script().withFile(olderHeard));
                break;
        }
        // With the gate closed, the older dictation stops inside transcription; the wait below
        // confirms it got there.
        rig.recognizer.transcribeGate.close();
        rig.hold();
        ASSERT_TRUE(test::pumpUntil([&] { return rig.recognizer.count("transcribe") == 1; }));
        rig.hold();  // while processing: the start is ignored, the stop sets idle
        ASSERT_EQ(rig.state(), UIState::idle);
        rig.key(true, 2s);
        ASSERT_EQ(rig.state(), UIState::recording);
        if (row.newerStopped) {
            rig.key(false, 500ms);
            // Waiting for the finalizing status shows that the newer dictation has itself reached
            // transcription.
            ASSERT_TRUE(test::pumpUntil([&] { return rig.session().transformStatus() == finalizing; }));
        }
        const UIState newerState = rig.state();
        const auto newerStatus = rig.session().transformStatus();

        // Only one transcription passes, which is the older one, since it asked first; the newer
        // one stays held.
        rig.recognizer.transcribeGate.letOneThrough();
        // The older dictation's recording file is gone once it has ended, which is the signal that
        // its outcome is complete.
        ASSERT_TRUE(test::pumpUntil([&] { return !fs::exists(rig.recorder.files[0]); }));
        test::drainMainQueue();
        EXPECT_EQ(AppDelegate::name(rig.state()), AppDelegate::name(newerState));
        EXPECT_EQ(rig.recorder.isRecording(), !row.newerStopped);
        EXPECT_EQ(rig.session().transformStatus(), newerStatus);
        EXPECT_EQ(rig.session().promptDraft(), "");
        // The only value recorded is the first nullopt, so the older dictation's failure never set
        // an error, not even briefly.
        EXPECT_EQ(rig.errors, std::vector<std::optional<std::string>>{std::nullopt});
        EXPECT_TRUE(rig.hud.messages().empty());
        EXPECT_TRUE(rig.hud.results.empty());
        // These are the two start sounds; the older dictation's end adds no sound of its own.
        EXPECT_EQ(rig.sounds.names(), "Pop Pop");
        EXPECT_TRUE(rig.delivery.insertions.empty());
        // Only an older dictation that heard words leaves a saved result behind.
        const size_t kept = row.older == Older::hearsWords ? 1 : 0;
        ASSERT_EQ(rig.recent().size(), kept);
        EXPECT_EQ(rig.app->historyStore().entries().size(), kept);
        if (kept) {
            EXPECT_EQ(rig.recent()[0].transcript, rig.exactOf(olderHeard));
        }

        // The script is replaced before the gate opens so that the newer transcription hears its
        // own words.
        rig.recognizer.setScript(Script().withFile(newerHeard));
        rig.recognizer.transcribeGate.open();
        if (!row.newerStopped) {
            rig.key(false, 500ms);
        }
        ASSERT_TRUE(test::pumpUntil([&] { return rig.settled() && rig.recent().size() == kept + 1; }));
        const std::string newer = rig.exactOf(newerHeard);
        ASSERT_EQ(rig.delivery.insertions.size(), 1u);
        EXPECT_EQ(rig.delivery.insertions[0].text, newer);
        EXPECT_EQ(rig.hud.results, (std::vector<std::pair<std::string, std::string>>{{newer, "Inserted"}}));
        EXPECT_EQ(rig.sounds.names(), "Pop Pop Tink");
        // The newest result comes first in the recent list.
        EXPECT_EQ(rig.recent()[0].transcript, newer);
        EXPECT_TRUE(rig.hud.messages().empty());
        EXPECT_EQ(rig.session().lastError(), std::nullopt);
    }
}

// Both dictations are being produced at once, the older one's rendering ending after the newer one's
// words exist: each result keeps its own words, and only the newer one is shown and delivered.
TEST(DictationController, EachOfTwoResultsInProductionKeepsItsOwnWords) {
    Rig rig(Rig::Engine::gated);
    // With echo on, the engine answers with kEchoLead plus the text it was given, so each
    // rendering shows which words it came from.
    rig.gatedEngine.echo = true;
    rig.app->setSaveHistory(true);
    rig.app->setOutputMode(OutputMode::clean);
    rig.delivery.outcome = std::nullopt;
    const std::string olderHeard = "please tidy up the notes from the meeting";
    const std::string newerHeard = "send the summary to the whole team";
    rig.recognizer.setTranscription({olderHeard, {}});
    rig.gatedEngine.gate.close();
    rig.hold();
    ASSERT_TRUE(test::pumpUntil([&] { return rig.gatedEngine.gate.arrivals() == 1; }));
    rig.hold();  // while processing: the start is ignored, the stop sets idle
    rig.recognizer.setTranscription({newerHeard, {}});
    rig.key(true, 2s);
    ASSERT_EQ(rig.state(), UIState::recording);
    // The newer dictation ends while the older one's rendering is still held, so both are being
    // produced at once.
    rig.key(false, 500ms);
    const std::string producing(processingStatus(OutputMode::clean, true));
    ASSERT_TRUE(test::pumpUntil([&] { return rig.session().transformStatus() == producing; }));

    // Opening the gate releases both renderings, and the older one can finish after the newer
    // one's words already exist.
    rig.gatedEngine.gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return rig.settled() && rig.recent().size() == 2; }));
    const BaseTexts older = makeBaseTexts(olderHeard, rig.support);
    const BaseTexts newer = makeBaseTexts(newerHeard, rig.support);
    const std::string olderRendered = std::string(test::GatedEngine::kEchoLead) + older.clean;
    const std::string newerRendered = std::string(test::GatedEngine::kEchoLead) + newer.clean;
    EXPECT_EQ(rig.gatedEngine.gate.arrivals(), 2);
    ASSERT_EQ(rig.delivery.insertions.size(), 1u);
    EXPECT_EQ(rig.delivery.insertions[0].text, newerRendered);
    // The older rendering never reached the screen, not even for a moment, which the recorded
    // drafts would show.
    EXPECT_EQ(std::count(rig.drafts.begin(), rig.drafts.end(), olderRendered), 0);
    EXPECT_EQ(rig.session().promptDraft(), newerRendered);
    EXPECT_EQ(rig.app->results().currentExactTranscript(), newer.exact);
    EXPECT_EQ(rig.app->results().currentCleanTranscript(), newer.clean);
    // The current result and the newest history entry are the newer dictation's, and they share
    // one id.
    EXPECT_EQ(rig.app->results().currentHistoryEntryID(), rig.recent()[0].id);
    EXPECT_EQ(rig.recent()[0].transcript, newer.exact);
    EXPECT_EQ(rig.recent()[0].renderedText, newerRendered);
    EXPECT_EQ(rig.recent()[1].transcript, older.exact);
    EXPECT_EQ(rig.recent()[1].renderedText, olderRendered);
    EXPECT_EQ(rig.app->historyStore().entries(), rig.recent());
}

TEST(DictationController, LiveUpdatesAfterTheStopAreDropped) {
    Rig rig;
    rig.key(true, 2s);
    // The update's first text is finalized and its second provisional, as the snapshot checks
    // show.
    rig.recognizer.sendUpdate("hello there", "gen");
    ASSERT_TRUE(
        test::pumpUntil([&] { return rig.app->liveTranscript().snapshot().finalized == "hello there"; }));
    rig.recognizer.transcribeGate.close();
    rig.key(false, 500ms);
    ASSERT_TRUE(test::pumpUntil([&] { return rig.recognizer.count("transcribe") == 1; }));

    // Words sent after the stop, while the file is still being transcribed, must not reach the
    // live transcript.
    rig.recognizer.sendUpdate("late words", "x");
    test::drainMainQueue();
    EXPECT_EQ(rig.app->liveTranscript().snapshot().finalized, "hello there");
    EXPECT_EQ(rig.app->liveTranscript().snapshot().provisional, "gen");

    rig.recognizer.transcribeGate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return rig.settled(); }));
    // The late words stay out even after the dictation has finished.
    EXPECT_EQ(rig.app->liveTranscript().snapshot().finalized.find("late"), std::string::npos);
}

// The key's release or a cancel may come while the recogniser is still starting its live session.
TEST(DictationController, EndingWhileTheLiveStartRunsLeavesNothingRunning) {
    struct Row {
        const char* name;
        bool cancel;
        UIState end;
        int transcriptions;
    };
    // Stopping while the live start is still held still gives a result from the file. Cancelling
    // leaves nothing, and in both cases the live session is shut down once it has started.
    const Row rows[] = {
        {"stop: the result comes from the file", false, UIState::ready, 1},
        {"cancel: nothing is left", true, UIState::idle, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.app->setAutoPaste(false);
        // With this gate closed, the live start stays in progress while the stop or cancel
        // arrives.
        rig.recognizer.startLiveGate.close();
        rig.app->hotkeyStart();
        ASSERT_TRUE(test::pumpUntil([&] { return rig.recognizer.count("startLive") == 1; }));
        row.cancel ? rig.app->hotkeyCancel() : rig.app->hotkeyStop();
        ASSERT_TRUE(test::pumpUntil([&] { return rig.hud.count("hide") >= 1; }));

        rig.recognizer.startLiveGate.open();
        // The live session starts only after the dictation ended, and it must then be shut down
        // again.
        ASSERT_TRUE(test::pumpUntil([&] { return rig.recognizer.liveStarts() == 1 && rig.settled(); }));
        test::drainMainQueue();
        EXPECT_TRUE(test::pumpUntil([&] { return !rig.recognizer.liveRunning(); }));
        EXPECT_EQ(AppDelegate::name(rig.state()), AppDelegate::name(row.end));
        EXPECT_FALSE(rig.recorder.isRecording());
        EXPECT_FALSE(rig.recorder.anyFileLeft(false));
        EXPECT_EQ(rig.recognizer.count("transcribe"), row.transcriptions);
        EXPECT_EQ(rig.session().lastError(), std::nullopt);
        EXPECT_EQ(rig.sounds.names(), "Pop");
    }
}

// The default setup renders in the mode whose result is kAnswer. Switching to exact re-renders the
// same result and updates its history entry in place, under the same id. It does not deliver,
// copy, call the HUD or play sounds again.
TEST(DictationController, AModeSwitchReRendersTheResultWithoutDeliveringAgain) {
    Rig rig;
    rig.app->setSaveHistory(true);
    rig.app->setAutoPaste(false);
    rig.app->setAutoCopy(true);
    const std::string heard = "please tidy up the notes from the meeting";
    ASSERT_TRUE(rig.dictate(heard));
    ASSERT_EQ(rig.session().promptDraft(), Rig::kAnswer);
    ASSERT_EQ(rig.delivery.copies.size(), 1u);
    const auto hudBefore = rig.hud.calls;
    const auto soundsBefore = rig.sounds.played;
    const HistoryEntry before = rig.recent()[0];

    rig.app->setOutputMode(OutputMode::exact);
    // The switch goes into processing straight away, and the mode selection stays enabled during
    // it.
    EXPECT_EQ(rig.state(), UIState::processing);
    EXPECT_EQ(rig.session().transformStatus(), "Restoring your exact transcript\u2026");
    EXPECT_TRUE(rig.session().outputModeSelectionEnabled());
    ASSERT_TRUE(test::pumpUntil([&] { return rig.state() == UIState::ready; }));

    const std::string exact = rig.exactOf(heard);
    EXPECT_EQ(rig.session().promptDraft(), exact);
    EXPECT_EQ(rig.session().transformStatus(), std::nullopt);
    ASSERT_EQ(rig.recent().size(), 1u);
    EXPECT_EQ(rig.recent()[0].id, before.id);
    EXPECT_EQ(rig.recent()[0].transcript, before.transcript);
    EXPECT_EQ(rig.recent()[0].renderedText, exact);
    EXPECT_EQ(rig.recent()[0].outputMode, OutputMode::exact);
    ASSERT_EQ(rig.app->historyStore().entries().size(), 1u);
    EXPECT_EQ(rig.app->historyStore().entries()[0], rig.recent()[0]);
    EXPECT_EQ(rig.app->history().entries(), rig.app->historyStore().entries());
    EXPECT_EQ(rig.delivery.copies.size(), 1u);
    EXPECT_TRUE(rig.delivery.insertions.empty());
    EXPECT_EQ(rig.hud.calls, hudBefore);
    EXPECT_EQ(rig.sounds.played, soundsBefore);
}

TEST(DictationController, ASecondModeSwitchDropsTheFirstReRender) {
    Rig rig(Rig::Engine::gated);
    rig.app->setAutoPaste(false);
    rig.app->setOutputMode(OutputMode::exact);
    const std::string heard = "please tidy up the notes from the meeting";
    ASSERT_TRUE(rig.dictate(heard));
    ASSERT_EQ(rig.state(), UIState::ready);

    rig.gatedEngine.gate.close();
    // The clean rendering is held at the model while exact is chosen. Its answer must never reach
    // the draft, and the model is asked only once.
    rig.app->setOutputMode(OutputMode::clean);
    ASSERT_TRUE(test::pumpUntil([&] { return rig.gatedEngine.gate.arrivals() == 1; }));
    rig.app->setOutputMode(OutputMode::exact);  // while the clean rendering is under way
    rig.gatedEngine.gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return rig.state() == UIState::ready; }));
    test::drainMainQueue();

    EXPECT_EQ(std::count(rig.drafts.begin(), rig.drafts.end(), Rig::kAnswer), 0);
    EXPECT_EQ(rig.session().promptDraft(), rig.exactOf(heard));
    EXPECT_EQ(rig.recent()[0].renderedText, rig.exactOf(heard));
    EXPECT_EQ(rig.recent()[0].outputMode, OutputMode::exact);
    EXPECT_EQ(rig.gatedEngine.gate.arrivals(), 1);
}

// Switches made while one re-render is with the model: only the last one may still ask it.
TEST(DictationController, AReRenderSupersededBeforeItBeganNeverAsksTheModel) {
    struct Row {
        const char* name;
        std::vector<OutputMode> laterSwitches;  // made while the clean rendering is held by the model
        int requests;
        OutputMode end;
    };
    // In the first row, prompt is replaced before its turn and exact needs no model, so only one
    // request is made. In the second row, the final clean switch asks the model again, so two
    // requests are made.
    const Row rows[] = {
        {"prompt, then exact", {OutputMode::prompt, OutputMode::exact}, 1, OutputMode::exact},
        {"prompt, then clean again", {OutputMode::prompt, OutputMode::clean}, 2, OutputMode::clean},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(Rig::Engine::gated);
        rig.app->setAutoPaste(false);
        rig.app->setOutputMode(OutputMode::exact);
        const std::string heard = "please tidy up the notes from the meeting";
        ASSERT_TRUE(rig.dictate(heard));

        rig.gatedEngine.gate.close();
        rig.app->setOutputMode(OutputMode::clean);
        ASSERT_TRUE(test::pumpUntil([&] { return rig.gatedEngine.gate.arrivals() == 1; }));
        for (const auto mode : row.laterSwitches) {
            rig.app->setOutputMode(mode);
        }
        rig.gatedEngine.gate.open();
        ASSERT_TRUE(test::pumpUntil([&] { return rig.state() == UIState::ready; }));
        test::drainMainQueue();

        EXPECT_EQ(rig.gatedEngine.gate.arrivals(), row.requests);
        EXPECT_EQ(rig.session().promptDraft(),
                  row.end == OutputMode::exact ? rig.exactOf(heard) : std::string(Rig::kAnswer));
        EXPECT_EQ(rig.recent()[0].outputMode, row.end);
        EXPECT_EQ(rig.session().transformStatus(), std::nullopt);
    }
}

// A cancel while a mode switch re-renders dismisses the result; the rendering must not bring it back.
TEST(DictationController, ACancelDuringAReRenderDismissesTheResultForGood) {
    Rig rig(Rig::Engine::gated);
    rig.app->setAutoPaste(false);
    rig.app->setOutputMode(OutputMode::exact);
    ASSERT_TRUE(rig.dictate("please tidy up the notes from the meeting"));
    const HistoryEntry dismissed = rig.recent()[0];
    rig.gatedEngine.gate.close();
    rig.app->setOutputMode(OutputMode::clean);
    ASSERT_TRUE(test::pumpUntil([&] { return rig.gatedEngine.gate.arrivals() == 1; }));
    ASSERT_EQ(rig.state(), UIState::processing);

    // Judging by the expectations, while processing the press is ignored and the release cancels.
    rig.tap();  // while processing: the start is ignored, the release cancels
    ASSERT_EQ(rig.state(), UIState::idle);
    rig.gatedEngine.gate.open();
    // The render worker answers in order: a history re-render queued after the dismissed one comes back
    // after it.
    rig.app->transformSpeechEntry(dismissed.id, OutputMode::exact);
    // Waiting on this makes sure the dismissed rendering has already come back before the checks
    // run.
    ASSERT_TRUE(test::pumpUntil([&] { return !rig.app->history().historyTransformingID(); }));

    EXPECT_EQ(AppDelegate::name(rig.state()), AppDelegate::name(UIState::idle));
    EXPECT_EQ(rig.session().promptDraft(), "");
    EXPECT_EQ(std::count(rig.drafts.begin(), rig.drafts.end(), Rig::kAnswer), 0);
    EXPECT_EQ(rig.session().transformStatus(), std::nullopt);
    EXPECT_EQ(rig.app->results().currentHistoryEntryID(), std::nullopt);
    EXPECT_EQ(rig.app->results().currentExactTranscript(), "");
}

TEST(DictationController, SettingTheSameModeReRendersNothing) {
    Rig rig;
    rig.app->setAutoPaste(false);
    ASSERT_TRUE(rig.dictate("please tidy up the notes from the meeting"));
    const int requests = rig.engine.requests;

    // The mode set here is the one the result already has, so nothing is sent to the model and the
    // state never leaves ready.
    rig.app->setOutputMode(OutputMode::prompt);
    EXPECT_EQ(rig.state(), UIState::ready);
    test::drainMainQueue();
    EXPECT_EQ(rig.state(), UIState::ready);
    EXPECT_EQ(rig.engine.requests, requests);
    EXPECT_EQ(rig.session().transformStatus(), std::nullopt);
    // The stored value is the setting's own saved name for this mode.
    EXPECT_EQ(rig.store.string(Settings::kOutputMode), "aiReady");
}

// The session keeps only the twenty newest results, newest first, so the first dictation drops
// out. The saved history keeps all 21, and the in-memory history and the file on disk agree with
// it.
TEST(DictationController, TheRunKeepsTwentyResultsAndTheSavedHistoryGainsEach) {
    Rig rig;
    rig.app->setSaveHistory(true);
    rig.app->setAutoPaste(false);
    rig.app->setOutputMode(OutputMode::exact);
    auto heard = [](int n) { return "note number " + std::to_string(n); };
    for (int n = 1; n <= 21; ++n) {
        ASSERT_TRUE(rig.dictate(heard(n))) << n;
    }

    ASSERT_EQ(rig.recent().size(), 20u);
    EXPECT_EQ(rig.recent().front().transcript, rig.exactOf(heard(21)));
    EXPECT_EQ(rig.recent().back().transcript, rig.exactOf(heard(2)));
    EXPECT_TRUE(rig.recent().front().duration.has_value());
    const auto& saved = rig.app->historyStore().entries();
    ASSERT_EQ(saved.size(), 21u);
    EXPECT_EQ(saved.front(), rig.recent().front());
    EXPECT_EQ(saved.back().transcript, rig.exactOf(heard(1)));
    EXPECT_EQ(idsOf(rig.app->history().entries()), idsOf(saved));
    EXPECT_EQ(savedIds(rig.support, idsOf(saved)), idsOf(saved));
}

TEST(DictationController, SwitchingHistorySavingOnStoresTheRunsResultsNewestFirst) {
    Rig rig;
    rig.app->setAutoPaste(false);
    rig.app->setOutputMode(OutputMode::exact);
    // This entry is added straight to the store, so it stands for history saved before this run.
    const HistoryEntry older =
        HistoryEntry::make("older words", "Older words.", std::nullopt, OutputMode::exact);
    rig.app->historyStore().add(older);
    for (const char* heard : {"first words", "second words", "third words"}) {
        ASSERT_TRUE(rig.dictate(heard)) << heard;
    }
    // History saving is off by default, so the three dictations were not saved yet.
    ASSERT_EQ(rig.app->historyStore().entries().size(), 1u);  // saving was off
    std::vector<std::string> expected = idsOf(rig.recent());
    expected.push_back(older.id);

    // Switching saving on a second time must add no duplicates: the store, the history view and
    // the file all still hold the run's results newest first, followed by the older entry.
    for (int time = 1; time <= 2; ++time) {
        SCOPED_TRACE(time);
        rig.app->setSaveHistory(true);
        EXPECT_EQ(idsOf(rig.app->historyStore().entries()), expected);
        EXPECT_EQ(idsOf(rig.app->history().entries()), expected);
        EXPECT_EQ(savedIds(rig.support, expected), expected);
    }
}

// A ready result in exact mode with two flagged words; "cat" also hides inside "concatenate".
class FlaggedResult : public ::testing::Test {
  protected:
    // The flagged words hold the insertion back, and exact mode leaves the text as heard, apart
    // from the capital letter and the full stop.
    void SetUp() override {
        rig.app->setSaveHistory(true);
        rig.app->setOutputMode(OutputMode::exact);
        ASSERT_TRUE(rig.dictate(heard, {cat, feed}));
        ASSERT_EQ(rig.session().confidenceIssues(), (std::vector<ConfidenceIssue>{cat, feed}));
        ASSERT_TRUE(rig.delivery.insertions.empty());  // review items hold the insertion back
        ASSERT_EQ(rig.session().promptDraft(), "Concatenate the cat logs then feed the cat.");
    }

    // The gated engine is not asked while the mode is exact. Its gate stays open until a test
    // closes it for a re-render.
    Rig rig{Rig::Engine::gated};
    const std::string heard = "concatenate the cat logs then feed the cat";
    // This issue lists "hat" as an alternative, while the other has none.
    const ConfidenceIssue cat{"0-cat", "cat", {"hat"}, 0.3, false};
    const ConfidenceIssue feed{"1-feed", "feed", {}, 0.4, false};
};

TEST_F(FlaggedResult, ACorrectionReplacesTheFirstWholeWordAndIsLearned) {
    // The correction is trimmed, and only the first standalone "cat" changes; "Concatenate" and
    // the last "cat" stay as they were.
    rig.app->replaceConfidenceIssue(cat, "  hat ");

    const std::string corrected = "Concatenate the hat logs then feed the cat.";
    EXPECT_EQ(rig.session().promptDraft(), corrected);
    EXPECT_EQ(rig.app->results().currentExactTranscript(), corrected);
    EXPECT_EQ(rig.app->results().currentCleanTranscript(), corrected);
    EXPECT_EQ(rig.app->liveTranscript().snapshot().finalized, corrected);
    EXPECT_EQ(rig.session().confidenceIssues(), std::vector<ConfidenceIssue>{feed});
    ASSERT_EQ(rig.recent().size(), 1u);
    EXPECT_EQ(rig.recent()[0].transcript, corrected);
    EXPECT_EQ(rig.recent()[0].renderedText, corrected);
    EXPECT_EQ(rig.app->historyStore().entries()[0], rig.recent()[0]);
    LearnedData learned;
    // The learned correction is written off the interface thread, so the file is read again until
    // it shows up.
    test::pumpUntil([&] {
        learned = LearnedStore::load(rig.support);
        return !learned.corrections.empty();
    });
    ASSERT_EQ(learned.corrections.size(), 1u) << "the correction is written off the interface thread";
    EXPECT_EQ(learned.corrections[0].heard, "cat");
    EXPECT_EQ(learned.corrections[0].intended, "hat");
}

TEST_F(FlaggedResult, TheSameWordInOtherCapitalsOnlyClosesTheItem) {
    const HistoryEntry entry = rig.recent()[0];
    // Replacing a word with itself in other capitals only closes the item. The result and its
    // history entry stay the same, and no learned file is written.
    rig.app->replaceConfidenceIssue(cat, "CAT");

    EXPECT_EQ(rig.session().confidenceIssues(), std::vector<ConfidenceIssue>{feed});
    EXPECT_EQ(rig.session().promptDraft(), "Concatenate the cat logs then feed the cat.");
    EXPECT_EQ(rig.recent()[0], entry);
    EXPECT_FALSE(fs::exists(rig.support / LearnedStore::kFileName));
}

TEST_F(FlaggedResult, ACorrectionDuringAReRenderStartsItAgainFromTheCorrectedWords) {
    rig.gatedEngine.echo = true;
    rig.gatedEngine.gate.close();
    rig.app->setOutputMode(OutputMode::clean);
    ASSERT_TRUE(test::pumpUntil([&] { return rig.gatedEngine.gate.arrivals() == 1; }));
    // The correction comes while the clean rendering is held at the model, so the state stays
    // processing and the rendering starts again from the corrected words.
    rig.app->replaceConfidenceIssue(cat, "hat");
    EXPECT_EQ(rig.state(), UIState::processing);

    rig.gatedEngine.gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return rig.state() == UIState::ready; }));
    test::drainMainQueue();
    const std::string lead(test::GatedEngine::kEchoLead);
    const std::string rendered = lead + "Concatenate the hat logs then feed the cat.";
    // A second request shows the rendering was restarted, and the rendering of the uncorrected
    // words never reached the screen.
    EXPECT_EQ(rig.gatedEngine.gate.arrivals(), 2);
    EXPECT_EQ(rig.session().promptDraft(), rendered);
    EXPECT_EQ(std::count(rig.drafts.begin(), rig.drafts.end(),
                         lead + "Concatenate the cat logs then feed the cat."),
              0);
    EXPECT_EQ(rig.recent()[0].transcript, "Concatenate the hat logs then feed the cat.");
    EXPECT_EQ(rig.recent()[0].renderedText, rendered);
    EXPECT_EQ(rig.recent()[0].outputMode, OutputMode::clean);
    EXPECT_EQ(rig.app->historyStore().entries()[0], rig.recent()[0]);
}

TEST(DictationController, ExactModeDeliversTheExactTextUnchanged) {
    Rig rig;
    rig.app->setOutputMode(OutputMode::exact);
    const std::string heard = "um so we ship it on the first";
    ASSERT_TRUE(rig.dictate(heard));

    ASSERT_EQ(rig.delivery.insertions.size(), 1u);
    EXPECT_EQ(rig.delivery.insertions[0].text, rig.exactOf(heard));
    // The exact text keeps the filler word that the clean text drops, and the model is never
    // asked.
    EXPECT_NE(rig.exactOf(heard), makeBaseTexts(heard, rig.support).clean);  // the filler stays
    EXPECT_EQ(rig.engine.requests, 0);
    EXPECT_EQ(rig.recent()[0].renderedText, rig.recent()[0].transcript);
    EXPECT_EQ(rig.recent()[0].outputMode, OutputMode::exact);
}

// Only flagged words that occur, as whole words, in the delivered text are reviewed; the others do not
// hold the insertion back.
TEST(DictationController, ReviewItemsAreOnlyWordsStillInTheResult) {
    struct Row {
        const char* name;
        OutputMode mode;
        std::string heard;
        std::vector<ConfidenceIssue> flags;
        std::vector<std::string> open;
    };
    // A flag only stays open when the word appears whole in the delivered text. A flag found only
    // inside a longer word, or removed by the prompt rewrite (here kAnswer contains no "up"), is
    // dropped. When no flags stay open, the insertion goes ahead.
    const Row rows[] = {
        {"a flag found only inside a longer word",
         OutputMode::exact,
         "concatenate the files before lunch",
         {flagged("0-cat", "cat")},
         {}},
        {"one flag inside a word, one standing alone",
         OutputMode::exact,
         "concatenate the files before lunch",
         {flagged("0-cat", "cat"), flagged("1-lunch", "lunch")},
         {"lunch"}},
        {"a flag the prompt rewrite removed",
         OutputMode::prompt,
         "please tidy up the notes from the meeting",
         {flagged("0-tidy", "up")},
         {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.app->setOutputMode(row.mode);
        rig.delivery.outcome = std::nullopt;
        ASSERT_TRUE(rig.dictate(row.heard, row.flags));
        std::vector<std::string> open;
        for (const auto& issue : rig.session().confidenceIssues()) {
            open.push_back(issue.heard);
        }
        EXPECT_EQ(open, row.open);
        EXPECT_EQ(rig.delivery.insertions.size(), row.open.empty() ? 1u : 0u);
    }
}

}  // namespace
}  // namespace duzuruz
