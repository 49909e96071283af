#include "app/TransformManager.hpp"

#include "app/AppDelegate.hpp"
#include "app/SessionState.hpp"
#include "core/rewrite/RewriteEngine.hpp"
#include "core/rewrite/Transform.hpp"

#include "DictationStandIns.hpp"
#include "EventLoop.hpp"
#include "FakeRewriteEngine.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;
using Statuses = std::vector<std::optional<std::string>>;
using test::FakeDelivery;
using test::FakeEngine;

// The leading spaces and trailing newline are kept on purpose: the engine is expected to receive
// this text unchanged, while the answers below are trimmed before insertion.
const std::string kSelection = "  this sentance have a eror.\n";
const std::string kAnswer = "This sentence has no error.";
// Status strings are compared verbatim, ellipsis character included, against what onStatus
// reports.
const std::string kReading = "Polish: reading selection\u2026";
const std::string kRewriting = "Polish: rewriting\u2026";
// Every rig starts with this clipboard, so clipboardIsTheUsers can tell whether a run left the
// clipboard as it was or put it back.
const SavedClipboard kUserClipboard = FakeDelivery::textClipboard("the user's own clipboard");

// A manager on stand-ins, its shortcuts taken, the user's clipboard set and some text selected.
class Rig {
  public:
    // The manager gets references to delivery, sounds and shortcuts. They are declared before
    // manager, so they are built before it and destroyed after it.
    explicit Rig(const RewriteEngine& engine)
        : manager(std::make_unique<TransformManager>(delivery, sounds, engine, &shortcuts)) {
        // Every status is recorded, including the null one that ends a run; ends() counts those
        // nulls.
        manager->onStatus = [this](std::optional<std::string> text) { statuses.push_back(std::move(text)); };
        manager->onError = [this](const std::string& error) { errors.push_back(error); };
        delivery.clipboard = kUserClipboard;
        delivery.selection = kSelection;
        // With no shortcuts problem set on the fake, taking the shortcuts reports no problem.
        EXPECT_EQ(manager->startMonitoring(), std::nullopt);
    }

    // Presses the key with Alt and waits for the run it starts to end.
    void runWith(char key) {
        // The count of ends is taken before the press, so a rig that has already run can still
        // tell when this new run ends.
        const auto ends = this->ends();
        shortcuts.press(key);
        // This fails the test if pumping stops without a new end. Without it, the checks below
        // would read a run that is still going.
        ASSERT_TRUE(test::pumpUntil([&] { return this->ends() > ends; }));
        EXPECT_FALSE(manager->isRunning());
    }
    // Only null statuses count. For example, {kReading, kRewriting, nullopt} gives 1.
    long ends() const { return std::count(statuses.begin(), statuses.end(), std::nullopt); }
    // Only the items are compared, so any other state of the saved clipboard does not matter here.
    bool clipboardIsTheUsers() const { return delivery.clipboard.items == kUserClipboard.items; }

    FakeDelivery delivery;
    test::FakeSounds sounds;
    test::FakeShortcuts shortcuts;
    std::unique_ptr<TransformManager> manager;
    Statuses statuses;
    std::vector<std::string> errors;
};

