/*
 * Tests LiveCaptionView against a real LiveTranscriptModel, with the view's clock set to the
 * fixture's `now` so time moves only through `advance`. `model.update(final, provisional)` changes
 * the caption. `view.frame()` then reports, for each word, its id, rect and opacity, plus each
 * letter's opacity, drop and reveal start time. The tests pin down the layout rules: a 5 px gap
 * between words, 7 px between lines, and the newest line kept in view when height runs short. They
 * also check the per-letter reveal (12 ms stagger from opacity 0.3 and drop 2), the cross-fade
 * from provisional to final words, sliding, the animation timer, and the accessible text.
 */
#include "ui/LiveCaptionView.hpp"

#include "app/LiveTranscriptModel.hpp"
#include "ui/Style.hpp"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QImage>
#include <QVBoxLayout>

#include "EventLoop.hpp"

#include "ShotTools.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace duzuruz::ui {
namespace {

using TokenFrame = LiveCaptionView::TokenFrame;

// A caption on screen whose clock the test turns by hand.
class LiveCaptionViewTest : public ::testing::Test {
  protected:
    // The clock is set before any update, so every reveal start the tests read is measured in the
    // same hand-driven time as `now`.
    LiveCaptionViewTest() {
        view.setClock([this] { return now; });
        view.resize(560, 80);
    }

    void showView() {
        view.show();
        ASSERT_TRUE(test::pumpUntil([this] { return view.isVisible(); }));
    }

    // The frame's word with this id (the arriving one, unless `leaving`).
    std::optional<TokenFrame> token(const std::string& id, bool leaving = false) const {
        for (const TokenFrame& frame : view.frame()) {
            if (frame.id == id && frame.leaving == leaving) {
                return frame;
            }
        }
        return std::nullopt;
    }

    // Returns the new time, so `advance(0)` simply reads the current time.
    double advance(double seconds) { return now += seconds; }

