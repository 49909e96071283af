#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class QObject;

namespace duzuruz {

// One background thread that runs its tasks in the order they were posted: the controller's blocking
// work (the recogniser, the model server, files) stays off the interface thread without racing itself.
class SerialWorker {
  public:
    // What the end does with posted tasks that have not run: work that only matters while the program
    // shows it is dropped; writes of the user's data are finished.
    enum class AtExit { drop, finish };

    explicit SerialWorker(AtExit atExit = AtExit::drop);
    // Drops (or, with AtExit::finish, runs) what has not started and waits for the running task.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> task);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    AtExit atExit_;
    std::thread thread_;
};

// Runs `task` on the thread of `context` on a later turn of its event loop; dropped when `context` is
// gone by then, so work that outlives its owner does nothing.
void postTo(QObject* context, std::function<void()> task);

}  // namespace duzuruz
