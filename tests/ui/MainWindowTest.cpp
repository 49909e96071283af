#include "ui/MainWindow.hpp"

#include "app/AppDelegate.hpp"
#include "app/SessionState.hpp"
#include "app/SettingsState.hpp"
#include "core/settings/Autostart.hpp"
#include "core/settings/Settings.hpp"
#include "ui/Card.hpp"
#include "ui/ConfidenceReviewBar.hpp"
#include "ui/HistoryConsolePage.hpp"
#include "ui/LiveCaptionView.hpp"
#include "ui/SettingsPage.hpp"
#include "ui/Sidebar.hpp"
#include "ui/StudioPage.hpp"

#include "../app/DictationStandIns.hpp"
#include "FakeRewriteEngine.hpp"
#include "TestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace duzuruz {
namespace {

using ui::MainWindow;

// Members are built in declaration order, each from the one before it: ports, then app, then
// window. They are destroyed in reverse.
struct Rig {
    test::StandInPorts ports;
    AppDelegate app{ports.dependencies()};
    MainWindow window{app};

    // Sets both permission flags in a single settings update.
    void permissions(bool mic, bool ax) {
        app.settings().update([&](SettingsState::Values& v) {
            v.micAuthorized = mic;
            v.axTrusted = ax;
        });
    }
    // A result on screen with these review items, as a finished dictation leaves it.
    void ready(const std::string& draft, std::vector<ConfidenceIssue> issues) {
        // The UI state is set last, once the draft and review items are already stored.
        app.session().setPromptDraft(draft);
        app.session().setConfidenceIssues(std::move(issues));
        app.session().setUiState(UIState::ready);
    }
    // Returns the first visible descendant button whose text matches exactly, skipping hidden
    // buttons with the same text, or nullptr if there is none.
    QAbstractButton* buttonCalled(QWidget* in, const QString& text) {
        for (auto* button : in->findChildren<QAbstractButton*>()) {
            if (button->text() == text && button->isVisible()) {
                return button;
            }
        }
        return nullptr;
    }
};

ConfidenceIssue issue(std::string id, std::string heard, std::vector<std::string> alternatives = {}) {
    // The last two fields are always 0.5 and false; tests vary only the id, heard text and
    // alternatives.
    return {std::move(id), std::move(heard), std::move(alternatives), 0.5, false};
}

TEST(MainWindow, TheAttentionCardFollowsTheStateAndLeadsToSettingsOnlyWhereItShould) {
    Rig rig;
    rig.window.show();
    // The cast is null unless the attention card is a button, which the click checks below need.
    auto* card = qobject_cast<QAbstractButton*>(rig.window.sidebar()->attentionCard());
    ASSERT_NE(card, nullptr);

    // Microphone first, and it leads to the settings page.
    rig.permissions(false, false);
    // A missing microphone outranks the error: the card says "Microphone" even though an error is
    // set.
    rig.app.session().setLastError(std::string("Something failed."));
    EXPECT_EQ(rig.window.sidebar()->attention().title, "Microphone");
    card->click();
    EXPECT_EQ(rig.window.page(), ConsolePage::settings);

    // An error does not lead anywhere; the click leaves the page alone.
    rig.window.showPage(ConsolePage::studio);
    rig.permissions(true, false);
    EXPECT_EQ(rig.window.sidebar()->attention().title, "Try again");
    EXPECT_EQ(rig.window.sidebar()->attention().detail, "Something failed.");
    // With the microphone granted, the error card shows, and clicking it does not change the page.
    card->click();
    EXPECT_EQ(rig.window.page(), ConsolePage::studio);

    rig.app.session().setLastError(std::nullopt);
    // With no error left, missing hotkey access comes next; with every permission granted the card
    // shows the idle hint.
    EXPECT_EQ(rig.window.sidebar()->attention().title, "Hotkey access");
    rig.permissions(true, true);
    EXPECT_EQ(rig.window.sidebar()->attention().eyebrow, "PASSIVE INPUT");
    EXPECT_EQ(rig.window.sidebar()->attention().detail, "Hold Right Alt to transcribe.");

    rig.ready("Meet on Tuesday.", {issue("0-tuesday", "Tuesday"), issue("1-meet", "Meet")});
    // A ready result with review items outranks the idle hint, and the title counts the items.
    EXPECT_EQ(rig.window.sidebar()->attention().title, "Check 2 details");
}

TEST(MainWindow, TheSidebarSwitchesPagesAndEveryOpeningStartsOnTheStudio) {
    Rig rig;
    rig.window.show();
    EXPECT_EQ(rig.window.page(), ConsolePage::studio);
    rig.window.sidebar()->pageButton(ConsolePage::prompts)->click();
    EXPECT_EQ(rig.window.page(), ConsolePage::prompts);
    EXPECT_TRUE(rig.window.historyPage()->isVisible());
    // Assistive technology toggles a checkable button without clicking it.
    rig.window.sidebar()->pageButton(ConsolePage::settings)->toggle();
    EXPECT_EQ(rig.window.page(), ConsolePage::settings);
    EXPECT_TRUE(rig.window.settingsPage()->isVisible());
    EXPECT_TRUE(rig.window.sidebar()->pageButton(ConsolePage::settings)->isChecked());
    EXPECT_FALSE(rig.window.sidebar()->pageButton(ConsolePage::prompts)->isChecked());

    // Closing and showing again returns to the studio, whatever page was open.
    rig.window.close();
    EXPECT_FALSE(rig.window.isVisible());
    rig.window.show();
    EXPECT_EQ(rig.window.page(), ConsolePage::studio);
    EXPECT_TRUE(rig.window.studioPage()->isVisible());
}

TEST(MainWindow, TheStartAtLoginSwitchShowsTheAutostartEntryAndChangesIt) {
    test::TempDir xdg;
    // The config, data and system data directories all point into the temp dir, so the autostart
    // entry is read and written only there.
    test::ScopedEnv config("XDG_CONFIG_HOME", xdg.path().string());
    test::ScopedEnv dataHome("XDG_DATA_HOME", (xdg / "data").string());
    test::ScopedEnv dataDirs("XDG_DATA_DIRS", (xdg / "system").string());
    const auto entry = xdg / "autostart" / std::string(autostart::kEntryName);
    // The entry is written before Rig is built, so the switch is already checked when it first
    // appears.
    test::writeFile(entry, autostart::minimalEntry("/usr/bin/DuzuruzOzir"));  // from an earlier run

    Rig rig;
    ui::SettingsPage* page = rig.window.settingsPage();
    QAbstractButton* toggle = page->startAtLoginSwitch();
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->accessibleName(), "Start at login");
    EXPECT_TRUE(toggle->isChecked()) << "the entry is there";
    QWidget* row = toggle->parentWidget();
    QStringList texts;
    for (const QLabel* label : row->findChildren<QLabel*>()) {
        texts << label->text();
    }
    // The row's labels, in order: title, then description.
    EXPECT_EQ(texts, (QStringList{"Start at login", "Open Vadavuv Kivo when you log in"}));
    // In the dictation card, right after the history switch (a hairline between them).
    QWidget* historyRow = page->saveHistorySwitch()->parentWidget();
    ASSERT_EQ(row->parentWidget(), historyRow->parentWidget());
    auto* card = static_cast<ui::Card*>(row->parentWidget());
    // Index + 2 because the hairline sits between the history row and this row.
    EXPECT_EQ(card->column()->indexOf(row), card->column()->indexOf(historyRow) + 2);

    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    // The setting changes at once, but the file is removed later, so the test pumps until it is
    // gone.
    EXPECT_FALSE(rig.app.settings().startAtLogin());
    ASSERT_TRUE(test::pumpUntil([&] { return !std::filesystem::exists(entry); }));
    toggle->click();
    EXPECT_TRUE(rig.app.settings().startAtLogin());
    ASSERT_TRUE(test::pumpUntil([&] { return std::filesystem::exists(entry); }));
    EXPECT_TRUE(toggle->isChecked());
}

