// Protocol errors on a real X server: each query traps its own, and nobody else's.
#include "DesktopFixtures.hpp"
#include "services/x11/X11Desktop.hpp"
#include "services/x11/X11Display.hpp"

#include <gtest/gtest.h>

// After the test framework, whose names Xlib's macros (None, Bool) would replace.
#include <X11/Xlib.h>

namespace duzuruz {
namespace {

int errorsSeen = 0;

int countError(Display*, XErrorEvent*) {
    ++errorsSeen;
    return 0;
}

// Stands in for the program's own handler for errors nobody trapped.
class X11Errors : public ::testing::Test {
  protected:
    void SetUp() override {
        test::Desktop::get();
        errorsSeen = 0;
        previous_ = XSetErrorHandler(countError);
        other_ = X11Display::open();
        ASSERT_TRUE(other_);
        // A window id that existed and is gone, as after a window closes.
        gone_ = XCreateSimpleWindow(other_->get(), other_->root(), 0, 0, 1, 1, 0, 0, 0);
        XDestroyWindow(other_->get(), gone_);
        XSync(other_->get(), False);
    }
    void TearDown() override { XSetErrorHandler(previous_); }

    // A request that fails, on a connection that is not the one under test.
    void failOnTheOtherConnection() {
        XWindowAttributes attributes;
        EXPECT_EQ(XGetWindowAttributes(other_->get(), gone_, &attributes), 0);
    }

    XErrorHandler previous_ = nullptr;
    std::optional<X11Display> other_;
    Window gone_ = 0;
};

TEST_F(X11Errors, ATrapCatchesOnlyItsOwnConnectionsErrors) {
    auto own = X11Display::open();
    ASSERT_TRUE(own);
    XWindowAttributes attributes;
    {
        X11ErrorTrap trap(own->get());
        XGetWindowAttributes(own->get(), own->root(), &attributes);
        EXPECT_FALSE(trap.failed());
        XGetWindowAttributes(own->get(), gone_, &attributes);
        EXPECT_TRUE(trap.failed());
        failOnTheOtherConnection();
        EXPECT_EQ(errorsSeen, 1);
    }
    failOnTheOtherConnection();
    EXPECT_EQ(errorsSeen, 2) << "the handler is back once the trap ends";
}

TEST_F(X11Errors, TheDesktopAsksAboutGoneWindowsWithoutSwallowingOtherErrors) {
    auto desktop = X11Desktop::open();
    ASSERT_TRUE(desktop);
    EXPECT_FALSE(desktop->windowExists(gone_));
    desktop->requestActivation(gone_);
    desktop->activeWindow();
    EXPECT_EQ(errorsSeen, 0);
    failOnTheOtherConnection();
    EXPECT_EQ(errorsSeen, 1);
}

}  // namespace
}  // namespace duzuruz