// Each case sets the engine's note, behaviour and answer, the selection, the key and the delivery
// outcome. It then states the single error, statuses and selection reads it must produce, and
// every case must end with Basso.
TEST(TransformManager, EveryFailureIsToldWithBassoAndLeavesTheClipboardAsItWas) {
    using Behaviour = FakeEngine::Behaviour;
    const std::string prompt = "Prompt Engineer: reading selection\u2026";
    struct Case {
        const char* what;
        std::optional<std::string> note;
        Behaviour behaviour;
        std::string answer;
        std::optional<std::string> selection;
        char key;
        TextInserter::Result outcome;
        std::string error;
        Statuses statuses;
        int selectionReads;
    };
    // The cases show the order of a run. Availability is checked before anything is read, so an
    // unavailable model ends with only the null status and no selection read. An empty or
    // white-space selection ends after the reading status. A model failure or empty answer ends
    // after the rewriting status. A note, even an empty one, makes the model unavailable, and an
    // empty note falls back to a default message.
    const Case cases[] = {
        {"model unavailable",
         std::string(RewriteEngine::kUnavailableNote),
         Behaviour::answer,
         kAnswer,
         kSelection,
         '1',
         TextInserter::Result::inserted,
         std::string(RewriteEngine::kUnavailableNote),
         {std::nullopt},
         0},
        {"unavailable without a note",
         std::string(),
         Behaviour::answer,
         kAnswer,
         kSelection,
         '1',
         TextInserter::Result::inserted,
         "On-device model unavailable.",
         {std::nullopt},
         0},
        {"nothing selected",
         std::nullopt,
         Behaviour::answer,
         kAnswer,
         std::nullopt,
         '1',
         TextInserter::Result::inserted,
         "Select some text first, then press Alt+1.",
         {kReading, std::nullopt},
         1},
        {"only white space selected",
         std::nullopt,
         Behaviour::answer,
         kAnswer,
         " \n\t\u00a0",
         '1',
         TextInserter::Result::inserted,
         "Select some text first, then press Alt+1.",
         {kReading, std::nullopt},
         1},
        {"nothing selected for Alt+2",
         std::nullopt,
         Behaviour::answer,
         kAnswer,
         std::string(),
         '2',
         TextInserter::Result::inserted,
         "Select some text first, then press Alt+2.",
         {prompt, std::nullopt},
         1},
        {"model error",
         std::nullopt,
         Behaviour::fail,
         kAnswer,
         kSelection,
         '1',
         TextInserter::Result::inserted,
         "Polish failed: The model refused.",
         {kReading, kRewriting, std::nullopt},
         1},
        {"empty answer",
         std::nullopt,
         Behaviour::answer,
         " \n ",
         kSelection,
         '1',
         TextInserter::Result::inserted,
         "Polish failed: Model returned empty text",
         {kReading, kRewriting, std::nullopt},
         1},
        {"no field took the answer",
         std::nullopt,
         Behaviour::answer,
         kAnswer,
         kSelection,
         '1',
         TextInserter::Result::copied,
         "Polish: no text field took the answer; it is on the clipboard.",
         {kReading, kRewriting, std::nullopt},
         1},
    };
    // Each case gets a fresh engine and rig, so the counters and recorded lists start empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeEngine engine(c.note, c.behaviour, c.answer);
        Rig rig(engine);
        // A null selection stands for a copy that brought nothing back.
        rig.delivery.selection = c.selection;
        rig.delivery.outcome = c.outcome;
        rig.runWith(c.key);

        EXPECT_EQ(rig.errors, std::vector<std::string>{c.error});
        EXPECT_EQ(rig.sounds.names(), "Basso");
        EXPECT_EQ(rig.statuses, c.statuses);
        EXPECT_EQ(rig.delivery.selectionReads, c.selectionReads);
        // When the answer was only copied, the fake's record of insertions is not part of the
        // check.
        if (c.outcome != TextInserter::Result::copied) {
            EXPECT_TRUE(rig.delivery.insertions.empty());
        }
        // A copy with Ctrl+C is put back right after reading, so the clipboard is the user's whatever
        // followed; a copy that brought nothing left it alone.
        EXPECT_EQ(rig.delivery.restores, c.selection ? c.selectionReads : 0);
        // The copied outcome is the one failure that leaves the answer, not the user's clipboard,
        // on the clipboard.
        if (c.outcome == TextInserter::Result::copied) {
            EXPECT_EQ(rig.delivery.clipboard.items, FakeDelivery::textClipboard(c.answer).items)
                << "the answer that no field took is on the clipboard, as the error says";
        } else {
            EXPECT_TRUE(rig.clipboardIsTheUsers());
        }
    }
}

