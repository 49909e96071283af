/*
 * Tests the dictation heads-up panel, both through its controller and through its view alone. The
 * fixture builds one VisualState and a controller bound to it. Each controller test makes show and
 * hide calls, then pumps the event loop until geometry or visibility settles, and checks window
 * flags, target frames, phase changes, dismissal delays and whether frames are still listened to.
 * The view tests render a standalone DictationHUDView for one phase into an image and read back
 * pixels. Under DUZURUZ_SHOT_TOOLS, two more tests write PNGs of each phase and time the painting.
 */
#include "ui/DictationHUDController.hpp"

#include "app/VisualState.hpp"
#include "ui/DictationHUDView.hpp"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "EventLoop.hpp"

#include "ShotTools.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>
#include <thread>

namespace duzuruz::ui {
namespace {

using Phase = DictationHUDState::Phase;

// A voiced stretch: a few harmonics under a rising and falling envelope.
WaveformFrame speechFrame(double phase) {
    // t runs from 0 up to just under 1 across the buffer. The envelope is therefore 0.15 at both
    // ends and 1.0 at the middle (t = 0.5, sin² = 1). The phase shifts the 5-cycle and 13-cycle
    // parts, the second at twice the rate, so that successive frames differ. The 31-cycle part
    // stays fixed.
    WaveformFrame frame;
    for (size_t i = 0; i < frame.full.size(); ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(frame.full.size());
        const double envelope = 0.15 + 0.85 * std::pow(std::sin(std::numbers::pi * t), 2);
        const double wave = 0.5 * std::sin(2 * std::numbers::pi * 5 * t + phase) +
                            0.3 * std::sin(2 * std::numbers::pi * 13 * t + 2 * phase) +
                            0.12 * std::sin(2 * std::numbers::pi * 31 * t);
        // The harmonic amplitudes sum to 0.5 + 0.3 + 0.12 = 0.92, so every sample stays within
        // about ±0.22 × 0.92 ≈ ±0.20.
        frame.full[i] = static_cast<float>(0.22 * envelope * wave);
    }
    return frame;
}

class DictationHUDTest : public ::testing::Test {
  protected:
    // Hides the panel and waits until nothing is busy, so that no fold animation, dismissal timer
    // or frame listener is still running when hud and then visuals are destroyed.
    ~DictationHUDTest() override {
        hud.hide();
        test::pumpUntil([this] { return !hud.isBusy(); });
    }

    // Shows the recording panel and lets the grow-in finish.
    void showSettled() {
        hud.showRecording();
        // An ASSERT inside a void helper returns only from the helper, so a failed settle is
        // recorded but the calling test carries on.
        ASSERT_TRUE(test::pumpUntil([this] { return !motionRunning(); }));
    }

    // Geometry is the measure of motion here, rather than isBusy, because a recording view stays
    // busy listening to frames. A window that was never made counts as still, not as moving.
    bool motionRunning() const {
        // The recording view keeps listening to frames; the panel itself is still while its frame is reached.
        return hud.window() && hud.window()->geometry() != DictationHUDController::targetGeometry(layout());
    }

    // The layout the panel should settle on for the phase it currently shows.
    DictationHUDLayout layout() const { return DictationHUDState::layoutFor(hud.phase()); }

