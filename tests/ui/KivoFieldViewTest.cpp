/*
 * Tests KivoFieldView on a platform without OpenGL, where it must never create its canvas and must
 * report why. The fixture sends every log line into `lines`, so a test can count the lines that
 * start with the renderer-failure prefix. One test checks the accessible name and focus policy.
 * Another shows the view, feeds it sound frames, and checks that it stays empty and idle and logs
 * one failure line per view. A third checks that `isOnScreen` follows the window being shown,
 * minimized, restored and hidden, and the view itself being hidden.
 */
#include "ui/KivoFieldView.hpp"

#include "app/SessionState.hpp"
#include "app/VisualState.hpp"
#include "core/Log.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>

#include "EventLoop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace duzuruz::ui {
namespace {

// Prefix of the line a view logs when it cannot make its renderer; `failureLines` counts lines
// that start with it.
constexpr std::string_view failureLine = "Vadavuv Kivo could not create its field renderer: ";

// A frame with some sound in it: a tone and a spectrum bump.
WaveformFrame soundFrame(double phase) {
    // Fills the frame's arrays by index, so their sizes come from WaveformFrame.
    WaveformFrame frame;
    for (size_t i = 0; i < frame.full.size(); ++i) {
        // The sine has amplitude 0.4 and advances 0.1 rad per sample; `phase` shifts it, so each k
        // in a loop gives a different frame.
        frame.full[i] = static_cast<float>(0.4 * std::sin(0.1 * static_cast<double>(i) + phase));
    }
    for (size_t i = 0; i < frame.spectrum.size(); ++i) {
        // Gaussian bump centred on bin 60 with width 12: bin 60 gives 1, bins 48 and 72 give e^-1
        // ≈ 0.37, and bins far away give nearly 0.
        frame.spectrum[i] = static_cast<float>(std::exp(-std::pow((static_cast<double>(i) - 60) / 12, 2)));
    }
    return frame;
}

class KivoFieldViewTest : public ::testing::Test {
  protected:
    KivoFieldViewTest() {
        // The sink is installed before any view exists, so lines logged while a view is being
        // constructed are counted too.
        log::setSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    // An empty sink replaces the lambda, so logging after the fixture is gone never reaches the
    // captured `this`.
    ~KivoFieldViewTest() override { log::setSink({}); }

    long failureLines() const {
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.starts_with(failureLine); });
    }

    // `visuals` and `session` are passed to every view a test builds, and they outlive those local
    // views.
    VisualState visuals;
    SessionState session;
    std::vector<std::string> lines;
};

TEST_F(KivoFieldViewTest, NamesItselfForAssistiveTechnology) {
    const KivoFieldView view(visuals, session);
    EXPECT_EQ(view.accessibleName(), QStringLiteral("Kivo Field audio visualization"));
    EXPECT_EQ(view.focusPolicy(), Qt::NoFocus);
}

// Qt cannot show an OpenGL widget on the offscreen platform (it would crash): the view must not make one.
TEST_F(KivoFieldViewTest, WithoutOpenGLItStaysEmptyAndSaysWhyOnce) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Field")));
    auto* view = new KivoFieldView(visuals, session);
    layout->addWidget(view);
    window.resize(520, 260);
    window.show();
    // Ten updates about 16 ms apart, so a view that did animate would have had data and time to
    // draw.
    for (int k = 0; k < 10; ++k) {
        visuals.update(0.5f, soundFrame(k), false);
        test::settle(std::chrono::milliseconds(16));
    }
    // Wait until the window really shows the view, so the checks below see it after it was put on
    // screen.
    ASSERT_TRUE(test::pumpUntil([&] { return view->isOnScreen(); }));

    // Exactly one failure line, even after showing and ten updates.
    ASSERT_EQ(failureLines(), 1);
    EXPECT_NE(lines.front().find("offscreen"), std::string::npos) << lines.front();
    EXPECT_TRUE(view->hasFailed());
    EXPECT_EQ(view->canvas(), nullptr);
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(view->framesDrawn(), 0u);
    // The window still paints even though the view inside it stays empty.
    EXPECT_FALSE(window.grab().isNull());

    // A hide/show cycle neither logs the failure again nor starts the animation.
    view->hide();
    view->show();
    test::settle(std::chrono::milliseconds(50));
    EXPECT_EQ(failureLines(), 1);
    EXPECT_FALSE(view->isAnimating());

    // Each field says it for itself.
    const KivoFieldView second(visuals, session);
    // A second view that is never shown adds its own line, so each instance reports the failure on
    // its own.
    EXPECT_EQ(failureLines(), 2);
}

TEST_F(KivoFieldViewTest, IsOnScreenOnlyWhileItsWindowShowsIt) {
    QWidget window;
    window.resize(520, 240);
    // Passing the window as parent makes the window own the view and delete it.
    auto* view = new KivoFieldView(visuals, session, &window);
    view->setGeometry(10, 10, 500, 220);
    // A view whose window has never been shown is not on screen.
    EXPECT_FALSE(view->isOnScreen());

    window.show();
    EXPECT_TRUE(test::pumpUntil([&] { return view->isOnScreen(); }));
    // Minimizing arrives through window events, so the check has to pump until the state changes.
    window.showMinimized();
    EXPECT_TRUE(test::pumpUntil([&] { return !view->isOnScreen(); }));
    window.showNormal();
    EXPECT_TRUE(test::pumpUntil([&] { return view->isOnScreen(); }));
    // Hiding or showing the view itself changes `isOnScreen` at once, with no pumping.
    view->hide();  // another page took its place
    EXPECT_FALSE(view->isOnScreen());
    view->show();
    EXPECT_TRUE(view->isOnScreen());
    window.hide();
    EXPECT_FALSE(view->isOnScreen());

    // Without OpenGL here, none of it ever started a frame.
    EXPECT_FALSE(view->isAnimating());
    // `framesDrawn` stays 0 through every show, minimize and restore above.
    EXPECT_EQ(view->framesDrawn(), 0u);
}

}  // namespace
}  // namespace duzuruz::ui
