#include "ui/MenuBarQuickPanel.hpp"

#include "app/AppDelegate.hpp"
#include "app/SessionState.hpp"
#include "app/SettingsState.hpp"
#include "app/VisualState.hpp"
#include "core/settings/Settings.hpp"

#include "../app/DictationStandIns.hpp"
#include "FakeRewriteEngine.hpp"
#include "TestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include "ShotTools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>

// Qt's own entry points for synthetic input (what its test library uses): the events take the same path
// as real ones, so a press outside a popup closes it the way it does on a desktop.
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
// Used to press Escape in the panel's own window, so the key takes the same route as a real key
// press.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* w, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString& text = QString(), bool autorep = false, ushort count = 1);

namespace duzuruz {
namespace {

using UIState = AppDelegate::UIState;
using Tint = QuickPanelModel::Tint;
using ui::MenuBarQuickPanel;

// Members are built in declaration order: the ports come before the delegate that takes their
// dependencies, and the counters come before the panel whose callbacks bump them. The panel is
// declared last, so it is destroyed first.
struct Rig {
    Rig() {
        // Connected after the panel exists, so every show and close from here on is counted,
        // including the close the destructor causes.
        QObject::connect(&panel, &MenuBarQuickPanel::shown, [this] { ++shownSignals; });
        QObject::connect(&panel, &MenuBarQuickPanel::closed, [this] { ++closedSignals; });
    }
    // Runs before any member is destroyed, so a closed signal emitted here still finds live
    // counters.
    ~Rig() { panel.close(); }

    // The state label is looked up by object name, and tests expect it to exist.
    QLabel& label() { return *panel.findChild<QLabel*>(QStringLiteral("stateLabel")); }
    // Buttons are matched by accessible name, the text a screen reader would read.
    QAbstractButton& button(const QString& accessibleName) {
        for (auto* b : panel.findChildren<QAbstractButton*>()) {
            if (b->accessibleName() == accessibleName) {
                return *b;
            }
        }
        // On a miss the test is marked failed but keeps going, and the panel's first button is
        // returned so the caller still has something to act on.
        ADD_FAILURE() << "no button " << accessibleName.toStdString();
        return *panel.findChild<QAbstractButton*>();
    }
    void click(QAbstractButton& target) {
        // The button's centre is mapped into panel coordinates, because the events go to the
        // panel's top-level window. It is then mapped to screen coordinates for the global
        // position.
        const QPointF local = target.mapTo(&panel, target.rect().center());
        const QPointF global = panel.mapToGlobal(local);
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // The press reports the left button as held and the release reports none, which is the
            // button state a real click carries.
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            // Each event takes the next value of time as its timestamp, so successive events stay
            // in order.
            qt_handleMouseEvent(panel.windowHandle(), local, global, held, Qt::LeftButton, type,
                                Qt::NoModifier, ++time);
        }
        // Lets the click's effects, such as checked buttons and callbacks, land before the caller
        // checks them.
        QCoreApplication::processEvents();
    }
    void show() {
        // An empty icon rect is the unknown-placement case, which the placement test expects at
        // the screen's top-right.
        panel.showAt(QRect());
        QCoreApplication::processEvents();
        // A fatal assertion in a void helper only returns from show, so the calling test keeps
        // running.
        ASSERT_TRUE(panel.isShown());
    }