TEST(TransformManager, TheAnswerReplacesTheSelectionWithTink) {
    // Both a direct insertion and a paste count as success, with the same status, sound and
    // clipboard.
    for (const auto outcome : {TextInserter::Result::inserted, TextInserter::Result::pasted}) {
        SCOPED_TRACE(std::string(TextInserter::name(outcome)));
        // The answer is padded with spaces and a newline. The insertion must still be exactly
        // kAnswer, so the answer is trimmed before delivery.
        FakeEngine engine(std::nullopt, FakeEngine::Behaviour::answer, "  " + kAnswer + "\n");
        Rig rig(engine);
        rig.delivery.outcome = outcome;
        rig.runWith('1');

        EXPECT_EQ(rig.statuses, (Statuses{kReading, kRewriting, std::nullopt}));
        EXPECT_TRUE(rig.errors.empty());
        EXPECT_EQ(rig.sounds.names(), "Tink");
        // The model saw the selection as copied, under Polish's instructions.
        EXPECT_EQ(engine.lastText, kSelection);
        // starts_with is used because the instructions sent may go on past the transform's own
        // text. Entry 0 of Transform::all() is the one Alt+1 runs.
        EXPECT_TRUE(engine.lastInstructions.starts_with(Transform::all()[0].instructions));
        ASSERT_EQ(rig.delivery.insertions.size(), 1u);
        EXPECT_EQ(rig.delivery.insertions[0].text, kAnswer);
        ASSERT_TRUE(rig.delivery.insertions[0].target);
        // The insertion goes to the target captured when the shortcut was pressed, which the fake
        // reports as kTargetWindow.
        EXPECT_EQ(rig.delivery.insertions[0].target->application.id, FakeDelivery::kTargetWindow);
        EXPECT_TRUE(rig.clipboardIsTheUsers());
    }

    FakeEngine engine(std::nullopt, FakeEngine::Behaviour::answer, kAnswer);
    Rig rig(engine);
    // Alt+2 runs entry 1 of Transform::all(), whose status names come from that transform.
    rig.runWith('2');
    EXPECT_EQ(rig.statuses, (Statuses{"Prompt Engineer: reading selection\u2026",
                                      "Prompt Engineer: rewriting\u2026", std::nullopt}));
    EXPECT_TRUE(engine.lastInstructions.starts_with(Transform::all()[1].instructions));
}

// Read through the accessibility bus, the selection leaves the clipboard untouched and the answer goes to the
// field's element; copied with Ctrl+C (the field showed the bus no selection), the clipboard is put back and
// the answer is pasted over the selection rather than inserted at the field's caret beside it.
TEST(TransformManager, TheWayTheSelectionWasReadDecidesTheWayTheAnswerGoes) {
    // The same run is made once per way of reading the selection, with everything else equal.
    for (const bool byAccessibility : {true, false}) {
        SCOPED_TRACE(byAccessibility ? "accessibility" : "Ctrl+C");
        FakeEngine engine(std::nullopt, FakeEngine::Behaviour::answer, kAnswer);
        Rig rig(engine);
        rig.delivery.selectionByAccessibility = byAccessibility;
        // A focused element is provided in both passes. Only the accessibility pass may hand it to
        // the insertion.
        rig.delivery.focusedElement = FakeDelivery::someElement();
        rig.runWith('1');

        ASSERT_EQ(rig.delivery.insertions.size(), 1u);
        ASSERT_TRUE(rig.delivery.selectionTarget);
        EXPECT_EQ(rig.delivery.selectionTarget->application.id, FakeDelivery::kTargetWindow)
            << "the selection is read from the window the shortcut was pressed in";
        // Only the Ctrl+C read touches the clipboard, so only it needs one restore.
        EXPECT_EQ(rig.delivery.restores, byAccessibility ? 0 : 1);
        // A target carrying the field's element means insertion at that element. Without it, the
        // answer is pasted over the selection.
        EXPECT_EQ(rig.delivery.insertions[0].target->focusedElement != nullptr, byAccessibility);
        EXPECT_TRUE(rig.clipboardIsTheUsers());
    }
}