TEST(MainWindow, TheTranscriptionSectionShowsTheServerAndChangesIt) {
    using Phase = SpeechServerStatus::Phase;
    Rig rig;
    rig.window.show();
    rig.window.showPage(ConsolePage::settings);
    ui::SettingsPage* page = rig.window.settingsPage();
    QLineEdit* address = page->speechEndpointField();
    QLineEdit* model = page->speechModelField();
    EXPECT_EQ(address->accessibleName(), "Transcription server address");
    EXPECT_EQ(address->placeholderText(), "http://127.0.0.1:8080/v1");
    EXPECT_EQ(model->placeholderText(), "Server's default");
    EXPECT_EQ(address->text(), "");
    EXPECT_EQ(page->speechStatus()->text(), "Off \u2014 PocketSphinx transcribes");
    EXPECT_FALSE(page->checkSpeechButton()->isEnabled()) << "nothing to check";
    // Its own card, below the rewriting one.
    QWidget* card = address->parentWidget()->parentWidget();
    QWidget* rewriting = page->endpointField()->parentWidget()->parentWidget();
    EXPECT_NE(card, rewriting);
    EXPECT_EQ(model->parentWidget()->parentWidget(), card);
    EXPECT_EQ(page->checkSpeechButton()->parentWidget()->parentWidget(), card);
    // The speech card starts below the bottom edge of the rewriting card.
    EXPECT_GT(card->y(), rewriting->y() + rewriting->height());

    // The address as typed, stored in the form requests use.
    address->setText(QStringLiteral("  localhost:8080/v1/ "));
    emit address->editingFinished();
    EXPECT_EQ(address->text(), "http://localhost:8080/v1");
    EXPECT_EQ(rig.app.settings().values().speechEndpoint, "http://localhost:8080/v1");
    // A new address resets the status to unchecked and enables the check button.
    EXPECT_EQ(page->speechStatus()->text(), "Not checked yet");
    EXPECT_TRUE(page->checkSpeechButton()->isEnabled());
    model->setText(QStringLiteral(" base.en"));
    emit model->editingFinished();
    EXPECT_EQ(model->text(), "base.en");
    EXPECT_EQ(rig.app.settings().values().speechModel, "base.en");

    // The status follows what the check learned.
    rig.app.settings().update([](SettingsState::Values& v) { v.speechServer = {Phase::checking, ""}; });
    EXPECT_EQ(page->speechStatus()->text(), "Checking\u2026");
    EXPECT_FALSE(page->checkSpeechButton()->isEnabled());
    rig.app.settings().update([](SettingsState::Values& v) {
        v.speechServer = {Phase::unreachable,
                          "Cannot reach the transcription server at http://localhost:8080/v1"};
    });
    // The unreachable message is shown followed by the fallback sentence.
    EXPECT_EQ(page->speechStatus()->text(),
              "Cannot reach the transcription server at http://localhost:8080/v1. PocketSphinx transcribes "
              "instead.");
    EXPECT_TRUE(page->checkSpeechButton()->isEnabled());

    // Emptied: off again, and the next start finds no server.
    address->clear();
    emit address->editingFinished();
    EXPECT_EQ(rig.app.settings().values().speechEndpoint, "");
    EXPECT_EQ(page->speechStatus()->text(), "Off \u2014 PocketSphinx transcribes");
    // An emptied address is removed from the store, not saved as an empty string.
    EXPECT_EQ(rig.ports.store.string("speechEndpoint"), std::nullopt);
}

