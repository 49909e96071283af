// Delivery into real GTK 3 and Qt 6 text fields on a private headless desktop.
#include "DesktopFixtures.hpp"

#include <gtest/gtest.h>

#include <future>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;
using test::TextField;
using Result = TextInserter::Result;

// ASCII, an accented letter, a check mark and a diaeresis, so multibyte UTF-8 must arrive intact
// through every delivery path.
const std::string kDictated = "Ship it on Friday, é✓ naïve";
// The image/png bytes the peer's clipboard must still hold after a paste restores it, decoded from
// Base64 with Qt.
const std::string kPng =
    QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTk"
        "SuQmCC")
        .toStdString();

// SetUp touches the shared desktop so that it is running before any test creates a field. Every
// test uses the same desktop through test::Desktop::get().
class Delivery : public ::testing::Test {
  protected:
    void SetUp() override { test::Desktop::get(); }
    Clipboard& clipboard() { return test::Desktop::get().clipboard(); }
};

TEST_F(Delivery, InsertsIntoGtkAndQtFieldsReplacingTheSelection) {
    // The scenario runs once per toolkit, and SCOPED_TRACE labels the failures with the toolkit.
    for (const auto toolkit : {TextField::Toolkit::gtk, TextField::Toolkit::qt}) {
        SCOPED_TRACE(toolkit == TextField::Toolkit::gtk ? "GTK 3 entry" : "Qt 6 line edit");
        TextField field(toolkit);
        field.set("Dear team, PLACEHOLDER. Thanks");
        // Offsets 11 to 22 select "PLACEHOLDER": "Dear team, " is 11 characters long and the word
        // is 11 more.
        field.select(11, 22);
        // Captures the front window and its focused element before delivering, as the program
        // does.
        const auto target = test::captureFrontmost();
        ASSERT_TRUE(target);
        EXPECT_EQ(target->application.pid, field.pid());
        ASSERT_TRUE(target->focusedElement) << "the field is on the accessibility bus";
        // The count is taken first so that the test can show direct insertion never changed the
        // clipboard.
        const auto changesBefore = clipboard().changeCount();

        EXPECT_EQ(test::deliver(kDictated, target), Result::inserted);
        EXPECT_EQ(field.text(), "Dear team, " + kDictated + ". Thanks");
        EXPECT_EQ(clipboard().changeCount(), changesBefore) << "direct insertion leaves the clipboard alone";

        // No selection now: the next delivery goes in at the caret, after the text just inserted.
        EXPECT_EQ(test::deliver(" Bye", target), Result::inserted);
        EXPECT_EQ(field.text(), "Dear team, " + kDictated + " Bye. Thanks");
    }
}

// Field offsets count code points in GTK and UTF-16 units in Qt, where the emoji takes two.
TEST_F(Delivery, InsertsTextBeyondTheBasicPlaneDirectlyWithTheCaretAfterIt) {
    for (const auto toolkit : {TextField::Toolkit::gtk, TextField::Toolkit::qt}) {
        SCOPED_TRACE(toolkit == TextField::Toolkit::gtk ? "GTK 3 entry" : "Qt 6 line edit");
        TextField field(toolkit);
        field.set("\U0001F600 x");
        // In "😀 x" the emoji takes two UTF-16 units in Qt, so the spot after the space is 3 there
        // and 2 in GTK.
        const int afterSpace = toolkit == TextField::Toolkit::qt ? 3 : 2;
        field.select(afterSpace, afterSpace);
        const auto target = test::captureFrontmost();
        ASSERT_TRUE(target && target->focusedElement);

        EXPECT_EQ(test::deliver("a\U0001F600b", target), Result::inserted);
        // The text lands at the caret before "x", with the emoji inside it intact.
        EXPECT_EQ(field.text(), "\U0001F600 a\U0001F600bx");
        // The caret ends after the inserted text, emoji included, so "c" follows "b" directly.
        EXPECT_EQ(test::deliver("c", target), Result::inserted);
        EXPECT_EQ(field.text(), "\U0001F600 a\U0001F600bcx");
    }
}