// Each case is a press the manager must ignore completely. The gated engine's availability
// arrivals show the model was not even asked.
TEST(TransformManager, PressesThatAskForNothingDoNothing) {
    struct Case {
        const char* what;
        char key;
        ShortcutModifiers modifiers;
        bool ownWindow;
    };
    const Case cases[] = {
        {"this program's own window in front", '1', {.alt = true}, true},
        {"Shift held too", '1', {.shift = true, .alt = true}, false},
        {"another key", '3', {.alt = true}, false},
        {"with the right Alt, which is the dictation key", '1', {.alt = true, .rightAlt = true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::GatedEngine engine(kAnswer);
        Rig rig(engine);
        // With this set, a press using the right Alt belongs to dictation and must not start a
        // transform.
        rig.manager->rightAltIsDictationKey = [] { return true; };
        rig.delivery.ownWindowInFront = c.ownWindow;
        rig.shortcuts.press(c.key, c.modifiers);
        // The queue is drained twice, so work posted while the first drain ran also runs before
        // the checks.
        test::drainMainQueue();
        test::drainMainQueue();
        EXPECT_FALSE(rig.manager->isRunning());
        EXPECT_EQ(engine.availabilityGate.arrivals(), 0);
        EXPECT_EQ(rig.delivery.selectionReads, 0);
        EXPECT_TRUE(rig.statuses.empty());
        EXPECT_TRUE(rig.errors.empty());
        EXPECT_TRUE(rig.sounds.played.empty());
    }
}

// With another dictation key, the right Alt is just an Alt.
TEST(TransformManager, TheRightAltWorksWhenItIsNotTheDictationKey) {
    FakeEngine engine(std::nullopt, FakeEngine::Behaviour::answer, kAnswer);
    Rig rig(engine);
    // Returning false makes the right Alt behave as any Alt, so the same press now starts a run.
    rig.manager->rightAltIsDictationKey = [] { return false; };
    rig.shortcuts.press('1', {.alt = true, .rightAlt = true});
    // The run's sound is the signal that it has finished, since every run ends with one.
    ASSERT_TRUE(test::pumpUntil([&] { return !rig.sounds.played.empty(); }));
    EXPECT_EQ(rig.sounds.names(), "Tink");
}

TEST(TransformManager, OneRunAtATime) {
    test::GatedEngine engine(kAnswer);
    Rig rig(engine);

    // While the model is asked whether it can work (off this thread: the loop turns while it is held).
    engine.availabilityGate.close();
    // With the availability gate closed, the run parks in the check while this thread keeps
    // turning the loop.
    rig.shortcuts.press('1');
    ASSERT_TRUE(test::pumpUntil([&] { return engine.availabilityGate.arrivals() == 1; }));
    EXPECT_TRUE(rig.manager->isRunning());
    // This press comes while the first run is still in its availability check, and must start
    // nothing.
    rig.shortcuts.press('2');
    test::drainMainQueue();
    engine.availabilityGate.open();

    // While it rewrites.
    engine.gate.close();
    ASSERT_TRUE(test::pumpUntil([&] { return engine.gate.arrivals() == 1; }));
    rig.shortcuts.press('2');
    rig.shortcuts.press('1');
    test::drainMainQueue();
    // A single selection read proves that none of the three presses made during the first run
    // started another.
    EXPECT_EQ(rig.delivery.selectionReads, 1);
    engine.gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return rig.ends() == 1; }));
    EXPECT_EQ(engine.availabilityGate.arrivals(), 1);
    EXPECT_EQ(engine.gate.arrivals(), 1);
    EXPECT_EQ(rig.delivery.insertions.size(), 1u);
    EXPECT_EQ(rig.statuses, (Statuses{kReading, kRewriting, std::nullopt}));

    // Once it has ended the shortcut works again.
    rig.runWith('2');
    // The second rewrite arrival shows that Alt+2 worked once the first run had ended.
    EXPECT_EQ(engine.gate.arrivals(), 2);
    EXPECT_EQ(rig.sounds.names(), "Tink Tink");

    // The owner can hold the shortcuts back too.
    rig.manager->mayStart = [] { return false; };
    rig.shortcuts.press('1');
    test::drainMainQueue();
    test::drainMainQueue();
    // The availability arrivals stay at the two earlier runs, and no new end was posted.
    EXPECT_EQ(engine.availabilityGate.arrivals(), 2);
    EXPECT_EQ(rig.ends(), 2);
}