    // Declared before hud, so the controller is built with a live VisualState and is destroyed
    // before it.
    VisualState visuals;
    DictationHUDController hud{visuals};
};

TEST_F(DictationHUDTest, TheWindowNeverTakesFocusAndLetsEveryClickThrough) {
    EXPECT_EQ(hud.window(), nullptr);  // made on the first recording, not before
    hud.showRecording();
    QWidget* window = hud.window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isWindow());
    const Qt::WindowFlags flags = window->windowFlags();
    // ToolTip is checked as the window type; the flags below are each checked separately.
    EXPECT_EQ(window->windowType(), Qt::ToolTip);  // unmanaged and undecorated on X11
    for (const Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint,
                                      Qt::WindowDoesNotAcceptFocus, Qt::WindowTransparentForInput}) {
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    }
    // The widget flags above are not enough on their own: the native window must also carry input
    // transparency and refuse focus.
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(window->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(window->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_TRUE(window->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(window->focusPolicy(), Qt::NoFocus);
    // Gives the platform 50 ms to activate the window, if it were going to, before checking that
    // it did not.
    test::settle(std::chrono::milliseconds(50));
    EXPECT_FALSE(window->isActiveWindow());
    EXPECT_NE(QApplication::activeWindow(), window);

    // The window is made once and kept through later dictations.
    hud.hide();
    // Waits for the fold to finish, so the next showRecording starts from a hidden panel rather
    // than interrupting a fold.
    ASSERT_TRUE(test::pumpUntil([this] { return !hud.isOnScreen(); }));
    hud.showRecording();
    EXPECT_EQ(hud.window(), window);
}

TEST_F(DictationHUDTest, EachLayoutSettlesOnItsFrameBelowTheTopOfTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect compact = DictationHUDController::targetGeometry(DictationHUDLayout::compact);
    const QRect expanded = DictationHUDController::targetGeometry(DictationHUDLayout::expanded);
    // These sizes are repeated in renderPhase below; a change to the layout sizes has to be made
    // in both places.
    EXPECT_EQ(compact.size(), QSize(168, 36));
    EXPECT_EQ(expanded.size(), QSize(360, 78));
    for (const QRect& frame : {compact, expanded}) {
        EXPECT_EQ(frame.top(), screen.top() + 7);
        // A tolerance of 1 covers the rounding of QRect::center on integer coordinates.
        EXPECT_NEAR(frame.center().x(), screen.center().x(), 1);
    }

    // The grow-in starts as a thin line under the top edge, 10 in from each side.
    hud.showRecording();
    EXPECT_TRUE(hud.window()->isVisible());
    const QRect start = hud.window()->geometry();
    EXPECT_EQ(start.top(), compact.top());
    EXPECT_LE(start.height(), 4);
    // With 10 in from each side the start width would be 168 − 20 = 148. The check allows up to
    // 152, which leaves room for the first animation step.
    EXPECT_LE(start.width(), compact.width() - 16);
    ASSERT_TRUE(test::pumpUntil([&] { return hud.window()->geometry() == compact; }));

    // A Result uses the expanded layout and a Message the compact one, so the panel grows and then
    // shrinks back.
    hud.showResult("A longer text that was delivered", "PASTED");
    ASSERT_TRUE(test::pumpUntil([&] { return hud.window()->geometry() == expanded; }));
    hud.showMessage("Copied");
    ASSERT_TRUE(test::pumpUntil([&] { return hud.window()->geometry() == compact; }));
}

// Before the first showRecording, the other calls leave the window unmade and start nothing.
TEST_F(DictationHUDTest, PhaseAndVisibilityFollowEachCall) {
    // Before any recording, and after the panel folded away, nothing but showRecording acts.
    hud.showProcessing();
    hud.showMessage("Nothing heard");
    hud.showResult("text", "PASTED");
    hud.hide();
    EXPECT_EQ(hud.window(), nullptr);
    EXPECT_FALSE(hud.isOnScreen());
    EXPECT_FALSE(hud.isBusy());

    showSettled();
    EXPECT_TRUE(hud.isOnScreen());
    EXPECT_EQ(hud.phase(), Phase{DictationHUDState::Recording{}});
    hud.showProcessing();
    EXPECT_EQ(hud.phase(), Phase{DictationHUDState::Processing{}});
    // -1 means that no dismissal is pending; processing waits with no time limit.
    EXPECT_EQ(hud.dismissalRemainingMs(), -1);
    hud.showResult("Hello.", "PASTED");
    EXPECT_EQ(hud.phase(), (Phase{DictationHUDState::Result{"Hello.", "PASTED"}}));

    hud.hide();
    EXPECT_TRUE(hud.window()->isVisible());  // folding away
    ASSERT_TRUE(test::pumpUntil([this] { return !hud.window()->isVisible(); }));
    EXPECT_FALSE(hud.isOnScreen());
    EXPECT_FALSE(hud.isBusy());  // no animation, timer or frame listener left once hidden

    // After the fold has ended, messages and results are ignored. The phase stays the last Result
    // shown and no timer starts.
    hud.showMessage("Too short");
    hud.showResult("late", "COPIED");
    EXPECT_FALSE(hud.window()->isVisible());
    EXPECT_EQ(hud.dismissalRemainingMs(), -1);
    EXPECT_FALSE(hud.isBusy());
    EXPECT_EQ(hud.phase(), (Phase{DictationHUDState::Result{"Hello.", "PASTED"}}));
}

// A showRecording 60 ms into the fold reverses it. After 400 ms, past the end of both animations,
// the panel sits on its compact frame, not hidden.
TEST_F(DictationHUDTest, AShowDuringTheFoldKeepsThePanelUp) {
    showSettled();
    hud.hide();
    test::settle(std::chrono::milliseconds(60));  // part way through the fold
    hud.showRecording();
    test::settle(std::chrono::milliseconds(400));  // past the end of both animations
    EXPECT_TRUE(hud.window()->isVisible());
    EXPECT_TRUE(hud.isOnScreen());
    EXPECT_EQ(hud.window()->geometry(), DictationHUDController::targetGeometry(DictationHUDLayout::compact));

    hud.hide();
    test::settle(std::chrono::milliseconds(60));
    hud.showMessage("Copied");  // the panel is still up while it folds, so this counts too
    test::settle(std::chrono::milliseconds(400));
    EXPECT_TRUE(hud.window()->isVisible());
    EXPECT_EQ(hud.phase(), Phase{DictationHUDState::Message{"Copied"}});
}

// A message waits 2800 ms. The 300 ms pause shows that a later result starts its own 4800 ms
// instead of inheriting the roughly 2500 ms left. Processing and recording clear any pending
// dismissal.
TEST_F(DictationHUDTest, DismissalDelaysReplaceEachOther) {
    showSettled();
    hud.showMessage("Too short");
    EXPECT_NEAR(hud.dismissalRemainingMs(), 2800, 50);
    test::settle(std::chrono::milliseconds(300));
    hud.showResult("Hello.", "PASTED");  // stays its own 4.8 s
    EXPECT_NEAR(hud.dismissalRemainingMs(), 4800, 50);
    hud.showProcessing();
    EXPECT_EQ(hud.dismissalRemainingMs(), -1);
    hud.showMessage("Again");
    hud.showRecording();
    EXPECT_EQ(hud.dismissalRemainingMs(), -1);
}

// A message stays up past 2500 ms, before its 2800 ms delay runs out, and is gone within the next
// 1500 ms, which covers the rest of the delay and the fold.
TEST_F(DictationHUDTest, AMessageDismissesItselfAndLeavesNothingRunning) {
    showSettled();
    hud.showMessage("Nothing heard");
    EXPECT_TRUE(
        test::pumpUntil([this] { return hud.window()->isVisible(); }, std::chrono::milliseconds(100)));
    test::settle(std::chrono::milliseconds(2500));
    EXPECT_TRUE(hud.window()->isVisible());
    ASSERT_TRUE(
        test::pumpUntil([this] { return !hud.window()->isVisible(); }, std::chrono::milliseconds(1500)));
    EXPECT_FALSE(hud.isBusy());
}

TEST_F(DictationHUDTest, FramesAreFollowedOnlyWhileRecordingOnScreen) {
    auto* view = [&] {
        hud.showRecording();
        // The controller's window is the view itself, so the cast reaches the view's own isBusy.
        return static_cast<DictationHUDView*>(hud.window());
    }();
    ASSERT_TRUE(test::pumpUntil([this] { return !motionRunning(); }));
    EXPECT_TRUE(view->isBusy());  // listening to the visual state
    visuals.update(0.5f, speechFrame(0), false);
    hud.showProcessing();
    test::settle(std::chrono::milliseconds(300));
    EXPECT_TRUE(view->isBusy());  // the spinner turns while processing
    hud.hide();
    ASSERT_TRUE(test::pumpUntil([this] { return !hud.isOnScreen(); }));
    // Frames pushed after the panel has folded must not wake the view; both view and controller
    // must stay idle.
    for (int i = 0; i < 5; ++i) {
        visuals.update(0.5f, speechFrame(i), false);
    }
    test::settle(std::chrono::milliseconds(50));
    EXPECT_FALSE(view->isBusy());
    EXPECT_FALSE(hud.isBusy());
}

// The view with one phase, settled at the phase's size, rendered into a transparent image.
QImage renderPhase(VisualState& visuals, const Phase& phase, double dpr, QSize size = {},
                   double opacity = 1) {
    DictationHUDView view(visuals);
    const QSize settled =
        DictationHUDState::layoutFor(phase) == DictationHUDLayout::compact ? QSize(168, 36) : QSize(360, 78);
    view.setPhase(phase, QSizeF(settled));
    view.resize(size.isValid() ? size : settled);
    view.setBodyOpacity(opacity);
    QImage image(view.size() * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    view.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// The image is 168 × 36. Both top corners are opaque, both bottom corner pixels fall outside the
// radius-17 curve, and the bottom-centre pixel at (84, 34) lies inside the body.
TEST(DictationHUDViewTest, TheBodyHasSquareTopAndRoundedBottomCorners) {
    VisualState visuals;
    const QImage image = renderPhase(visuals, DictationHUDState::Message{"Copied"}, 1);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 255);  // square top corners meet the top edge
    EXPECT_EQ(qAlpha(image.pixel(167, 0)), 255);
    EXPECT_EQ(qAlpha(image.pixel(0, 35)), 0);  // radius-17 bottom corners are cut away
    EXPECT_EQ(qAlpha(image.pixel(167, 35)), 0);
    EXPECT_EQ(qAlpha(image.pixel(84, 34)), 255);
}

// A pixel counts as accent when its red channel exceeds its blue. Mid-height of 36 is y = 18; rows
// 10 and 27 lie about 8 to 9 px away from it.
TEST(DictationHUDViewTest, SilenceDrawsAFlatLineOnTheCentreLine) {
    VisualState visuals;
    const QImage image = renderPhase(visuals, DictationHUDState::Recording{}, 1);
    // The accent line is brightest at mid-height and no accent reaches far above or below it.
    auto redness = [&](int x, int y) { return qRed(image.pixel(x, y)) - qBlue(image.pixel(x, y)); };
    for (const int x : {20, 84, 150}) {
        EXPECT_GT(redness(x, 18), 150) << x;
        EXPECT_LT(redness(x, 10), 5) << x;
        EXPECT_LT(redness(x, 27), 5) << x;
    }

    // A loud frame swings the line away from the centre without leaving the padded canvas.
    visuals.update(1.0f, speechFrame(0.3), false);
    const QImage loud = renderPhase(visuals, DictationHUDState::Recording{}, 1);
    // The sentinels start inverted (top 36, bottom −1). If no pixel passes the threshold, both the
    // top < 12 and bottom > 24 checks fail.
    int top = 36, bottom = -1;
    for (int y = 0; y < 36; ++y) {
        for (int x = 6; x < 162; ++x) {
            if (qRed(loud.pixel(x, y)) - qBlue(loud.pixel(x, y)) > 120) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    EXPECT_LT(top, 12);
    EXPECT_GT(bottom, 24);
    EXPECT_GE(top, 2);
    EXPECT_LE(bottom, 33);
}

#ifdef DUZURUZ_SHOT_TOOLS
// Writes a PNG of every phase at device pixel ratios 1 and 2 into the shots folder.
TEST(DictationHUDViewTest, Screenshots) {
    const QString dir = test::shotsDirectory(QStringLiteral("hud"));
    VisualState visuals;
    visuals.update(0.6f, speechFrame(0.4), false);
    struct Shot {
        const char* name;
        Phase phase;
        QSize size;
        double opacity;
    };
    // The last two shots use in-between sizes and opacities to capture a grow-in and a fold part
    // way through.
    const Shot shots[] = {
        {"recording", DictationHUDState::Recording{}, {}, 1},
        {"processing", DictationHUDState::Processing{}, {}, 1},
        {"message", DictationHUDState::Message{"No speech detected"}, {}, 1},
        {"message-long",
         DictationHUDState::Message{"The microphone is not available right now, try again"},
         {},
         1},
        {"result",
         DictationHUDState::Result{"Let's meet on Thursday at ten to go through the quarterly numbers "
                                   "and the hiring plan, then we can decide about the offsite together.",
                                   "PASTED INTO FIREFOX"},
         {},
         1},
        {"result-short", DictationHUDState::Result{"Sounds good.", "COPIED"}, {}, 1},
        {"recording-growing", DictationHUDState::Recording{}, {158, 14}, 0.9},
        {"result-folding", DictationHUDState::Result{"Sounds good, see you then.", "PASTED"}, {320, 30}, 0.5},
    };
    for (const Shot& shot : shots) {
        for (const double dpr : {1.0, 2.0}) {
            // On a mid-grey backdrop so the black body and its corners show.
            const QImage hud = renderPhase(visuals, shot.phase, dpr, shot.size, shot.opacity);
            // Pads the panel by 24 × 12 logical pixels, scaled by dpr for the physical size.
            // Drawing at x = 12 leaves 12 px of backdrop on each side and 12 below.
            QImage canvas(hud.size() + QSize(24, 12) * dpr, QImage::Format_ARGB32_Premultiplied);
            canvas.setDevicePixelRatio(dpr);
            canvas.fill(QColor(0x5a, 0x62, 0x6e));
            QPainter painter(&canvas);
            painter.drawImage(QPoint(12, 0), hud);
            painter.end();
            const QString file =
                QStringLiteral("%1/%2@%3x.png").arg(dir, shot.name).arg(static_cast<int>(dpr));
            ASSERT_TRUE(canvas.save(file)) << file.toStdString();
        }
    }
}
#endif

#ifdef DUZURUZ_SHOT_TOOLS
// Paint time of the recording view per frame, fed a new frame each time.
TEST(DictationHUDViewTest, RecordingPaintTime) {
    VisualState visuals;
    for (const double dpr : {1.0, 2.0}) {
        DictationHUDView view(visuals);
        view.setPhase(DictationHUDState::Recording{}, QSizeF(168, 36));
        view.resize(168, 36);
        QImage image(view.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        // Only the render call is timed; the frame update and the fill happen before the clock
        // starts.
        constexpr int frames = 500;
        QElapsedTimer clock;
        qint64 total = 0;
        for (int i = 0; i < frames; ++i) {
            visuals.update(0.5f, speechFrame(0.05 * i), false);
            image.fill(Qt::transparent);
            clock.start();
            view.render(&image, {}, {}, QWidget::DrawChildren);
            total += clock.nsecsElapsed();
        }
        std::printf("recording paint at DPR %.0f: %.1f us per frame (%d frames)\n", dpr,
                    static_cast<double>(total) / frames / 1000.0, frames);
        // The same timing repeated for a Message with no frames pushed, as a baseline for the
        // recording view.
        view.setPhase(DictationHUDState::Message{"Copied"}, QSizeF(168, 36));
        total = 0;
        for (int i = 0; i < frames; ++i) {
            image.fill(Qt::transparent);
            clock.start();
            view.render(&image, {}, {}, QWidget::DrawChildren);
            total += clock.nsecsElapsed();
        }
        std::printf("message paint at DPR %.0f: %.1f us per frame\n", dpr,
                    static_cast<double>(total) / frames / 1000.0);
    }
}
#endif

}  // namespace
}  // namespace duzuruz::ui
