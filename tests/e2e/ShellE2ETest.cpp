// The desktop shell of the real program, seen from outside as the X server and the window manager see it:
// the icon docked in a real tray host, the quick panel it opens, the HUD during a dictation (which must
// never take the focus from the field being dictated into), and the one-instance rule.
#include "DesktopFixtures.hpp"
#include "DictationFixtures.hpp"
#include "ScriptedHttpServer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;
using test::DictationProgram;
using test::ScriptedHttpServer;
using Clock = std::chrono::steady_clock;

constexpr int kPanelWidth = 386;
constexpr int kPanelHeight = 277;
using test::kModelSentence;

// A window as the X server has it now; coordinates are absolute.
struct XWindow {
    unsigned long id = 0;
    bool viewable = false;
    bool overrideRedirect = false;
    int x = 0, y = 0, width = 0, height = 0;

    std::string describe() const {
        std::ostringstream s;
        s << "0x" << std::hex << id << std::dec << " " << width << "x" << height << "+" << x << "+" << y
          << (viewable ? " viewable" : " unmapped") << (overrideRedirect ? " override-redirect" : "");
        return s.str();
    }
};

std::string output(const std::string& program, const std::vector<std::string>& arguments) {
    return test::runProcess(program, arguments).out;
}

std::string hex(unsigned long id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", id);
    return text;
}

// Absent once the window is gone.
std::optional<XWindow> window(unsigned long id) {
    const auto info = test::runProcess("xwininfo", {"-id", std::to_string(id)});
    if (info.exitStatus != 0) {
        return std::nullopt;
    }
    XWindow w;
    w.id = id;
    std::istringstream lines(info.out);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 1);
        auto number = [&] { return std::stoi(value); };
        if (key.find("Absolute upper-left X") != std::string::npos) {
            w.x = number();
        } else if (key.find("Absolute upper-left Y") != std::string::npos) {
            w.y = number();
        } else if (key.find("Width") != std::string::npos) {
            w.width = number();
        } else if (key.find("Height") != std::string::npos) {
            w.height = number();
        } else if (key.find("Map State") != std::string::npos) {
            w.viewable = value.find("IsViewable") != std::string::npos;
        } else if (key.find("Override Redirect State") != std::string::npos) {
            w.overrideRedirect = value.find("yes") != std::string::npos;
        }
    }
    return w;
}

std::vector<unsigned long> idsIn(const std::string& text) {
    std::vector<unsigned long> ids;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        ids.push_back(std::stoul(word, nullptr, 0));
    }
    return ids;
}

// The windows that carry this process id (_NET_WM_PID).
std::vector<XWindow> windowsOf(int pid) {
    std::vector<XWindow> found;
    for (const unsigned long id : idsIn(output("xdotool", {"search", "--pid", std::to_string(pid)}))) {
        if (auto w = window(id)) {
            found.push_back(*w);
        }
    }
    return found;
}

std::string describe(const std::vector<XWindow>& windows) {
    std::string all;
    for (const auto& w : windows) {
        all += "  " + w.describe() + "\n";
    }
    return all;
}

unsigned long activeWindow() {
    const auto ids = idsIn(output("xdotool", {"getactivewindow"}));
    return ids.empty() ? 0 : ids.front();
}

unsigned long focusWindow() {
    const auto ids = idsIn(output("xdotool", {"getwindowfocus"}));
    return ids.empty() ? 0 : ids.front();
}

// Polls `probe` every ~50 ms, reading the program's lines meanwhile, until it yields a value.
template <typename T>
std::optional<T> poll(DictationProgram& program, std::chrono::milliseconds timeout,
                      const std::function<std::optional<T>()>& probe) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto value = probe()) {
            return value;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        program.settle(50ms);
    }
}

