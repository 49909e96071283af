#include "ui/HistoryConsolePage.hpp"

#include "app/AppDelegate.hpp"
#include "app/HistoryState.hpp"
#include "app/SettingsState.hpp"
#include "core/settings/Settings.hpp"
#include "core/storage/ReferenceDate.hpp"

#include "../app/DictationStandIns.hpp"
#include "FakeRewriteEngine.hpp"
#include "TestSupport.hpp"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QWindow>

#include "ShotTools.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// No public Qt header declares this exported Qt GUI function, so it is declared here. The keyboard
// test uses it to deliver key presses to the window the way real keys arrive, so focus moves
// through Qt's own handling.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* w, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString& text = QString(), bool autorep = false, ushort count = 1);

namespace duzuruz {
namespace {

using namespace std::chrono_literals;
using ui::HistoryConsolePage;

// Seconds on the history's scale for a local wall-clock time `daysAgo` days before today.
double at(int daysAgo, int hour, int minute) {
    // For example, at(1, 16, 20) is yesterday at 16:20 local time: the local time is converted to
    // Unix seconds and then onto the history's reference scale.
    const QDateTime local(QDate::currentDate().addDays(-daysAgo), QTime(hour, minute));
    return ReferenceDate::fromUnix(static_cast<double>(local.toSecsSinceEpoch()));
}

HistoryEntry entry(std::string id, std::string transcript, std::string rendered, double date, OutputMode mode,
                   std::optional<double> duration = 4) {
    // The brace order places duration before mode, while the parameters take mode first. The
    // default duration is 4 seconds.
    return {std::move(id), std::move(transcript), std::move(rendered), date, duration, mode};
}

// Members are built in order: the ports first, because the app is made from their dependencies,
// then the app the page is bound to.
struct Rig {
    test::StandInPorts ports;
    AppDelegate app{ports.dependencies()};
    HistoryConsolePage page{app};

    template <typename W>
    W& find(const char* name) {
        auto* w = page.findChild<W*>(QString::fromLatin1(name));
        // Records the failure and then throws, so a test stops at a missing widget instead of
        // dereferencing null.
        if (!w) {
            ADD_FAILURE() << "no " << name;
            throw std::runtime_error(name);
        }
        return *w;
    }
    QLineEdit& search() { return find<QLineEdit>("historySearch"); }
    QListWidget& list() { return find<QListWidget>("historyList"); }
    QPlainTextEdit& editor() { return find<QPlainTextEdit>("entryText"); }
    QPushButton& button(const char* name) { return find<QPushButton>(name); }
    QString label(const char* name) { return find<QLabel>(name).text(); }