TEST(TransformManager, AManagerDestroyedMidRunLeavesQuietly) {
    // Each stage is where the run is held when the manager is destroyed.
    enum class Stage { capturing, checking, copying, rewriting, inserting };
    for (const auto stage :
         {Stage::capturing, Stage::checking, Stage::copying, Stage::rewriting, Stage::inserting}) {
        SCOPED_TRACE(static_cast<int>(stage));
        test::GatedEngine engine(kAnswer);
        Rig rig(engine);
        // holdTarget keeps capturing the target pending, and holdSelection does the same for the
        // copy. A null outcome leaves the insertion pending until complete() is called.
        rig.delivery.holdTarget = stage == Stage::capturing;
        rig.delivery.holdSelection = stage == Stage::copying;
        rig.delivery.outcome =
            stage == Stage::inserting ? std::nullopt : std::optional(TextInserter::Result::inserted);
        // Only the checking stage holds the availability gate. Every other stage closes the
        // rewrite gate, which the inserting stage opens again so the run can reach delivery.
        test::Gate& held = stage == Stage::checking ? engine.availabilityGate : engine.gate;
        held.close();
        rig.shortcuts.press('1');
        // Each branch waits until the run is parked at its stage. Capturing needs no wait because
        // the held target stops the run right at the press.
        switch (stage) {
            case Stage::capturing:
                break;
            case Stage::checking:
            case Stage::rewriting:
                ASSERT_TRUE(test::pumpUntil([&] { return held.arrivals() == 1; }));
                break;
            case Stage::copying:
                ASSERT_TRUE(test::pumpUntil([&] { return rig.delivery.selectionPending(); }));
                break;
            case Stage::inserting:
                held.open();
                ASSERT_TRUE(test::pumpUntil([&] { return rig.delivery.hasPending(); }));
                break;
        }
        // Statuses are counted here so that any status posted after destruction would show up as a
        // difference.
        const size_t statuses = rig.statuses.size();
        // The end waits for a model call under way, which the gate lets finish a little later.
        std::thread opener([&] {
            std::this_thread::sleep_for(50ms);
            held.open();
        });
        // Destruction happens while the gate is still closed. The opener thread opens it 50ms
        // later, letting the model call the destructor waits for return.
        rig.manager.reset();
        opener.join();
        // The destructor releases the shortcuts, leaving none taken.
        EXPECT_FALSE(rig.shortcuts.taken());

        // The held fake operations are completed only after the manager is gone. Their callbacks
        // must not produce statuses, errors or sounds.
        if (stage == Stage::capturing) {
            rig.delivery.releaseTarget();
        }
        if (stage == Stage::copying) {
            rig.delivery.releaseSelection();
        }
        if (stage == Stage::inserting) {
            rig.delivery.complete(TextInserter::Result::inserted);
        }
        test::drainMainQueue();
        test::drainMainQueue();
        EXPECT_EQ(rig.statuses.size(), statuses);
        EXPECT_TRUE(rig.errors.empty());
        EXPECT_TRUE(rig.sounds.played.empty());
        // Only the inserting stage had handed the answer to delivery before destruction, so only
        // it records one insertion.
        EXPECT_EQ(rig.delivery.insertions.size(), stage == Stage::inserting ? 1u : 0u);
        // A selection read by Ctrl+C still gives the clipboard back.
        EXPECT_TRUE(rig.clipboardIsTheUsers());
    }
}

