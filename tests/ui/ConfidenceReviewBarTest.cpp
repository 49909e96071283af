/*
 * Tests ConfidenceReviewBar through its child widgets, found by object name, and through the
 * replaceRequested and keepRequested signals, which the fixture records. The cases cover what each
 * issue shows, tab order after the alternatives changed, and which issue an answer carries when
 * answering itself changes the issue. They also cover trimming and blank rejection of typed
 * corrections, keeping typed text across a refresh of the same issue, and the position label. With
 * DUZURUZ_SHOT_TOOLS defined, one more test saves screenshots into the shots directory.
 */
#include "ui/ConfidenceReviewBar.hpp"

#include "ui/Style.hpp"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "EventLoop.hpp"

#include "ShotTools.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace duzuruz::ui {
namespace {

// A critical issue with two alternatives; tests compare issues by value, so each call yields an
// equal issue.
ConfidenceIssue tuesday() {
    return {.id = "0-tuesday",
            .heard = "Tuesday",
            .alternatives = {"Thursday", "Tuesday's"},
            .confidence = 0.64,
            .isCritical = true};
}

// A non-critical issue without alternatives, so its alternatives row is empty.
ConfidenceIssue there() {
    return {.id = "1-there", .heard = "there", .alternatives = {}, .confidence = 0.38, .isCritical = false};
}

struct Replacement {
    ConfidenceIssue issue;
    QString text;
};

// A bar with its requests recorded.
class ConfidenceReviewBarTest : public ::testing::Test {
  protected:
    ConfidenceReviewBarTest() {
        // Width fixed at 560, the same width the Shots test lays out.
        bar.resize(560, bar.sizeHint().height());
        QObject::connect(&bar, &ConfidenceReviewBar::replaceRequested,
                         [this](const auto& issue, const auto& text) {
                             replaced.push_back({issue, text});
                         });
        QObject::connect(&bar, &ConfidenceReviewBar::keepRequested,
                         [this](const auto& issue) { kept.push_back(issue); });
    }

    // These accessors dereference findChild's result, so each name must exist on the bar.
    QLabel& label(const char* name) { return *bar.findChild<QLabel*>(QString::fromLatin1(name)); }
    QLineEdit& field() { return *bar.findChild<QLineEdit*>(QStringLiteral("reviewCorrection")); }
    QPushButton& button(const char* name) { return *bar.findChild<QPushButton*>(QString::fromLatin1(name)); }
    // "Thursday | Tuesday's"
    std::string alternatives() {
        QStringList texts;
        // Only buttons that are not hidden count, so texts left on hidden buttons do not appear.
        for (QPushButton* b : bar.findChildren<QPushButton*>(QStringLiteral("reviewAlternative"))) {
            if (!b->isHidden()) {
                texts << b->text();
            }
        }
        return texts.join(QStringLiteral(" | ")).toStdString();
    }
    // Null when no visible alternative has that text; callers click through the result directly.
    QPushButton* alternative(const QString& text) {
        for (QPushButton* b : bar.findChildren<QPushButton*>(QStringLiteral("reviewAlternative"))) {
            if (!b->isHidden() && b->text() == text) {
                return b;
            }
        }
        return nullptr;
    }
    void pressReturn() {
        // Delivered straight to the field, so neither focus nor an active window is needed.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&field(), &press);
    }

    ConfidenceReviewBar bar;
    std::vector<Replacement> replaced;
    std::vector<ConfidenceIssue> kept;
};

TEST_F(ConfidenceReviewBarTest, ShowsTheIssueItIsGivenAndHidesWithoutOne) {
    struct Case {
        ConfidenceIssue issue;
        QString eyebrow;
        QColor eyebrowInk;
        QString heard;
        QString accessible;
        std::string alternatives;
    };
    // The critical issue shows DETAIL CHECK in amber with its alternatives; the other shows WORD
    // CHECK in secondary ink with none. A confidence of 0.64 reads as 64 percent in the accessible
    // name.
    const Case cases[] = {
        {tuesday(), "DETAIL CHECK", style::amber, QStringLiteral("“Tuesday”"),
         "Recognition confidence 64 percent", "Thursday | Tuesday's"},
        {there(), "WORD CHECK", style::textSecondary, QStringLiteral("“there”"),
         "Recognition confidence 38 percent", ""},
    };
    EXPECT_TRUE(bar.isHidden());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eyebrow.toStdString());
        bar.setIssue(c.issue);
        EXPECT_FALSE(bar.isHidden());
        EXPECT_EQ(label("reviewEyebrow").text(), c.eyebrow);
        EXPECT_EQ(label("reviewEyebrow").palette().color(QPalette::WindowText), c.eyebrowInk);
        EXPECT_EQ(label("reviewHeard").text(), c.heard);
        QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(&label("reviewHeard"));
        EXPECT_EQ(heard->text(QAccessible::Name), c.accessible);
        EXPECT_EQ(alternatives(), c.alternatives);
        EXPECT_EQ(button("reviewKeep").text(), QStringLiteral("Keep the recognized wording"));
        EXPECT_EQ(field().placeholderText(), QStringLiteral("Type a correction"));
        EXPECT_EQ(button("reviewUseCorrection").text(), QStringLiteral("Use this correction"));
    }
    bar.setIssue(std::nullopt);
    EXPECT_TRUE(bar.isHidden());
    EXPECT_FALSE(bar.issue());
}