class Shell : public ::testing::Test {
  protected:
    void SetUp() override {
        test::Desktop::get();
        test::soundServer();
        // The tray host must own the tray before the program looks for one.
        trayer_ = std::make_unique<test::ChildProcess>(
            "trayer", std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "request",
                                               "--height", "26", "--SetDockType", "true"});
        ASSERT_TRUE(test::pumpUntil(
            [&] {
                const auto ids = idsIn(output("xdotool", {"search", "--classname", "^panel$"}));
                panel_ = ids.empty() ? 0 : ids.front();
                return panel_ != 0;
            },
            10s))
            << "trayer showed no panel";
        std::this_thread::sleep_for(500ms);  // its tray manager claims the selection right after
    }

    void TearDown() override {
        field.reset();
        program.reset();
        trayer_.reset();  // killed by its process id
    }

    // The program's windows that trayer's panel holds.
    std::vector<XWindow> docked() const {
        const std::string tree = output("xwininfo", {"-id", std::to_string(panel_), "-tree"});
        std::vector<XWindow> found;
        for (const auto& w : windowsOf(program->pid())) {
            if (tree.find(hex(w.id) + " ") != std::string::npos) {
                found.push_back(w);
            }
        }
        return found;
    }

    // The program's mapped top-level windows: everything it has but the docked icon.
    std::vector<XWindow> mappedTopLevels() const {
        std::set<unsigned long> icons;
        for (const auto& w : docked()) {
            icons.insert(w.id);
        }
        std::vector<XWindow> found;
        for (const auto& w : windowsOf(program->pid())) {
            if (w.viewable && !icons.count(w.id)) {
                found.push_back(w);
            }
        }
        return found;
    }

    std::optional<XWindow> mainWindow() {
        return poll<XWindow>(*program, 5s, [&]() -> std::optional<XWindow> {
            for (const auto& w : mappedTopLevels()) {
                if (!w.overrideRedirect) {
                    return w;
                }
            }
            return std::nullopt;
        });
    }

    std::unique_ptr<DictationProgram> program;
    std::unique_ptr<test::TextField> field;

  private:
    std::unique_ptr<test::ChildProcess> trayer_;
    unsigned long panel_ = 0;
};

// With a tray host the icon docks into it; a click on it opens the quick panel, fully on the screen, and
// Escape closes the panel again while the icon stays.
TEST_F(Shell, TrayIconDocksAndOpensTheQuickPanel) {
    program = std::make_unique<DictationProgram>(nlohmann::json{{"outputMode", "verbatim"}});
    const auto icon = poll<XWindow>(*program, 10s, [&]() -> std::optional<XWindow> {
        const auto in = docked();
        if (in.empty() || !in.front().viewable) {
            return std::nullopt;
        }
        return in.front();
    });
    ASSERT_TRUE(icon) << "no window of the program in trayer's panel; its windows:\n"
                      << describe(windowsOf(program->pid())) << program->transcript(0);

    std::set<unsigned long> before;
    for (const auto& w : mappedTopLevels()) {
        before.insert(w.id);
    }
    test::xdotool({"mousemove", std::to_string(icon->x + icon->width / 2),
                   std::to_string(icon->y + icon->height / 2), "click", "1"});
    const auto panel = poll<XWindow>(*program, 5s, [&]() -> std::optional<XWindow> {
        for (const auto& w : mappedTopLevels()) {
            if (!before.count(w.id)) {
                return w;
            }
        }
        return std::nullopt;
    });
    ASSERT_TRUE(panel) << "no new window after the click; its windows:\n"
                       << describe(windowsOf(program->pid())) << program->transcript(0);
    // It may still be settling into place; take the window as it is once mapped a moment.
    program->settle(300ms);
    const auto settled = window(panel->id);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->width, kPanelWidth) << settled->describe();
    EXPECT_EQ(settled->height, kPanelHeight) << settled->describe();
    const auto screen = idsIn(output("xdotool", {"getdisplaygeometry"}));
    ASSERT_EQ(screen.size(), 2u);
    EXPECT_GE(settled->x, 0) << settled->describe();
    EXPECT_GE(settled->y, 0) << settled->describe();
    EXPECT_LE(settled->x + settled->width, static_cast<int>(screen[0])) << settled->describe();
    EXPECT_LE(settled->y + settled->height, static_cast<int>(screen[1])) << settled->describe();

    test::xdotool({"key", "Escape"});
    EXPECT_TRUE(poll<bool>(*program, 3s,
                           [&]() -> std::optional<bool> {
                               const auto w = window(panel->id);
                               return !w || !w->viewable ? std::optional<bool>(true) : std::nullopt;
                           }))
        << "Escape left the quick panel open: " << window(panel->id).value_or(XWindow{}).describe();
    const auto still = docked();
    ASSERT_FALSE(still.empty());
    EXPECT_TRUE(still.front().viewable) << "the tray icon stays";
}