    test::StandInPorts ports;
    AppDelegate app{ports.dependencies()};
    int opens = 0;
    int quits = 0;
    int shownSignals = 0;
    int closedSignals = 0;
    int time = 0;
    // The open and quit actions only count calls, so a test can tell which action a button ran.
    MenuBarQuickPanel panel{app, [this] { ++opens; }, [this] { ++quits; }};
};

// Accessible names of the three output-mode buttons.
const QString kPrompt = QStringLiteral("Prompt interpretation");
const QString kClean = QStringLiteral("Clean interpretation");
const QString kExact = QStringLiteral("Exact interpretation");

// Each step sets mode, hotkey and UI state, then checks the label text, the model's tint and the
// mode buttons. Exactly the selected button must be checked, and all three are enabled except
// while processing. The panel is never shown here.
TEST(QuickPanel, LabelTintAndModesFollowTheControllersState) {
    Rig rig;
    struct Step {
        UIState state;
        Hotkey key;
        OutputMode mode;
        const char* label;
        Tint tint;
        QString selected;
        bool enabled;
    };
    // The two idle rows differ only in the hotkey, so the idle label must name whichever key is
    // configured.
    const Step steps[] = {
        {UIState::idle, Hotkey::rightOption, OutputMode::prompt, "Hold Right Alt to dictate", Tint::mint,
         kPrompt, true},
        {UIState::idle, Hotkey::fn, OutputMode::prompt, "Hold fn to dictate", Tint::mint, kPrompt, true},
        {UIState::recording, Hotkey::fn, OutputMode::clean, "Listening", Tint::orange, kClean, true},
        {UIState::processing, Hotkey::fn, OutputMode::clean, "Interpreting", Tint::violet, kClean, false},
        {UIState::ready, Hotkey::rightOption, OutputMode::exact, "Exact ready", Tint::mint, kExact, true},
    };
    for (const Step& s : steps) {
        rig.app.setOutputMode(s.mode);
        rig.app.setHotkey(s.key);
        // Set last, so the label is read for the new state with mode and hotkey already in place.
        rig.app.session().setUiState(s.state);
        EXPECT_EQ(rig.label().text().toStdString(), s.label);
        EXPECT_EQ(rig.panel.model().stateTint, s.tint) << s.label;
        for (const QString& name : {kPrompt, kClean, kExact}) {
            QAbstractButton& b = rig.button(name);
            EXPECT_EQ(b.isChecked(), name == s.selected) << s.label << " " << name.toStdString();
            EXPECT_EQ(b.isEnabled(), s.enabled) << s.label << " " << name.toStdString();
        }
    }
}

TEST(QuickPanel, ModeButtonsSetTheOutputModeUnlessLocked) {
    Rig rig;
    rig.show();
    rig.click(rig.button(kClean));
    EXPECT_EQ(rig.app.settings().outputMode(), OutputMode::clean);
    // Reading straight from the store shows the choice was persisted, not only held in memory.
    EXPECT_EQ(Settings::outputMode(rig.ports.store), OutputMode::clean);
    EXPECT_TRUE(rig.button(kClean).isChecked());
    EXPECT_FALSE(rig.button(kPrompt).isChecked());

    // A click on the chosen mode leaves it chosen.
    rig.click(rig.button(kClean));
    EXPECT_TRUE(rig.button(kClean).isChecked());

    // While processing the buttons are disabled, so the click on Exact must leave Clean both set
    // and checked.
    rig.app.session().setUiState(UIState::processing);
    rig.click(rig.button(kExact));
    EXPECT_EQ(rig.app.settings().outputMode(), OutputMode::clean);
    EXPECT_TRUE(rig.button(kClean).isChecked());
    EXPECT_FALSE(rig.button(kExact).isChecked());
}

TEST(QuickPanel, OpenAndQuitRunTheirActions) {
    Rig rig;
    rig.show();
    // The quit button is found by its accessible name, and its tool tip must carry the same text.
    QAbstractButton& quit = rig.button(QStringLiteral("Quit Vadavuv Kivo"));
    EXPECT_EQ(quit.toolTip(), QStringLiteral("Quit Vadavuv Kivo"));
    // Open must run only its own action; quits stays zero until the quit button is clicked.
    rig.click(rig.button(QStringLiteral("Open")));
    EXPECT_EQ(rig.opens, 1);
    EXPECT_EQ(rig.quits, 0);
    rig.click(quit);
    EXPECT_EQ(rig.quits, 1);
}

TEST(QuickPanel, TogglesAndClosesOnEscapeAndFocusLoss) {
    Rig rig;
    const QRect tray(700, 0, 24, 24);
    // toggle shows the panel when it is hidden and closes it when it is shown, so three toggles
    // give two shown signals and one closed signal.
    rig.panel.toggle(tray);
    EXPECT_TRUE(rig.panel.isShown());
    rig.panel.toggle(tray);
    EXPECT_FALSE(rig.panel.isShown());
    rig.panel.toggle(tray);
    EXPECT_TRUE(rig.panel.isShown());
    EXPECT_EQ(rig.shownSignals, 2);
    EXPECT_EQ(rig.closedSignals, 1);

    // Escape in the panel's window must close it, which is the second closed signal.
    qt_handleKeyEvent(rig.panel.windowHandle(), QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::processEvents();
    EXPECT_FALSE(rig.panel.isShown());
    EXPECT_EQ(rig.closedSignals, 2);

    // A press anywhere else takes the focus. When that press was on the tray icon, its toggle comes
    // right after and must not bring the panel back.
    QWidget elsewhere;
    // A separate visible window, placed below the tray rect at the top, to click into away from
    // the panel.
    elsewhere.setGeometry(0, 400, 200, 100);
    elsewhere.show();
    rig.panel.toggle(tray);
    ASSERT_TRUE(rig.panel.isShown());
    // This outside press and release must close the panel, the third closed signal.
    qt_handleMouseEvent(elsewhere.windowHandle(), {20, 20}, elsewhere.mapToGlobal(QPointF(20, 20)),
                        Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, Qt::NoModifier, 1);
    qt_handleMouseEvent(elsewhere.windowHandle(), {20, 20}, elsewhere.mapToGlobal(QPointF(20, 20)),
                        Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier, 2);
    QCoreApplication::processEvents();
    EXPECT_FALSE(rig.panel.isShown());
    EXPECT_EQ(rig.closedSignals, 3);
    // Plays the tray click that caused the outside press: a toggle arriving right after that close
    // must not reopen the panel.
    rig.panel.toggle(tray);
    EXPECT_FALSE(rig.panel.isShown());

    // Losing the window manager's focus closes it as well.
    rig.panel.showAt(tray);
    ASSERT_TRUE(rig.panel.isShown());
    // Sent straight to the panel, as the window manager would deliver it on focus loss.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&rig.panel, &deactivate);
    EXPECT_FALSE(rig.panel.isShown());
    EXPECT_EQ(rig.closedSignals, 4);
    // Four shows come from two toggles, the toggle before the outside press, and this showAt. Four
    // closes come from a toggle, Escape, the outside press and the deactivate.
    EXPECT_EQ(rig.shownSignals, 4);
}

TEST(QuickPanel, SitsByTheTrayIconInsideTheScreen) {
    Rig rig;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size(MenuBarQuickPanel::kWidth, MenuBarQuickPanel::kHeight);
    struct Case {
        const char* where;
        QRect icon;
        QPoint expected;
    };
    // Each expectation is derived from the icon. Below a top icon the panel sits 4 pixels under
    // its bottom edge (top + 24 + 4 = top + 28). At the right corner it is pushed left until its
    // right edge meets the screen's. Above a bottom icon it ends 4 pixels over the icon's top.
    // With no icon it sits 4 pixels in from the top-right corner.
    const Case cases[] = {
        {"top, mid-screen", QRect(screen.center().x() - 12, screen.top(), 24, 24),
         QPoint(screen.center().x() - 193, screen.top() + 28)},
        {"top, right corner", QRect(screen.right() - 24, screen.top(), 24, 24),
         QPoint(screen.right() + 1 - size.width(), screen.top() + 28)},
        {"bottom, left corner", QRect(screen.left(), screen.bottom() - 23, 24, 24),
         QPoint(screen.left(), screen.bottom() - 23 - 4 - size.height())},
        {"unknown", QRect(), QPoint(screen.right() + 1 - 4 - size.width(), screen.top() + 4)},
    };
    for (const Case& c : cases) {
        rig.panel.showAt(c.icon);
        QCoreApplication::processEvents();
        EXPECT_EQ(rig.panel.pos(), c.expected) << c.where;
        // In every case the whole panel must stay inside the available geometry.
        EXPECT_TRUE(screen.contains(rig.panel.geometry())) << c.where;
        // Closed between cases so each showAt starts from hidden.
        rig.panel.close();
    }
}

// Counts the paints of one widget.
class PaintCounter : public QObject {
  public:
    int paints = 0;

  protected:
    // Returning false lets the paint reach the widget; the filter only counts.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

// Builds a speech-like frame from three factors scaled by loudness. A half-sine envelope is zero
// at both ends, a fast sine is the carrier, and a slow swell runs from 0.2 to 1.0. With loudness 0
// every sample is zero.
WaveformFrame speechFrame(double loudness) {
    WaveformFrame frame;
    for (size_t i = 0; i < frame.full.size(); ++i) {
        const double envelope = std::sin(std::numbers::pi * i / frame.full.size());
        frame.full[i] =
            static_cast<float>(loudness * envelope * std::sin(i * 0.9) * (0.6 + 0.4 * std::sin(i * 0.07)));
    }
    return frame;
}

TEST(QuickPanel, LiveFieldDrawsNewFramesWhileShown) {
    Rig rig;
    PaintCounter counter;
    // The field under test is the state label's parent widget.
    QWidget* field = rig.label().parentWidget();
    field->installEventFilter(&counter);
    rig.show();
    // A second pass lets the paints caused by showing finish, so before only holds paints already
    // done.
    QCoreApplication::processEvents();
    const int before = counter.paints;
    // A new visual frame while the panel is shown must cause at least one more paint of the field.
    rig.app.visuals().update(0.5f, speechFrame(0.5), false);
    QCoreApplication::processEvents();
    EXPECT_GT(counter.paints, before);
}

#ifdef DUZURUZ_SHOT_TOOLS
// Renders the panel in each state at 1× and 2× into the shots folder, to look at.
TEST(QuickPanel, Shots) {
    const QString dir = test::shotsDirectory(QStringLiteral("panel"));
    Rig rig;
    rig.show();
    struct Shot {
        const char* name;
        UIState state;
        double loudness;
    };
    for (const Shot& s : {Shot{"idle", UIState::idle, 0.0}, Shot{"recording", UIState::recording, 0.45},
                          Shot{"processing", UIState::processing, 0.0}, Shot{"ready", UIState::ready, 0.0}}) {
        if (s.state == UIState::ready) {
            // Ready is shot with Clean as the mode, so its label carries that mode's name, as
            // Exact ready does in the label test.
            rig.app.setOutputMode(OutputMode::clean);
        }
        rig.app.session().setUiState(s.state);
        // Loudness drives both the level and the frame, so the idle, processing and ready shots
        // get a silent waveform.
        rig.app.visuals().update(static_cast<float>(s.loudness), speechFrame(s.loudness), false);
        QCoreApplication::processEvents();
        for (const int ratio : {1, 2}) {
            // The pixmap has size × ratio physical pixels, while its device pixel ratio keeps the
            // logical size equal to the panel's. The 2× shot is therefore drawn at higher
            // resolution, not stretched.
            QPixmap pixmap(rig.panel.size() * ratio);
            pixmap.setDevicePixelRatio(ratio);
            // The transparent fill keeps anything the panel leaves unpainted see-through in the
            // PNG.
            pixmap.fill(Qt::transparent);
            rig.panel.render(&pixmap);
            const auto file = std::filesystem::path(dir.toStdString()) /
                              (std::string(s.name) + "@" + std::to_string(ratio) + "x.png");
            EXPECT_TRUE(pixmap.save(QString::fromStdString(file.string())));
        }
    }
}
#endif

}  // namespace
}  // namespace duzuruz