// Turns the asynchronous findFocusedElement into a blocking call. The callback fulfils a promise
// held by a shared_ptr, which stays alive for the callback's copy of it, and the test waits up to
// 10 seconds for the value.
std::optional<FocusedElement> focusedElement(std::optional<int> pid) {
    auto found = std::make_shared<std::promise<std::optional<FocusedElement>>>();
    test::Desktop::get().accessibility().findFocusedElement(
        pid, [found](std::optional<FocusedElement> element) { found->set_value(std::move(element)); });
    auto future = found->get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

// Uses the same pattern for insertText, passing a new atomic counter that starts at 0 on each
// call.
bool insertDirectly(const FocusedElement& focused, const std::string& text) {
    auto inserted = std::make_shared<std::promise<bool>>();
    test::Desktop::get().accessibility().insertText(focused.element, text,
                                                    std::make_shared<std::atomic<int>>(0),
                                                    [inserted](bool ok) { inserted->set_value(ok); });
    auto future = inserted->get_future();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

// The active window's process id is unknown, e.g. its window sets no _NET_WM_PID.
TEST_F(Delivery, WithoutAProcessIdABackgroundApplicationClaimingFocusIsPassedOver) {
    TextField background(TextField::Toolkit::gtk);
    TextField front(TextField::Toolkit::qt);
    // The GTK field claims focus even though it is not the front window.
    background.claimFocus();
    // Asked by the background field's own pid, the lookup does see its claim.
    ASSERT_TRUE(focusedElement(background.pid())) << "the background field reports focus";

    // Without a pid, the lookup must pick the front Qt field and pass over the GTK field's claim.
    const auto found = focusedElement(std::nullopt);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->toolkit, "Qt");
    EXPECT_TRUE(insertDirectly(*found, "here"));
    EXPECT_EQ(front.text(), "here");
    EXPECT_EQ(background.text(), "");
}

TEST_F(Delivery, PastesIntoAFieldOffTheBusAndRestoresEveryClipboardType) {
    test::ClipboardPeer peer;
    // The clipboard offers both an image and text, so the restore must bring back every type, not
    // just text.
    peer.setImageAndText("the user's own clipboard");
    // accessible=false keeps the field off the accessibility bus, so there is no focused element
    // and delivery must paste.
    TextField field(TextField::Toolkit::gtk, /*accessible=*/false);
    const auto target = test::captureFrontmost();
    ASSERT_TRUE(target);
    EXPECT_FALSE(target->focusedElement);

    EXPECT_EQ(test::deliver(kDictated, target), Result::pasted);
    EXPECT_EQ(field.text(), kDictated);
    const auto after = peer.read();
    ASSERT_TRUE(after.count("image/png")) << "the image survives";
    EXPECT_EQ(after.at("image/png"), kPng);
    ASSERT_TRUE(after.count("text/plain"));
    EXPECT_EQ(after.at("text/plain"), "the user's own clipboard");
}

TEST_F(Delivery, LeavesTheClipboardToAProgramThatWroteDuringThePaste) {
    test::ClipboardPeer peer;
    peer.setText("before");
    TextField field(TextField::Toolkit::gtk, /*accessible=*/false);
    const auto target = test::captureFrontmost();
    std::optional<Result> result;
    // insert returns before delivery finishes; the callback records the result, letting the test
    // change the clipboard mid-paste.
    test::Desktop::get().inserter().insert(kDictated, target, [&](Result r) { result = r; });
    // The field fetching our text means the paste happened; the restore is due 0.6 s after the keystroke.
    ASSERT_TRUE(test::pumpUntil([&] { return clipboard().textFetches() > 0; }));
    // Another client takes the clipboard before the restore is due.
    peer.setText("copied by the user meanwhile");
    ASSERT_TRUE(test::pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, Result::pasted);
    EXPECT_EQ(field.text(), kDictated);
    // The restore gives way, and the newer content stays.
    EXPECT_EQ(peer.read().at("text/plain"), "copied by the user meanwhile");
}

TEST_F(Delivery, APasteNobodyTakesIsReportedAsCopiedWithTheTextKept) {
    test::ClipboardPeer peer;
    peer.setText("before");
    TextField field(TextField::Toolkit::gtk, /*accessible=*/false);
    // A read-only field never takes the pasted text, so the result is copied.
    field.setReadOnly();
    EXPECT_EQ(test::deliver(kDictated, test::captureFrontmost()), Result::copied);
    EXPECT_EQ(field.text(), "");
    EXPECT_EQ(peer.read().at("text/plain"), kDictated) << "not restored: the text is the user's only copy";
}

TEST_F(Delivery, ATargetThatExitedGetsTheTextCopied) {
    test::ClipboardPeer peer;
    peer.setText("before");
    // Declared outside the block so the target outlives the field and its process.
    std::optional<TextInserter::Target> target;
    {
        TextField field(TextField::Toolkit::gtk);
        target = test::captureFrontmost();
        ASSERT_TRUE(target && target->focusedElement);
    }
    // Delivery to a target that has exited falls back to copying the text.
    EXPECT_EQ(test::deliver(kDictated, target), Result::copied);
    EXPECT_EQ(peer.read().at("text/plain"), kDictated);
}

TEST_F(Delivery, WithoutATargetTheTextIsOnlyCopied) {
    test::ClipboardPeer peer;
    peer.setText("before");
    // With no target at all, copying is the only outcome.
    EXPECT_EQ(test::deliver(kDictated, std::nullopt), Result::copied);
    EXPECT_EQ(peer.read().at("text/plain"), kDictated);
}

TEST_F(Delivery, NeverTargetsThisProgramItself) {
    DesktopWindow self;
    self.id = 1;
    // This window claims the test process's own pid.
    self.pid = static_cast<int>(::getpid());
    bool called = false;
    // The callback runs before captureTarget returns, as the check on called afterwards requires.
    test::Desktop::get().inserter().captureTarget(self, [&](std::optional<TextInserter::Target> target) {
        EXPECT_FALSE(target);
        called = true;
    });
    EXPECT_TRUE(called);
}

TEST_F(Delivery, CopySelectionReadsTheSelectionOrCopiesIt) {
    struct Case {
        const char* name;
        bool accessible;
        bool select;
    };
    const Case cases[] = {
        {"through the accessibility bus", true, true},
        {"with Ctrl+C off the bus", false, true},
        {"nothing selected", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextField field(TextField::Toolkit::gtk, c.accessible);
        field.set("alpha beta gamma");
        // Offsets 6 to 10 select "beta" ("alpha " is 6 characters). An empty selection at offset 3
        // is the nothing-selected case.
        field.select(c.select ? 6 : 3, c.select ? 10 : 3);
        const auto changesBefore = clipboard().changeCount();
        // The outer optional records that the callback ran, and the inner one holds the selection
        // or nullopt.
        std::optional<std::optional<std::string>> copied;
        test::Desktop::get().inserter().copySelection([&](std::optional<std::string> s) { copied = s; });
        ASSERT_TRUE(test::pumpUntil([&] { return copied.has_value(); }));
        if (c.select) {
            EXPECT_EQ(*copied, std::optional<std::string>("beta"));
        } else {
            EXPECT_EQ(*copied, std::nullopt);
        }
        if (c.accessible) {
            // Pumps events for 200 ms with a predicate that never holds, so a late clipboard
            // change would still be counted.
            test::pumpUntil([] { return false; }, 200ms);
            EXPECT_EQ(clipboard().changeCount(), changesBefore) << "read without touching the clipboard";
        }
        // Neither path may edit the field; off the bus that includes the copy keystroke.
        EXPECT_EQ(field.text(), "alpha beta gamma");
    }
}

// The command-line mode, with the real executable against the same desktop.
TEST_F(Delivery, InsertTestModeReportsWhatHappened) {
    {
        // The field stays open for this block, so the binary finds it focused.
        TextField field(TextField::Toolkit::gtk);
        const auto r = test::runProcess(DUZURUZ_BINARY, {"--insert-test", "hello from kivo"});
        EXPECT_EQ(r.out, "INSERTION: inserted\n");
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(field.text(), "hello from kivo");
    }
    // The field's window is gone: nothing is focused.
    ASSERT_TRUE(test::pumpUntil([] { return !test::Desktop::get().x11().activeWindow(); }));
    const auto r = test::runProcess(DUZURUZ_BINARY, {"--insert-test", "hello from kivo"});
    EXPECT_EQ(r.out, "INSERTION: copied\n");
    // A delivery that only copies makes --insert-test exit 1, while an insertion exits 0.
    EXPECT_EQ(r.exitStatus, 1);
}

}  // namespace
}  // namespace duzuruz