    // Tests only compare times against values read from `now`, never against zero.
    double now = 100;
    LiveTranscriptModel model;
    // Declared after `model` because members are built in declaration order and the view is built
    // from the model.
    LiveCaptionView view{model};
};

// Both helpers measure with the view's own font, so expected positions match what the view lays
// out.
double lineHeight(const LiveCaptionView& view) {
    return QFontMetricsF(view.font()).height();
}

double wordWidth(const LiveCaptionView& view, const QString& word) {
    return QFontMetricsF(view.font()).horizontalAdvance(word);
}

TEST_F(LiveCaptionViewTest, WordsFlowAtTheWidgetsWidthAndTheHeightFollows) {
    showView();
    model.update("alpha beta", "gamma");
    // Width of a first line holding "alpha" and "beta" with the 5 px word gap between them.
    const double wide = wordWidth(view, "alpha") + 5 + wordWidth(view, "beta");
    const double line = lineHeight(view);

    // At width 2000 all three words fit on one line, so the requested height is one line height
    // rounded up.
    EXPECT_EQ(view.heightForWidth(2000), static_cast<int>(std::ceil(line)));
    // Just room for two words: the third starts a new line below, one vertical spacing further down.
    const int width = static_cast<int>(std::ceil(wide)) + 1;
    EXPECT_EQ(view.heightForWidth(width), static_cast<int>(std::ceil(2 * line + 7)));
    view.resize(width, view.heightForWidth(width));
    // One second is past every animation, so the rects below are final positions.
    advance(1);

    const auto frame = view.frame();
    ASSERT_EQ(frame.size(), 3u);
    EXPECT_EQ(frame[0].rect.topLeft(), QPointF(0, 0));
    EXPECT_DOUBLE_EQ(frame[1].rect.left(), wordWidth(view, "alpha") + 5);
    EXPECT_DOUBLE_EQ(frame[1].rect.top(), 0);
    // Ids count separately within the final and provisional parts: "gamma" is the first
    // provisional word, so it is provisional-0.
    EXPECT_EQ(frame[2].id, "provisional-0");
    EXPECT_DOUBLE_EQ(frame[2].rect.left(), 0);
    EXPECT_DOUBLE_EQ(frame[2].rect.top(), line + 7);
    EXPECT_DOUBLE_EQ(frame[2].rect.height(), line);
    for (const TokenFrame& word : frame) {
        EXPECT_LE(word.rect.right(), width);
    }
}

TEST_F(LiveCaptionViewTest, GivenTooLittleHeightTheNewestLineStaysInView) {
    showView();
    model.update("alpha beta", "gamma");
    const int width = static_cast<int>(std::ceil(wordWidth(view, "alpha") + 5 + wordWidth(view, "beta"))) + 1;
    const double line = lineHeight(view);
    // Only one line's height, while the text needs two.
    view.resize(width, static_cast<int>(std::ceil(line)));
    advance(1);
    ASSERT_GT(view.heightForWidth(width), view.height());  // it still asks for all of its lines

    for (const TokenFrame& word : view.frame()) {
        const bool newest = word.state == TranscriptToken::State::provisional;
        // The whole block shifts up by one line plus spacing, so the older line sits above the top
        // edge and the newest line starts at 0.
        EXPECT_DOUBLE_EQ(word.rect.top(), newest ? 0 : -(line + 7)) << word.id;
    }
    // Room for both lines again: back in place.
    view.resize(width, view.heightForWidth(width));
    EXPECT_DOUBLE_EQ(token("finalized-0")->rect.top(), 0);
}

TEST_F(LiveCaptionViewTest, ALayoutGivesTheCaptionTheLinesItNeeds) {
    QWidget card;
    auto* column = new QVBoxLayout(&card);
    column->setContentsMargins(16, 16, 16, 16);
    auto* caption = new LiveCaptionView(model, &card);
    column->addWidget(caption);
    column->addStretch(1);
    card.setFixedWidth(260);
    card.resize(260, 300);
    card.show();
    ASSERT_TRUE(test::pumpUntil([&] { return caption->isVisible(); }));

    const int oneLine = static_cast<int>(std::ceil(lineHeight(*caption)));
    model.update("one", "");
    ASSERT_TRUE(test::pumpUntil([&] { return caption->height() == oneLine; })) << caption->height();
    model.update("one two three four five six seven eight nine ten", "eleven twelve");
    ASSERT_TRUE(test::pumpUntil([&] { return caption->height() > 2 * oneLine; })) << caption->height();
    EXPECT_EQ(caption->height(), caption->heightForWidth(caption->width()));
    for (const TokenFrame& word : caption->frame()) {
        EXPECT_LE(word.rect.bottom(), caption->height());
        EXPECT_LE(word.rect.right(), caption->width());
    }

    // A long idle hint wraps instead of being cut off.
    caption->setPlaceholderText(
        QStringLiteral("Hold Right Alt to transcribe, then release it to see the words."));
    model.update("", "");
    ASSERT_TRUE(test::pumpUntil([&] { return caption->height() > oneLine; })) << caption->height();
}

TEST_F(LiveCaptionViewTest, OnlyTheLettersThatChangedRevealAndKeptOnesStayStill) {
    showView();
    model.update("", "I want");
    advance(1);
    // After a second the earlier reveal is complete, so the revision below starts from settled
    // letters.
    EXPECT_EQ(token("provisional-1")->characters[3].opacity, 1);

    const double changedAt = advance(0);
    model.update("", "I wanted");
    auto word = token("provisional-1");
    ASSERT_TRUE(word);
    EXPECT_EQ(word->text, QStringLiteral("wanted"));
    // "want" to "wanted" keeps the first four letters, and the word keeps its id provisional-1.
    EXPECT_EQ(word->preservedPrefixCount, 4);
    EXPECT_EQ(word->opacity, 1);  // the same word: no fade in
    ASSERT_EQ(word->characters.size(), 6u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(word->characters[i].opacity, 1) << i;
        EXPECT_EQ(word->characters[i].drop, 0) << i;
    }
    // Word offset 2 within the provisional text: 12 ms per character after the kept prefix.
    const double delays[] = {0.024, 0.036};
    for (int i = 4; i < 6; ++i) {
        // A new letter starts at opacity 0.3 and drop 2 and eases to 1 and 0.
        EXPECT_DOUBLE_EQ(word->characters[i].opacity, 0.3) << i;
        EXPECT_DOUBLE_EQ(word->characters[i].drop, 2) << i;
        EXPECT_NEAR(word->characters[i].start - changedAt, delays[i - 4], 1e-9) << i;
    }
    // The unchanged word "I" is left fully shown.
    EXPECT_EQ(token("provisional-0")->characters[0].opacity, 1);

    // Halfway through the fourth letter's ease: it has risen, the fifth lags behind it, nothing overshoots.
    advance(0.024 + 0.07);
    word = token("provisional-1");
    EXPECT_GT(word->characters[4].opacity, 0.3);
    EXPECT_LT(word->characters[4].opacity, 1);
    EXPECT_LT(word->characters[5].opacity, word->characters[4].opacity);
    EXPECT_GT(word->characters[5].drop, word->characters[4].drop);
    advance(1);
    const auto settled = token("provisional-1");
    for (const auto& character : settled->characters) {
        EXPECT_EQ(character.opacity, 1);
        EXPECT_EQ(character.drop, 0);
    }
}

TEST_F(LiveCaptionViewTest, AWordAtAnotherIdOrWithANewFirstLetterRevealsWhole) {
    showView();
    model.update("", "the cat");
    advance(1);

    const double changedAt = advance(0);
    // The first letter changed, so nothing is kept: every letter reveals, delayed from offset 4
    // ("the ").
    model.update("", "the bat");
    auto bat = token("provisional-1");
    EXPECT_EQ(bat->preservedPrefixCount, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(bat->characters[i].opacity, 0.3) << i;
        EXPECT_NEAR(bat->characters[i].start - changedAt, (4 + i) * 0.012, 1e-9) << i;
    }
    advance(1);

    // "the" becomes final: the provisional word "bat" now sits at id provisional-0, which held "the".
    model.update("the", "bat");
    const auto moved = token("provisional-0");
    EXPECT_EQ(moved->text, QStringLiteral("bat"));
    EXPECT_EQ(moved->preservedPrefixCount, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(moved->characters[i].opacity, 0.3) << i;
        EXPECT_NEAR(moved->characters[i].start - now, i * 0.012, 1e-9) << i;
    }
    // The settled word fades in where its provisional self fades out.
    const auto arrived = token("finalized-0");
    // The old provisional-1 frame stays as a leaving copy at opacity 1, while finalized-0 starts
    // at 0. Both fade over roughly a quarter second, and after that the leaving copy is removed.
    const auto gone = token("provisional-1", true);
    ASSERT_TRUE(arrived && gone);
    EXPECT_EQ(arrived->opacity, 0);
    EXPECT_EQ(gone->opacity, 1);
    EXPECT_EQ(gone->text, QStringLiteral("bat"));
    advance(0.06);
    EXPECT_GT(token("finalized-0")->opacity, 0);
    EXPECT_LT(token("provisional-1", true)->opacity, 1);
    advance(0.2);
    EXPECT_EQ(token("finalized-0")->opacity, 1);
    EXPECT_FALSE(token("provisional-1", true));
}

TEST_F(LiveCaptionViewTest, ARevisionDuringARevealLetsTheKeptLettersFinishUndisturbed) {
    showView();
    // The first reveal starts at `firstAt`, and the revision lands 10 ms into it.
    const double firstAt = now;
    model.update("", "wa");
    const auto before = token("provisional-0")->characters;
    advance(0.01);
    model.update("", "want");
    const auto after = token("provisional-0")->characters;
    ASSERT_EQ(after.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        // Letters that were kept keep their original start times; only the added letters get new
        // ones.
        EXPECT_EQ(after[i].start, before[i].start) << i;  // no restart, so no flicker
        EXPECT_NEAR(after[i].start - firstAt, i * 0.012, 1e-9) << i;
    }
    // The added letters are timed from the revision, counted from the end of the kept prefix:
    // index 2 gets 0 and index 3 gets 12 ms.
    EXPECT_NEAR(after[2].start - now, 0, 1e-9);
    EXPECT_NEAR(after[3].start - now, 0.012, 1e-9);
}

TEST_F(LiveCaptionViewTest, FollowingWordsSlideToTheirNewPlaceWithoutOvershoot) {
    showView();
    model.update("a b", "");
    advance(1);
    // "b" is finalized-1, the second final word.
    const double oldX = token("finalized-1")->rect.left();

    // The first word grows, so the target x of "b" becomes the width of "alphabet" plus the 5 px
    // gap.
    model.update("alphabet b", "");
    const double newX = wordWidth(view, "alphabet") + 5;
    // Right after the update "b" has not moved yet; it then slides toward the target without going
    // back or past it, and arrives within 0.2 s.
    EXPECT_DOUBLE_EQ(token("finalized-1")->rect.left(), oldX);
    double last = oldX;
    for (int step = 1; step <= 20; ++step) {
        advance(0.01);
        const double x = token("finalized-1")->rect.left();
        EXPECT_GE(x, last) << step;
        EXPECT_LE(x, newX) << step;
        last = x;
    }
    EXPECT_DOUBLE_EQ(last, newX);
}

TEST_F(LiveCaptionViewTest, TheTimerRunsOnlyWhileSomethingMovesOnScreen) {
    // Hidden: changes land at once and nothing ticks.
    model.update("hello", "wor");
    // While hidden, an update lands in its end state straight away: letters and words at full
    // opacity, no timer.
    EXPECT_FALSE(view.isAnimating());
    EXPECT_EQ(token("provisional-0")->characters[0].opacity, 1);
    EXPECT_EQ(token("finalized-0")->opacity, 1);

    showView();
    // Showing the view alone starts nothing; only an update that reveals letters starts the timer.
    EXPECT_FALSE(view.isAnimating());
    model.update("hello", "world");
    EXPECT_TRUE(view.isAnimating());
    advance(1);
    // Once time has passed the end of every reveal, the timer stops by itself on a later tick.
    EXPECT_TRUE(test::pumpUntil([this] { return !view.isAnimating(); }));

    // Hidden in the middle of a reveal: the timer stops and does not come back once it is over.
    model.update("hello world", "again");
    EXPECT_TRUE(view.isAnimating());
    // Hiding stops the timer in the middle of a reveal.
    view.hide();
    EXPECT_FALSE(view.isAnimating());
    advance(1);
    view.show();
    // By the time it is shown again the reveal has run out, so the timer stays off and the letters
    // are fully shown.
    EXPECT_FALSE(view.isAnimating());
    EXPECT_EQ(token("provisional-0")->characters[4].opacity, 1);
}

TEST_F(LiveCaptionViewTest, AccessibleTextFollowsTheModel) {
    // The name is fixed. The description joins the final and provisional text with a space, has no
    // trailing space when the provisional part is empty, and is empty when both parts are.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Live transcript"));
    EXPECT_TRUE(accessible->text(QAccessible::Description).isEmpty());
    model.update("Hello", "wor");
    EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("Hello wor"));
    model.update("Hello world.", "");
    EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("Hello world."));
    model.update("", "");
    EXPECT_TRUE(accessible->text(QAccessible::Description).isEmpty());
}

