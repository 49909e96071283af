/*
 * Checks that a second SingleInstance reaches a listening first one and runs its show callback
 * once per request, and that a socket file left with no listener is taken over by the next start.
 * Each test points XDG_RUNTIME_DIR at a fresh temporary folder. One QCoreApplication, made when
 * first needed, serves every test. Asking blocks, so it runs on another thread while the test
 * thread turns the event loop that serves the listener.
 */
#include "TestSupport.hpp"
#include "app/SingleInstance.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <future>

namespace duzuruz {
namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Statics keep argc and argv alive as long as the application object, which holds on to
        // them; later tests find the instance and make none.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "app_tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication application(argc, argv);
        }
    }

    // Asks from another thread, as a second process would, while this thread's event loop serves.
    bool askWhileServing(SingleInstance& asker) {
        auto answer = std::async(std::launch::async, [&] { return asker.askRunningInstanceToShow(); });
        while (answer.wait_for(10ms) != std::future_status::ready) {
            QCoreApplication::processEvents();
        }
        return answer.get();
    }

    // Declared before the variable that points at it, so the folder exists first and is removed
    // only after the old value is restored.
    test::TempDir runtime;
    test::ScopedEnv runtimeDirectory{"XDG_RUNTIME_DIR", runtime.path().string()};
};

TEST_F(SingleInstanceTest, ASecondStartAsksTheFirstToShowItself) {
    SingleInstance first;
    EXPECT_FALSE(first.askRunningInstanceToShow());  // nobody runs yet
    int shows = 0;
    ASSERT_TRUE(first.listen([&] { ++shows; }));

    SingleInstance second;
    EXPECT_TRUE(askWhileServing(second));
    EXPECT_EQ(shows, 1);
    // A second request from the same asker counts again, so serving goes on after the first one.
    EXPECT_TRUE(askWhileServing(second));
    EXPECT_EQ(shows, 2);
}

// A crash leaves the socket file behind with nobody listening: the next start takes it over.
TEST_F(SingleInstanceTest, ASocketLeftByACrashIsTakenOver) {
    SingleInstance instance;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", instance.path().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(instance.path()));

    EXPECT_FALSE(instance.askRunningInstanceToShow());
    int shows = 0;
    ASSERT_TRUE(instance.listen([&] { ++shows; }));
    SingleInstance later;
    EXPECT_TRUE(askWhileServing(later));
    EXPECT_EQ(shows, 1);
}

}  // namespace
}  // namespace duzuruz
