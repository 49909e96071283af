// The bus's own thread, without an accessibility bus to talk to.
#include "services/accessibility/AccessibilityBus.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;

// Counts this process's threads as the entries of /proc/self/task, which on Linux holds one entry
// per thread.
long threadCount() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks));
}

// Each bus starts its own thread, so twenty buses created and destroyed at once must leave the
// count where it began; a thread the destructor did not stop and join would raise it.
TEST(AccessibilityBus, DestroyedRightAfterCreationItStopsItsThread) {
    // ThreadSanitizer's own thread starts with the first thread it sees; count after it is there.
    { AccessibilityBus warmUp; }
    const long before = threadCount();
    for (int i = 0; i < 20; ++i) {
        AccessibilityBus bus;
    }
    EXPECT_EQ(threadCount(), before);
}

TEST(AccessibilityBus, WorkPostedAtOnceRunsOnItsThreadAndFailsWithoutABus) {
    // For this scope the bus address points at a socket path that does not exist, so every lookup
    // fails instead of reaching a real session bus.
    test::ScopedEnv address("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/duzuruz-no-accessibility-bus");
    for (int i = 0; i < 20; ++i) {
        AccessibilityBus bus;
        // The promise sits in a shared_ptr that the callback captures by value, so it stays alive
        // for as long as the callback can run on the bus's thread.
        auto answer = std::make_shared<std::promise<std::pair<std::thread::id, bool>>>();
        bus.findFocusedElement(std::nullopt, [answer](std::optional<FocusedElement> found) {
            answer->set_value({std::this_thread::get_id(), found.has_value()});
        });
        auto future = answer->get_future();
        // The 10 s bound makes a callback that never comes fail the test instead of hanging it.
        ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
        const auto [thread, found] = future.get();
        EXPECT_NE(thread, std::this_thread::get_id()) << "the library is used from one thread only";
        EXPECT_FALSE(found);
    }
}

}  // namespace
}  // namespace duzuruz