#ifdef DUZURUZ_SHOT_TOOLS
// Grabs the caption in a studio-like card into the shots folder, to look at.
TEST_F(LiveCaptionViewTest, Shots) {
    // Built only with DUZURUZ_SHOT_TOOLS. It writes PNGs into a caption shots folder and puts the
    // application style sheet back at the end.
    const std::filesystem::path dir = test::shotsDirectory(QStringLiteral("caption")).toStdString();
    std::filesystem::create_directories(dir);
    const QString previousSheet = qApp->styleSheet();
    qApp->setStyleSheet(style::styleSheet());

    QWidget card;
    card.setAutoFillBackground(true);
    QPalette palette = card.palette();
    palette.setColor(QPalette::Window, style::surface);
    card.setPalette(palette);
    auto* column = new QVBoxLayout(&card);
    column->setContentsMargins(style::gap4, style::gap4, style::gap4, style::gap4);
    auto* caption = new LiveCaptionView(model, &card);
    // This caption is not the fixture's view, so it needs the clock as well.
    caption->setClock([this] { return now; });
    caption->setPlaceholderText(QStringLiteral("Hold Right Alt to transcribe."));
    column->addWidget(caption);
    card.setFixedWidth(560);
    card.show();

    // The card shrinks to its content and events settle before each grab, so every image shows the
    // caption's current height.
    auto shoot = [&](const char* name) {
        card.adjustSize();
        test::settle(std::chrono::milliseconds(50));
        QImage image = card.grab().toImage();
        image.setDevicePixelRatio(1);
        ASSERT_TRUE(image.save(QString::fromStdString((dir / name).string())));
    };
    shoot("empty.png");
    model.update("I want the quarterly report on my desk by Tuesday morning, and please copy",
                 "the finance team on every draft");
    advance(1);
    shoot("wrapping.png");
    model.update("I want the quarterly report on my desk by Tuesday morning, and please copy",
                 "the finance team on every drafted version");
    // 50 ms after "draft" grows to "drafted version", so the added letters are caught in the
    // middle of their reveal.
    advance(0.05);
    shoot("mid-reveal.png");
    advance(1);
    shoot("settled.png");
    // Less room than text: the newest lines stay in view.
    caption->setMaximumHeight(static_cast<int>(std::ceil(2 * lineHeight(*caption) + 7)));
    model.update(
        "I want the quarterly report on my desk by Tuesday morning, and please copy the finance team "
        "on every drafted version so that nobody",
        "is surprised by the numbers");
    advance(1);
    shoot("overflow.png");
    qApp->setStyleSheet(previousSheet);
}
#endif

}  // namespace
}  // namespace duzuruz::ui
