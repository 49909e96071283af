/*
 * Checks two static entry points of X11Desktop: looksLikeTerminal against dot-joined window class
 * strings for known terminals, other programs and the empty string, and open, which must return
 * null and write a readable reason when DISPLAY is unset.
 */
#include "services/x11/X11Desktop.hpp"

#include <gtest/gtest.h>

namespace duzuruz {
namespace {

TEST(X11Desktop, TerminalsAreToldApartByWindowClass) {
    const std::pair<const char*, bool> cases[] = {
        {"xterm.XTerm", true},
        {"gnome-terminal-server.Gnome-terminal", true},
        {"konsole.konsole", true},
        {"Alacritty.Alacritty", true},
        {"kitty.kitty", true},
        {"urxvt.URxvt", true},
        {"st-256color.st-256color", true},
        {"python3.Gtk_field.py", false},
        {"gedit.Gedit", false},
        {"navigator.Firefox", false},
        {"", false},
    };
    for (const auto& [wmClass, terminal] : cases) {
        EXPECT_EQ(X11Desktop::looksLikeTerminal(wmClass), terminal) << wmClass;
    }
}

TEST(X11Desktop, OpeningWithoutADisplaySaysWhy) {
    const char* saved = std::getenv("DISPLAY");
    // Copied into a std::string because unsetenv may invalidate the pointer getenv returned;
    // DISPLAY is put back afterwards only if it was set before.
    const std::string previous = saved ? saved : "";
    ::unsetenv("DISPLAY");
    std::string problem;
    EXPECT_EQ(X11Desktop::open(&problem), nullptr);
    EXPECT_EQ(problem, "no X display (DISPLAY is not set)");
    if (saved) {
        ::setenv("DISPLAY", previous.c_str(), 1);
    }
}

}  // namespace
}  // namespace duzuruz