TEST(MainWindow, TheStudioEditsTheResultAndTheReviewBarConfirmsOrCorrects) {
    Rig rig;
    rig.window.show();
    ui::StudioPage& studio = *rig.window.studioPage();

    // Recording before the first words: the caption says it listens.
    rig.app.session().setUiState(UIState::recording);
    // Recording before any words makes the caption show a listening placeholder.
    EXPECT_EQ(studio.caption()->placeholderText(), QStringLiteral("Listening\u2026"));

    // While the result is being made the draft cannot be edited.
    rig.app.session().setUiState(UIState::processing);
    EXPECT_TRUE(studio.draft()->isReadOnly());

    rig.ready("Meet on Tuesday.", {issue("0-tuesday", "Tuesday", {"Thursday"}), issue("1-meet", "Meet")});
    EXPECT_FALSE(studio.draft()->isReadOnly());
    EXPECT_EQ(studio.draft()->toPlainText(), QStringLiteral("Meet on Tuesday."));
    studio.draft()->setPlainText(QStringLiteral("Meet on Tuesday at noon."));
    // Editing the draft writes it straight into the session's prompt draft.
    EXPECT_EQ(rig.app.session().promptDraft(), "Meet on Tuesday at noon.") << "an edit is staged";

    // The bar asks about the first issue; keeping the heard wording confirms it.
    QWidget* bar = studio.reviewBar();
    ASSERT_TRUE(bar->isVisible());
    QAbstractButton* keep = rig.buttonCalled(bar, QStringLiteral("Keep the recognized wording"));
    ASSERT_NE(keep, nullptr);
    // Keeping the recognized wording resolves the first item and leaves only "1-meet".
    keep->click();
    ASSERT_EQ(rig.app.session().confidenceIssues().size(), 1u);
    EXPECT_EQ(rig.app.session().confidenceIssues().front().id, "1-meet");
    rig.app.session().setConfidenceIssues({});
    // With no items left, the review bar hides.
    EXPECT_FALSE(bar->isVisible());

    // A mode button changes the mode; copy copies the result.
    studio.modeButton(OutputMode::clean)->click();
    EXPECT_EQ(rig.app.settings().outputMode(), OutputMode::clean);
    studio.copyButton()->click();
    ASSERT_FALSE(rig.ports.delivery.copies.empty());
    // Copy sends the edited draft, not the original result, to the delivery port.
    EXPECT_EQ(rig.ports.delivery.copies.back(), "Meet on Tuesday at noon.");
}

}  // namespace
}  // namespace duzuruz