    // The recordings the list offers, top to bottom.
    std::vector<std::string> listed() {
        std::vector<std::string> ids;
        for (int row = 0; row < list().count(); ++row) {
            const QListWidgetItem* item = list().item(row);
            // Selectable rows are recordings and carry their id under UserRole + 1. Rows that
            // cannot be selected are session headings, read by sessions() under UserRole + 2.
            if (item->flags() & Qt::ItemIsSelectable) {
                ids.push_back(item->data(Qt::UserRole + 1).toString().toStdString());
            }
        }
        return ids;
    }
    // The session headings' lines, top to bottom.
    std::vector<std::string> sessions() {
        std::vector<std::string> lines;
        for (int row = 0; row < list().count(); ++row) {
            const QListWidgetItem* item = list().item(row);
            if (!(item->flags() & Qt::ItemIsSelectable)) {
                lines.push_back(item->data(Qt::UserRole + 2).toString().toStdString());
            }
        }
        return lines;
    }
    bool listShown() { return list().isVisibleTo(&page); }
    std::string selected() { return page.console().selectedID.value_or(""); }
    const HistoryEntry* recent(const std::string& id) {
        for (const auto& e : app.history().recentEntries()) {
            // Returns null when the id is not among the recent entries. Tests dereference the
            // result only for ids they have just stored.
            if (e.id == id) {
                return &e;
            }
        }
        return nullptr;
    }
    // Types at the end of the text, as a user would.
    void type(const QString& text) {
        // Moves the cursor to the end first, so the text is appended wherever the cursor was left.
        editor().moveCursor(QTextCursor::End);
        editor().insertPlainText(text);
    }
};

// Three sessions over two days; no text says "prompt", so only the mode can match it.
std::vector<HistoryEntry> twoDays() {
    // The tests expect, newest first: T1 at 10:40 and T2 at 10:34 as one session, T3 at 08:05 as a
    // second, and Y1 yesterday as a third. T2 has no duration; T3 and Y1 have their own.
    return {
        entry("T1", "write a release note for the search", "Write a release note for the search.",
              at(0, 10, 40), OutputMode::prompt),
        entry("T2", "um the search matches mode names", "The search matches mode names.", at(0, 10, 34),
              OutputMode::clean, std::nullopt),
        entry("T3", "remove the lock icons", "remove the lock icons", at(0, 8, 5), OutputMode::exact, 2.4),
        entry("Y1", "summarize the design review", "Summarize the design review in five bullets.",
              at(1, 16, 20), OutputMode::prompt, 9.6),
    };
}

TEST(HistoryConsolePage, SearchListsMatchesAndKeepsAStillListedSelection) {
    Rig rig;
    rig.app.history().setEntries(twoDays());
    // The list runs newest first, and the first recording is selected without any action.
    EXPECT_EQ(rig.listed(), (std::vector<std::string>{"T1", "T2", "T3", "Y1"}));
    EXPECT_EQ(rig.sessions(), (std::vector<std::string>{"Today · 2 recordings", "Today · 1 recording",
                                                        "Yesterday · 1 recording"}));
    EXPECT_EQ(rig.selected(), "T1");
    EXPECT_EQ(rig.search().placeholderText(), QStringLiteral("Search history"));

    // The mode's name matches in any case and with white space around it.
    rig.search().setText(QStringLiteral("  PROMPT "));
    EXPECT_EQ(rig.listed(), (std::vector<std::string>{"T1", "Y1"}));
    EXPECT_EQ(rig.sessions(), (std::vector<std::string>{"Today · 1 recording", "Yesterday · 1 recording"}))
        << "sessions are made of what the search lets through";
    EXPECT_EQ(rig.selected(), "T1");

    // A selection the search still lists stays; one it hides moves to the first match.
    ASSERT_TRUE(rig.page.selectEntry("Y1"));
    rig.search().setText(QStringLiteral("prompt"));
    EXPECT_EQ(rig.selected(), "Y1");
    // "lock" lists only T3, so the Y1 selection moves to it and the draft and editor load T3's
    // rendered text.
    rig.search().setText(QStringLiteral("lock"));
    EXPECT_EQ(rig.listed(), std::vector<std::string>{"T3"});
    EXPECT_EQ(rig.selected(), "T3");
    EXPECT_EQ(rig.page.console().renderedDraft, "remove the lock icons");
    EXPECT_EQ(rig.editor().toPlainText(), QStringLiteral("remove the lock icons"));
    EXPECT_FALSE(rig.page.selectEntry("T1")) << "not listed under this search";

    // Picking a row in the list selects it.
    rig.search().clear();
    // The last row is the oldest recording, Y1, because each heading sits above its own
    // recordings.
    rig.list().setCurrentRow(rig.list().count() - 1);
    EXPECT_EQ(rig.selected(), "Y1");
    EXPECT_EQ(rig.label("entryTitle"), QStringLiteral("Summarize the design review in five bullets"));
    // The title is the rendered text without its final full stop. The 4 words are counted from the
    // spoken transcript "summarize the design review", and 9.6 s is shown as "10 sec".
    EXPECT_TRUE(rig.label("entryMeta").endsWith(QStringLiteral(" · 4 words · 10 sec")))
        << rig.label("entryMeta").toStdString();
}

// With no entries, the empty-history title and detail show and nothing is selected. A search with
// no results instead shows the no-match label and a Clear search button.
TEST(HistoryConsolePage, EmptyHistoryAndSearchWithoutMatchesSayWhy) {
    Rig rig;
    auto shown = [&](const char* name) { return rig.find<QWidget>(name).isVisibleTo(&rig.page); };
    EXPECT_FALSE(rig.listShown());
    EXPECT_EQ(rig.label("historyEmptyTitle"), QStringLiteral("Your next dictation will appear here"));
    EXPECT_EQ(rig.label("historyEmptyDetail"),
              QStringLiteral("Recordings become searchable project sessions automatically."));
    EXPECT_TRUE(shown("historyEmptyTitle"));
    EXPECT_TRUE(shown("historyEmptyDetail"));
    EXPECT_FALSE(shown("historyNoMatch"));
    EXPECT_FALSE(shown("clearSearch"));
    EXPECT_FALSE(rig.page.console().selectedID);

    rig.app.history().setRecentEntries(twoDays());
    EXPECT_TRUE(rig.listShown());
    EXPECT_FALSE(shown("historyEmptyTitle"));
    // Nothing matches "grocery", so the list hides, the selection is dropped and the editor is
    // emptied.
    rig.search().setText(QStringLiteral("grocery"));
    EXPECT_FALSE(rig.listShown());
    EXPECT_TRUE(shown("historyNoMatch"));
    EXPECT_EQ(rig.label("historyNoMatch"), QStringLiteral("No matching recordings"));
    EXPECT_FALSE(shown("historyEmptyTitle")) << "the history is not empty";
    EXPECT_FALSE(rig.page.console().selectedID);
    EXPECT_EQ(rig.editor().toPlainText(), QString());

    QPushButton& clear = rig.button("clearSearch");
    ASSERT_TRUE(shown("clearSearch"));
    EXPECT_EQ(clear.text(), QStringLiteral("Clear search"));
    // Clearing the search restores all four recordings and selects the first, T1, again.
    clear.click();
    EXPECT_EQ(rig.search().text(), QString());
    EXPECT_TRUE(rig.page.console().searchText.empty());
    EXPECT_TRUE(rig.listShown());
    EXPECT_FALSE(shown("historyNoMatch"));
    EXPECT_EQ(rig.listed().size(), 4u);
    EXPECT_EQ(rig.selected(), "T1");
}

TEST(HistoryConsolePage, ClearingTheHistoryLeavesNothingSelectedAndNoDraft) {
    Rig rig;
    rig.app.history().setEntries(twoDays());
    ASSERT_TRUE(rig.page.selectEntry("T2"));
    rig.type(QStringLiteral(" Edited."));
    ASSERT_FALSE(rig.page.console().renderedDraft.empty());

    // Emptying the history drops the selection and the draft together and hides Apply and Copy.
    rig.app.history().setEntries({});
    EXPECT_FALSE(rig.page.console().selectedID);
    EXPECT_EQ(rig.page.console().renderedDraft, "");
    EXPECT_EQ(rig.editor().toPlainText(), QString());
    EXPECT_FALSE(rig.button("apply").isVisibleTo(&rig.page));
    EXPECT_FALSE(rig.button("copyTranscript").isVisibleTo(&rig.page));
    EXPECT_EQ(rig.label("historyEmptyTitle"), QStringLiteral("Your next dictation will appear here"));
}

TEST(HistoryConsolePage, ApplyStoresTheEditedDraft) {
    Rig rig;
    rig.app.history().setRecentEntries(twoDays());
    ASSERT_TRUE(rig.page.selectEntry("T2"));
    QPushButton& apply = rig.button("apply");
    EXPECT_FALSE(apply.isEnabled()) << "nothing edited";

    // White space alone changes nothing the controller would keep.
    rig.type(QStringLiteral("  \n"));
    EXPECT_FALSE(apply.isEnabled());

    rig.type(QStringLiteral("Keep it short. "));
    ASSERT_TRUE(apply.isEnabled());
    apply.click();
    // The earlier spaces and newline are kept inside the text, while the trailing space typed
    // after "short." is not stored.
    const std::string applied = "The search matches mode names.  \nKeep it short.";
    EXPECT_EQ(rig.recent("T2")->renderedText, applied);
    EXPECT_EQ(rig.recent("T2")->outputMode, OutputMode::clean) << "the mode stays";
    EXPECT_EQ(rig.page.console().renderedDraft, applied);
    EXPECT_FALSE(apply.isEnabled());

    // Emptied text is never applied.
    rig.editor().selectAll();
    rig.editor().insertPlainText(QStringLiteral(" "));
    EXPECT_FALSE(apply.isEnabled());
}

TEST(HistoryConsolePage, AnEditSurvivesChangesElsewhereButNotANewTextUnderIt) {
    Rig rig;
    auto entries = twoDays();
    rig.app.history().setEntries(entries);
    ASSERT_TRUE(rig.page.selectEntry("T2"));
    rig.type(QStringLiteral(" Mine."));
    const std::string edited = "The search matches mode names. Mine.";
    ASSERT_EQ(rig.page.console().renderedDraft, edited);

    // Another recording arrives, and another one is re-rendered.
    rig.app.history().setRecentEntries(
        {entry("N1", "new words", "New words.", at(0, 11, 0), OutputMode::prompt)});
    rig.app.history().setHistoryTransformingID(std::string("T1"));
    EXPECT_EQ(rig.selected(), "T2");
    EXPECT_EQ(rig.page.console().renderedDraft, edited);
    EXPECT_EQ(rig.editor().toPlainText(), QString::fromStdString(edited));

    // A search that still lists it keeps the edit too.
    rig.search().setText(QStringLiteral("clean"));
    EXPECT_EQ(rig.page.console().renderedDraft, edited);

    // The entry's own text changes underneath: the draft follows it.
    entries[1].renderedText = "Search matches modes.";
    rig.app.history().setEntries(entries);
    EXPECT_EQ(rig.page.console().renderedDraft, "Search matches modes.");
    EXPECT_EQ(rig.editor().toPlainText(), QStringLiteral("Search matches modes."));
}

TEST(HistoryConsolePage, SurfacesShowTheDraftOrTheTranscriptAndCopyWhatIsShown) {
    Rig rig;
    rig.app.history().setEntries(twoDays());
    ASSERT_TRUE(rig.page.selectEntry("T2"));
    rig.type(QStringLiteral(" Mine."));

    // Copy takes the edited draft that is on screen, not the stored rendered text.
    rig.button("copyTranscript").click();
    ASSERT_FALSE(rig.ports.delivery.copies.empty());
    EXPECT_EQ(rig.ports.delivery.copies.back(), "The search matches mode names. Mine.");

    // The spoken side shows the raw transcript, read-only. Copy now takes that text, while Apply
    // still offers the pending rendered edit.
    rig.button("spokenSurface").click();
    EXPECT_EQ(rig.page.console().surface, TranscriptSurface::spoken);
    EXPECT_EQ(rig.editor().toPlainText(), QStringLiteral("um the search matches mode names"));
    EXPECT_TRUE(rig.editor().isReadOnly());
    EXPECT_EQ(rig.editor().accessibleName(), QStringLiteral("Spoken transcript"));
    rig.button("copyTranscript").click();
    EXPECT_EQ(rig.ports.delivery.copies.back(), "um the search matches mode names");
    EXPECT_TRUE(rig.button("apply").isEnabled()) << "the edit is still there to apply";

    // The surface stays when the selection moves; the draft comes back on the rendered side.
    ASSERT_TRUE(rig.page.selectEntry("Y1"));
    EXPECT_EQ(rig.editor().toPlainText(), QStringLiteral("summarize the design review"));
    rig.button("renderedSurface").click();
    EXPECT_FALSE(rig.editor().isReadOnly());
    EXPECT_EQ(rig.editor().toPlainText(), QStringLiteral("Summarize the design review in five bullets."));
}

TEST(HistoryConsolePage, TransformRunsInTheControllerAndShowsWhileItWorks) {
    Rig rig;
    rig.app.history().setRecentEntries(twoDays());
    ASSERT_TRUE(rig.page.selectEntry("T2"));
    QPushButton& transform = rig.button("transform");
    EXPECT_TRUE(transform.isEnabled());
    QStringList modes;
    for (const QAction* action : transform.menu()->actions()) {
        modes << action->text();
    }
    // The menu lists the three output modes in this order; index 2 below is Exact.
    EXPECT_EQ(modes,
              (QStringList{QStringLiteral("Prompt"), QStringLiteral("Clean"), QStringLiteral("Exact")}));

    // Another entry's re-render leaves this one alone.
    rig.app.history().setHistoryTransformingID(std::string("T1"));
    EXPECT_TRUE(transform.isEnabled());
    EXPECT_NE(transform.text(), QStringLiteral("Transforming speech…"));

    // While the selected entry itself is being re-rendered, the button shows progress and is
    // disabled, and the editor locks.
    rig.app.history().setHistoryTransformingID(std::string("T2"));
    EXPECT_EQ(transform.text(), QStringLiteral("Transforming speech…"));
    EXPECT_FALSE(transform.isEnabled());
    EXPECT_TRUE(rig.editor().isReadOnly()) << "a re-render would overwrite the typing";
    rig.app.history().setHistoryTransformingID(std::nullopt);
    EXPECT_TRUE(transform.isEnabled());
    EXPECT_FALSE(rig.editor().isReadOnly());

    // The menu asks the controller; the entry comes back in the new mode.
    transform.menu()->actions().at(2)->trigger();
    EXPECT_EQ(rig.app.history().historyTransformingID(), std::optional<std::string>("T2"));
    EXPECT_EQ(transform.text(), QStringLiteral("Transforming speech…"));
    ASSERT_TRUE(test::pumpUntil([&] { return !rig.app.history().historyTransformingID(); }));
    EXPECT_EQ(rig.recent("T2")->outputMode, OutputMode::exact);
    EXPECT_EQ(rig.page.console().renderedDraft, rig.recent("T2")->renderedText);
    EXPECT_TRUE(rig.label("entryMeta").startsWith(QStringLiteral("Exact · ")));
}

TEST(HistoryConsolePage, StorageNoteFollowsSaveHistory) {
    Rig rig;
    EXPECT_EQ(rig.label("storageNote"), QStringLiteral("This session only"));
    rig.app.setSaveHistory(true);
    EXPECT_EQ(rig.label("storageNote"), QStringLiteral("Stored on this computer"));
    rig.app.setSaveHistory(false);
    EXPECT_EQ(rig.label("storageNote"), QStringLiteral("This session only"));
}

TEST(HistoryConsolePage, KeyboardReachesEveryControlFromTheSearch) {
    Rig rig;
    rig.app.history().setEntries(twoDays());
    // 888 × 556 is the size the page has in the main window.
    rig.page.resize(888, 556);
    rig.page.show();
    rig.page.activateWindow();
    // Key events go to the active window, so the test waits up to 2 s for the page to become
    // active.
    ASSERT_TRUE(test::pumpUntil([&] { return QApplication::activeWindow() == &rig.page; }, 2s));
    QWindow* window = rig.page.windowHandle();

    // The edit enables Apply, which lets it take focus; the search "e" still lists entries, so the
    // list and entry controls stay visible.
    rig.type(QStringLiteral(" More."));  // so that Apply takes part
    rig.search().setText(QStringLiteral("e"));
    rig.editor().setFocus();
    rig.page.focusSearch();  // what the window's Ctrl+F does
    EXPECT_EQ(QApplication::focusWidget(), &rig.search());
    EXPECT_EQ(rig.search().selectedText(), QStringLiteral("e"));

    // Sends a press and a release, processes events, and returns the object name of the focused
    // widget.
    auto press = [&](int key) {
        qt_handleKeyEvent(window, QEvent::KeyPress, key, Qt::NoModifier);
        qt_handleKeyEvent(window, QEvent::KeyRelease, key, Qt::NoModifier);
        QCoreApplication::processEvents();
        return QApplication::focusWidget()->objectName();
    };
    // The surface switch is one stop, like a radio group: the arrow keys choose within it.
    QStringList reached;
    // Seven Tabs go around once and back to the search. The spoken side of the surface switch is
    // not a Tab stop of its own.
    for (int i = 0; i < 7; ++i) {
        reached << press(Qt::Key_Tab);
    }
    EXPECT_EQ(reached, (QStringList{"historyList", "renderedSurface", "transform", "entryText",
                                    "copyTranscript", "apply", "historySearch"}));
    // Two more Tabs pass the list and reach the surface switch, where Right moves to the spoken
    // side and also selects it.
    press(Qt::Key_Tab);
    EXPECT_EQ(press(Qt::Key_Tab), QStringLiteral("renderedSurface"));
    EXPECT_EQ(press(Qt::Key_Right), QStringLiteral("spokenSurface"));
    EXPECT_EQ(rig.page.console().surface, TranscriptSurface::spoken);

    // Every visible widget that takes Tab focus must have an accessible name.
    for (QWidget* w : rig.page.findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&rig.page)) {
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
        }
    }
}