TEST_F(ConfidenceReviewBarTest, AlternativesAndKeepAskForTheIssueTheyShow) {
    bar.setIssue(tuesday());
    alternative("Tuesday's")->click();
    ASSERT_EQ(replaced.size(), 1u);
    EXPECT_EQ(replaced[0].issue, tuesday());
    EXPECT_EQ(replaced[0].text, QStringLiteral("Tuesday's"));

    button("reviewKeep").click();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0], tuesday());
    // Keep does not also fire replace.
    EXPECT_EQ(replaced.size(), 1u);
}

TEST_F(ConfidenceReviewBarTest, TabGoesAlongTheRowsEvenAfterTheAlternativesChanged) {
    bar.setIssue(tuesday());
    // Three switches change the alternatives twice before the focus chain is walked.
    bar.setIssue(there());
    bar.setIssue(tuesday());
    // Runs pending deleteLater deletions so that removed widgets are gone from the focus chain
    // before it is walked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList reached;
    QWidget* widget = &bar;
    // The focus chain is circular; the walk stops back at the bar or after 32 steps, whichever
    // comes first.
    for (int i = 0; i < 32 && (widget = widget->nextInFocusChain()) != &bar; ++i) {
        // Only widgets reachable by Tab and visible within the bar count; push buttons are named
        // by their text, other widgets by object name.
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisibleTo(&bar)) {
            auto* pushButton = qobject_cast<QPushButton*>(widget);
            reached << (pushButton ? pushButton->text() : widget->objectName());
        }
    }
    EXPECT_EQ(reached.join(QStringLiteral(" | ")).toStdString(),
              "Thursday | Tuesday's | Keep the recognized wording | reviewCorrection | Use this correction");
}

TEST_F(ConfidenceReviewBarTest, AnAnswerThatMovesStraightToTheNextIssueSeesTheOneAskedAbout) {
    // The page answers synchronously: fixing one issue shows the next while the click is still being handled.
    std::vector<ConfidenceIssue> seen;
    // Each handler changes the issue before recording what it received, so the record shows
    // whether the signal carried the issue that was clicked on.
    QObject::connect(&bar, &ConfidenceReviewBar::replaceRequested, [&](const auto& issue, const auto&) {
        bar.setIssue(there());
        seen.push_back(issue);  // after the bar moved on
    });
    QObject::connect(&bar, &ConfidenceReviewBar::keepRequested, [&](const auto& issue) {
        bar.setIssue(tuesday());
        seen.push_back(issue);
    });
    bar.setIssue(tuesday());
    alternative("Thursday")->click();
    QApplication::processEvents();
    // there() has no alternatives, so the row is empty now.
    EXPECT_EQ(alternatives(), "");
    button("reviewKeep").click();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], tuesday());
    // Keep on there() carries there(), even though its handler already switched back to tuesday().
    EXPECT_EQ(seen[1], there());
    EXPECT_EQ(alternatives(), "Thursday | Tuesday's");
}

