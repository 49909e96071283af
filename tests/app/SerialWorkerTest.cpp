#include "app/SerialWorker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace duzuruz {
namespace {

// Writes of the user's data must land even when the program ends right after asking for them; work that
// only mattered on screen is dropped.
TEST(SerialWorker, TheEndFinishesOrDropsWhatIsStillQueued) {
    for (const auto atExit : {SerialWorker::AtExit::finish, SerialWorker::AtExit::drop}) {
        std::atomic<int> done = 0;
        {
            SerialWorker worker(atExit);
            for (int i = 0; i < 5; ++i) {
                worker.post([&done] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    ++done;
                });
            }
        }
        if (atExit == SerialWorker::AtExit::finish) {
            EXPECT_EQ(done, 5);
        } else {
            EXPECT_LT(done, 5);
        }
    }
}

}  // namespace
}  // namespace duzuruz