#ifdef DUZURUZ_SHOT_TOOLS
// Grabs the page at the size it has in the main window into the shots folder, to look at.
TEST(HistoryConsolePage, Shots) {
    const QString dir = test::shotsDirectory(QStringLiteral("history"));
    Rig rig;
    rig.page.resize(888, 556);
    rig.page.show();
    auto shoot = [&](const char* name) {
        QCoreApplication::processEvents();
        QPixmap pixmap = rig.page.grab();
        EXPECT_TRUE(pixmap.save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
    };
    shoot("empty");

    // Seven entries over today and yesterday, so that several sessions show.
    rig.app.history().setEntries({
        entry("A1",
              "please write a short release note for the history search and mention that it works offline",
              "Write a short release note for the history search. Mention that it works offline and keeps "
              "every recording on this computer.",
              at(0, 10, 41), OutputMode::prompt, 7.8),
        entry("A2", "um so the search should also match the mode name like prompt or exact",
              "The search should also match the mode name, such as Prompt or Exact.", at(0, 10, 36),
              OutputMode::clean, 5.2),
        entry("A3", "remove the lock icons from the history list",
              "remove the lock icons from the history list", at(0, 10, 31), OutputMode::exact, 3.1),
        entry("B1", "could you please summarize the meeting notes from the design review",
              "Summarize the meeting notes from the design review in five bullet points, with owners and due "
              "dates.",
              at(0, 8, 12), OutputMode::prompt),
        entry("C1", "draft an email to the team about fridays release window",
              "Draft an email to the team about Friday's release window. Ask who can stay online until six.",
              at(1, 16, 20), OutputMode::prompt, 11.4),
        entry("C2", "and mention the rollback plan is the same as last time",
              "Mention that the rollback plan is the same as last time.", at(1, 16, 14), OutputMode::clean,
              4.0),
        entry("D1", "grocery list oat milk lemons coffee beans",
              "Grocery list: oat milk, lemons, coffee beans.", at(1, 9, 2), OutputMode::clean, std::nullopt),
    });
    rig.app.setSaveHistory(false);
    shoot("sessions");

    ASSERT_TRUE(rig.page.selectEntry("C1"));
    rig.type(QStringLiteral(" Thanks!"));
    rig.app.history().setHistoryTransformingID(std::string("A2"));
    shoot("edited");

    rig.button("spokenSurface").click();
    ASSERT_TRUE(rig.page.selectEntry("A2"));
    shoot("spoken-transforming");
    rig.button("renderedSurface").click();
    rig.app.history().setHistoryTransformingID(std::nullopt);

    rig.search().setText(QStringLiteral("  PROMPT "));
    shoot("search-prompt");
    rig.search().setText(QStringLiteral("invoice"));
    shoot("no-match");

    rig.search().clear();
    // The menu is a window of its own; shoot it beside the page.
    QPushButton& transform = rig.button("transform");
    QMenu* menu = transform.menu();
    // Opens the menu just below the Transform button.
    menu->popup(transform.mapToGlobal(QPoint(0, transform.height())));
    QCoreApplication::processEvents();
    const QPixmap page = rig.page.grab();
    const QPixmap popup = menu->grab();
    // Places the page and the menu side by side with a 16 px black gap, at the page's height.
    QPixmap both(page.width() + popup.width() + 16, page.height());
    both.fill(Qt::black);
    {
        QPainter p(&both);
        p.drawPixmap(0, 0, page);
        p.drawPixmap(page.width() + 16, 0, popup);
    }
    // Hides the menu before saving, so the popup does not stay open after the test.
    menu->hide();
    EXPECT_TRUE(both.save(dir + QStringLiteral("/menu.png")));
}
#endif

}  // namespace
}  // namespace duzuruz