// A dictation into a focused GTK entry: the HUD drops in at the top centre of the screen, the entry's
// window keeps the focus throughout, the result is typed into it, and the HUD folds away a few seconds later.
TEST_F(Shell, TheHUDNeverTakesTheFocusFromTheField) {
    ScriptedHttpServer server(test::standInModel(kModelSentence));
    program = std::make_unique<DictationProgram>(nlohmann::json{{"outputMode", "synopsis"},
                                                                {"autoPaste", true},
                                                                {"autoCopy", false},
                                                                {"rewriteEndpoint", server.url("/v1")},
                                                                {"rewriteModel", "tiny"}});
    field = std::make_unique<test::TextField>(test::TextField::Toolkit::gtk);
    const auto entryWindow = poll<unsigned long>(*program, 5s, [&]() -> std::optional<unsigned long> {
        const unsigned long active = activeWindow();
        const auto pid = idsIn(output("xdotool", {"getwindowpid", std::to_string(active)}));
        if (active == 0 || pid.empty() || static_cast<int>(pid.front()) != field->pid()) {
            return std::nullopt;
        }
        return active;
    });
    ASSERT_TRUE(entryWindow) << "the GTK entry's window never became the active one";
    const unsigned long entryFocus = focusWindow();
    const auto screen = idsIn(output("xdotool", {"getdisplaygeometry"}));
    ASSERT_EQ(screen.size(), 2u);
    const int screenCentre = static_cast<int>(screen[0]) / 2;

    // Every ~100 ms from the key press until the HUD is gone: who has the focus, and where the HUD is.
    std::vector<std::string> focusLost;
    std::vector<XWindow> hudSightings;
    bool hudUp = false;
    auto sample = [&] {
        const unsigned long active = activeWindow();
        const unsigned long focus = focusWindow();
        if (active != *entryWindow || focus != entryFocus) {
            focusLost.push_back("active " + hex(active) + ", input focus " + hex(focus));
        }
        hudUp = false;
        for (const auto& w : mappedTopLevels()) {
            if (w.overrideRedirect) {
                hudSightings.push_back(w);
                hudUp = true;
            }
        }
        program->settle(50ms);
    };

    const auto reading = test::librivox("0880");
    const size_t from = program->mark();
    test::xdotool({"keydown", "Alt_R"});
    ASSERT_TRUE(program->waitFor("KIVO live started", from, 10s)) << program->transcript(from);
    auto playing = std::async(std::launch::async, [&] { return test::soundServer().play(reading.file); });
    while (playing.wait_for(0ms) != std::future_status::ready) {
        sample();
    }
    EXPECT_EQ(playing.get(), 0);
    const size_t heldSightings = hudSightings.size();
    program->settle(300ms);  // the tail of the playback is still on its way through the sound server
    test::xdotool({"keyup", "Alt_R"});

    const auto deadline = Clock::now() + 60s;
    std::optional<size_t> result;
    while (!result && Clock::now() < deadline) {
        sample();
        result = program->waitFor("KIVO hud result ", from, 0ms);
    }
    ASSERT_TRUE(result) << program->transcript(from);
    const auto resultAt = program->lines()[*result].at;
    std::optional<Clock::duration> hudGone;
    while (Clock::now() < resultAt + 8s) {
        sample();
        if (!hudUp) {
            hudGone = Clock::now() - resultAt;
            break;
        }
    }

    EXPECT_FALSE(program->linesStartingWith("KIVO hud recording", from).empty()) << program->transcript(from);
    EXPECT_EQ(program->lines()[*result].text, "KIVO hud result Inserted") << program->transcript(from);
    EXPECT_EQ(field->text(), kModelSentence);
    EXPECT_TRUE(focusLost.empty()) << "the entry " << hex(*entryWindow) << " (input focus " << hex(entryFocus)
                                   << ") lost the focus " << focusLost.size()
                                   << " times, first: " << (focusLost.empty() ? "" : focusLost.front());

    ASSERT_GT(heldSightings, 0u) << "no HUD window while the key was held";
    size_t settledSightings = 0;
    for (const auto& w : hudSightings) {
        SCOPED_TRACE(w.describe());
        // xwininfo reads position and size in separate requests, so a sighting in the middle of a resize can
        // pair one frame's position with the next frame's width: only settled sizes say where it sits.
        if (w.height == 36 || w.height == 78) {
            ++settledSightings;
            EXPECT_LE(std::abs(w.x + w.width / 2 - screenCentre), 2) << "centred";
        }
        EXPECT_GE(w.y, 0);
        EXPECT_LE(w.y, 60) << "at the top";
    }
    EXPECT_GT(settledSightings, 0u) << "the HUD was never seen at rest";
    ASSERT_TRUE(hudGone) << "the HUD was still mapped 8 s after the result: " << describe(mappedTopLevels());
    // It stays up for the result's dismissal time, then folds away.
    EXPECT_GE(*hudGone, 4s) << std::chrono::duration_cast<std::chrono::milliseconds>(*hudGone).count()
                            << " ms";
}