TEST(TransformManager, MonitoringTakesAndReleasesTheShortcuts) {
    FakeEngine engine(std::nullopt, FakeEngine::Behaviour::answer, kAnswer);
    test::FakeDelivery delivery;
    test::FakeSounds sounds;
    {
        // Without a shortcuts provider, starting reports no problem but nothing is monitored, and
        // stopping is harmless.
        TransformManager withoutDesktop(delivery, sounds, engine, nullptr);
        EXPECT_EQ(withoutDesktop.startMonitoring(), std::nullopt);
        EXPECT_FALSE(withoutDesktop.isMonitoring());
        withoutDesktop.stopMonitoring();
    }

    test::FakeShortcuts shortcuts;
    shortcuts.problem = "Alt+2 is taken by another program.";
    std::vector<std::string> errors;
    {
        TransformManager manager(delivery, sounds, engine, &shortcuts);
        manager.onError = [&](const std::string& error) { errors.push_back(error); };
        // A problem is both returned and reported through onError, yet monitoring still counts as
        // on for the shortcuts that could be taken.
        EXPECT_EQ(manager.startMonitoring(), shortcuts.problem);
        EXPECT_EQ(errors, std::vector<std::string>{*shortcuts.problem});
        EXPECT_TRUE(manager.isMonitoring());  // what could be taken works

        // Again: the first grab is released before the second.
        shortcuts.problem.reset();
        EXPECT_EQ(manager.startMonitoring(), std::nullopt);
        // Two starts and one stop show that the second start released the first grab.
        EXPECT_EQ(shortcuts.starts, 2);
        EXPECT_EQ(shortcuts.stops, 1);

        manager.stopMonitoring();
        EXPECT_FALSE(manager.isMonitoring());
        EXPECT_FALSE(shortcuts.taken());
        // Monitoring is started again so the destructor has shortcuts to release.
        manager.startMonitoring();
    }
    // Three stops in all: one from the restart, one from stopMonitoring, and one from destruction.
    EXPECT_EQ(shortcuts.stops, 3);  // the end releases them
    EXPECT_FALSE(shortcuts.taken());
}

// The controller with stand-ins and a model the test can hold.
class Program {
  public:
    Program() {
        ports.delivery.clipboard = kUserClipboard;
        // The ports are wired into the dependencies; the null slot is left empty for these tests.
        AppDelegate::Dependencies dependencies{
            {&ports.recorder, nullptr, &ports.recognizer, &ports.delivery, &ports.sounds, &ports.hud},
            ports.store,
            engine,
            ports.temp / "support"};
        dependencies.shortcuts = &shortcuts;
        app = std::make_unique<AppDelegate>(std::move(dependencies));
        // changed may fire for unrelated session changes. Comparing with shown_ records only real
        // changes of the transform status.
        QObject::connect(&app->session(), &SessionState::changed, [this] {
            if (app->session().transformStatus() != shown_) {
                shown_ = app->session().transformStatus();
                statuses.push_back(shown_);
            }
        });
    }
    // The gates are opened before the app is destroyed, so a model or transcription call a test
    // left held can return.
    ~Program() {
        engine.gate.open();
        ports.recognizer.transcribeGate.open();
        app.reset();
    }

    SessionState& session() { return app->session(); }
    bool running() { return app->transforms().isRunning(); }
    // Every run ends with a sound.
    void polish() {
        // The sound count is taken before the press, because the end of a run is detected by one
        // more sound.
        const size_t sounds = ports.sounds.played.size();
        shortcuts.press('1');
        ASSERT_TRUE(test::pumpUntil([&] { return ports.sounds.played.size() > sounds; }));
        EXPECT_FALSE(running());
    }