TEST_F(ConfidenceReviewBarTest, ATypedCorrectionIsTrimmedSentAndCleared) {
    struct Case {
        QString typed;
        QString sent;
        bool byReturn;
    };
    const Case cases[] = {
        {QStringLiteral("  Tuesday \n"), QStringLiteral("Tuesday"), false},
        {QStringLiteral("\tnext  week "), QStringLiteral("next  week"), true},
    };
    bar.setIssue(tuesday());
    // Focus checks need a shown, active window; pumpUntil turns the event loop until Qt reports
    // the bar active.
    bar.show();
    bar.activateWindow();
    ASSERT_TRUE(test::pumpUntil([&] { return QApplication::activeWindow() == &bar; }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        replaced.clear();
        field().setFocus();
        field().setText(c.typed);
        ASSERT_TRUE(field().hasFocus());
        EXPECT_TRUE(button("reviewUseCorrection").isEnabled());
        if (c.byReturn) {
            pressReturn();
        } else {
            button("reviewUseCorrection").click();
        }
        ASSERT_EQ(replaced.size(), 1u);
        EXPECT_EQ(replaced[0].issue, tuesday());
        // Leading and trailing whitespace is removed but inner spaces stay: "\tnext  week "
        // becomes "next  week".
        EXPECT_EQ(replaced[0].text, c.sent);
        EXPECT_TRUE(field().text().isEmpty());
        // After sending, the field loses its focus as well as its text.
        EXPECT_FALSE(field().hasFocus());
        EXPECT_FALSE(button("reviewUseCorrection").isEnabled());
    }
}

TEST_F(ConfidenceReviewBarTest, BlankTextCannotBeUsed) {
    bar.setIssue(there());
    // Empty text, spaces only and mixed whitespace each leave the button disabled; Return and a
    // click are tried anyway.
    for (const QString& typed : {QString(), QStringLiteral("   "), QStringLiteral("\t\n ")}) {
        field().setText(typed);
        EXPECT_FALSE(button("reviewUseCorrection").isEnabled()) << typed.toStdString();
        pressReturn();
        button("reviewUseCorrection").click();
    }
    // Neither Return nor the click emitted either signal.
    EXPECT_TRUE(replaced.empty());
    EXPECT_TRUE(kept.empty());
}

TEST_F(ConfidenceReviewBarTest, TypingSurvivesARefreshOfTheSameIssueButNotAnotherIssue) {
    bar.setIssue(tuesday());
    field().setText(QStringLiteral("Thurs"));
    ConfidenceIssue refreshed = tuesday();
    // The same issue with one alternative fewer: the typed text stays while the row shows the new
    // list.
    refreshed.alternatives = {"Thursday"};
    bar.setIssue(refreshed);
    EXPECT_EQ(field().text(), QStringLiteral("Thurs"));
    EXPECT_EQ(alternatives(), "Thursday");
    // A different issue clears the field.
    bar.setIssue(there());
    EXPECT_TRUE(field().text().isEmpty());
}

TEST_F(ConfidenceReviewBarTest, PositionShowsOnlyAmongSeveralIssues) {
    bar.setIssue(tuesday());
    // The index is zero-based: position 1 of 3 reads "2 of 3".
    bar.setPosition(1, 3);
    EXPECT_FALSE(label("reviewPosition").isHidden());
    EXPECT_EQ(label("reviewPosition").text(), QStringLiteral("2 of 3"));
    // With a single issue the label is hidden.
    bar.setPosition(0, 1);
    EXPECT_TRUE(label("reviewPosition").isHidden());
}

#ifdef DUZURUZ_SHOT_TOOLS
// Grabs the bar as the studio shows it into the shots folder, to look at.
TEST_F(ConfidenceReviewBarTest, Shots) {
    const std::filesystem::path dir = test::shotsDirectory(QStringLiteral("review")).toStdString();
    std::filesystem::create_directories(dir);
    // The application's style sheet is replaced by the studio's for the shots and restored at the
    // end.
    const QString previousSheet = qApp->styleSheet();
    qApp->setStyleSheet(style::styleSheet());

    QWidget page;
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, style::window);
    page.setPalette(palette);
    // The layout and the bar are owned by page and are destroyed with it.
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(style::gap6, style::gap6, style::gap6, style::gap6);
    auto* shown = new ConfidenceReviewBar(&page);
    column->addWidget(shown);
    // The bar's 560 plus the margin on each side.
    page.setFixedWidth(560 + 2 * style::gap6);

    // Shows and resizes the page, then lets the event loop run 50 ms so layout and painting are
    // done before the grab.
    auto shoot = [&](const char* name) {
        page.show();
        page.adjustSize();
        test::settle(std::chrono::milliseconds(50));
        if (QWidget* focused = QApplication::focusWidget()) {
            focused->clearFocus();  // a lone test window focuses its first control; the studio does not
        }
        QImage image = page.grab().toImage();
        image.setDevicePixelRatio(1);
        ASSERT_TRUE(image.save(QString::fromStdString((dir / name).string())));
    };
    shown->setIssue(tuesday());
    shown->setPosition(0, 3);
    shoot("critical.png");
    // Fills the first line edit found in the bar, to shoot it with typed text.
    shown->findChild<QLineEdit*>()->setText(QStringLiteral("Thursday the 12th"));
    shoot("critical-typed.png");
    shown->setIssue(there());
    shown->setPosition(0, 1);
    shoot("word-check.png");
    qApp->setStyleSheet(previousSheet);
}
#endif

}  // namespace
}  // namespace duzuruz::ui