// A second start asks the running program to show its main window and ends at once, whether the window
// was closed (which only hides it) or minimised.
TEST_F(Shell, ASecondStartShowsTheRunningProgramsWindow) {
    program = std::make_unique<DictationProgram>(nlohmann::json{{"outputMode", "verbatim"}});
    const auto main = mainWindow();
    ASSERT_TRUE(main) << "no main window at launch:\n" << describe(windowsOf(program->pid()));

    struct Case {
        const char* name;
        std::vector<std::string> putAway;  // xdotool arguments
    };
    const Case cases[] = {
        {"closed by the window manager",
         {"windowactivate", "--sync", std::to_string(main->id), "key", "alt+F4"}},
        {"minimised", {"windowminimize", "--sync", std::to_string(main->id)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto goneAway = [&] {
            return poll<bool>(*program, 5s, [&]() -> std::optional<bool> {
                const auto w = window(main->id);
                return w && !w->viewable ? std::optional<bool>(true) : std::nullopt;
            });
        };
        test::xdotool(c.putAway);
        // A window manager busy with a program still starting may let the first request pass unheard; a
        // user would simply press again.
        if (!goneAway()) {
            test::xdotool(c.putAway);
        }
        ASSERT_TRUE(goneAway()) << "the main window did not go away";

        const auto started = Clock::now();
        test::ChildProcess second(DUZURUZ_BINARY, {});
        auto status = second.wait(5s);
        if (!status) {
            ADD_FAILURE() << "the second start is still running after 5 s";
            second.kill();
            continue;
        }
        EXPECT_EQ(*status, 0);
        EXPECT_LT(Clock::now() - started, 3s);

        EXPECT_TRUE(poll<bool>(*program, 5s,
                               [&]() -> std::optional<bool> {
                                   const auto w = window(main->id);
                                   return w && w->viewable && activeWindow() == main->id
                                              ? std::optional<bool>(true)
                                              : std::nullopt;
                               }))
            << "the main window is not shown and active again: "
            << window(main->id).value_or(XWindow{}).describe() << ", active " << hex(activeWindow());
        EXPECT_EQ(program->linesStartingWith("KIVO listening", 0).size(), 1u) << "still one program";
    }
}

}  // namespace
}  // namespace duzuruz