    test::StandInPorts ports;
    // The gated engine answers kAnswer once its gates let it through; its gates start open unless
    // a test closes them.
    test::GatedEngine engine{kAnswer};
    test::FakeShortcuts shortcuts;
    std::unique_ptr<AppDelegate> app;
    Statuses statuses;  // the changes of the shown status

  private:
    std::optional<std::string> shown_;
};

TEST(TransformManager, TheControllerShowsTheShortcutsProblemAndTheRunsProgress) {
    Program program;
    program.shortcuts.problem = "Alt+1 is taken by another program.";
    // Launching reports nothing for the dictation key, while the transform shortcut's problem goes
    // to the session's last error.
    EXPECT_EQ(program.app->applicationDidFinishLaunching(), std::nullopt);  // the dictation key is fine
    EXPECT_EQ(program.session().lastError(), program.shortcuts.problem);
    ASSERT_TRUE(program.shortcuts.taken());

    // A failure is the error on show until the next run.
    program.ports.delivery.selection.reset();
    program.polish();
    EXPECT_EQ(program.session().lastError(), "Select some text first, then press Alt+1.");

    program.ports.delivery.selection = kSelection;
    // Earlier status changes are cleared so only the second run's are compared.
    program.statuses.clear();
    program.polish();
    EXPECT_EQ(program.statuses, (Statuses{kReading, kRewriting, std::nullopt}));
    // A successful run clears the error left by the failed one.
    EXPECT_EQ(program.session().lastError(), std::nullopt);
    EXPECT_EQ(program.ports.sounds.names(), "Basso Tink");
    ASSERT_EQ(program.ports.delivery.insertions.size(), 1u);
    EXPECT_EQ(program.ports.delivery.insertions[0].text, kAnswer);

    program.app->applicationWillTerminate();
    EXPECT_FALSE(program.shortcuts.taken());
}

TEST(TransformManager, ADictationKeepsTheStatusAndTheShortcuts) {
    Program program;
    program.app->applicationDidFinishLaunching();
    program.ports.delivery.selection = kSelection;
    const std::optional<std::string> finalizing = "Finalizing the accurate transcript\u2026";

    // A transform mid-rewrite when a dictation begins: its status gives way.
    program.engine.gate.close();
    program.shortcuts.press('1');
    ASSERT_TRUE(test::pumpUntil([&] { return program.engine.gate.arrivals() == 1; }));
    EXPECT_EQ(program.session().transformStatus(), kRewriting);
    // The closed transcription gate holds the dictation in processing, so its finalizing status
    // stays up while the transform ends.
    program.ports.recognizer.transcribeGate.close();
    // Starting a dictation while the transform waits in the rewrite clears the transform's status
    // from the session.
    program.app->hotkeyStart();
    ASSERT_TRUE(test::pumpUntil([&] { return program.ports.recorder.isRecording(); }));
    EXPECT_EQ(program.session().transformStatus(), std::nullopt);

    // The dictation's processing status survives the transform's end.
    program.app->hotkeyStop();
    ASSERT_TRUE(test::pumpUntil([&] { return program.session().transformStatus() == finalizing; }));
    // Opening the gate lets the transform finish; its end must not overwrite the dictation's
    // status.
    program.engine.gate.open();
    ASSERT_TRUE(test::pumpUntil([&] { return !program.running(); }));
    EXPECT_EQ(program.session().transformStatus(), finalizing);

    // A press while the dictation is under way is dropped.
    program.shortcuts.press('2');
    test::drainMainQueue();
    test::drainMainQueue();
    EXPECT_EQ(program.ports.delivery.selectionReads, 1);
    EXPECT_EQ(program.session().transformStatus(), finalizing);

    // The transcription is released and the test waits until the dictation leaves processing
    // before it ends.
    program.ports.recognizer.transcribeGate.open();
    ASSERT_TRUE(
        test::pumpUntil([&] { return program.session().uiState() != AppDelegate::UIState::processing; }));
}

}  // namespace
}  // namespace duzuruz
