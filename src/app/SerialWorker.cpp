/*
 * Runs posted tasks one at a time on a single background thread, in posting order, waking it
 * through a condition variable; the destructor drops or finishes the queue and then joins.
 */
#include "app/SerialWorker.hpp"

#include "core/Log.hpp"

#include <QMetaObject>
#include <QObject>

namespace duzuruz {

// thread_ is declared last, so the lock, queue and flags exist before run() starts.
SerialWorker::SerialWorker(AtExit atExit) : atExit_(atExit), thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (atExit_ == AtExit::drop) {
            tasks_.clear();
        }
    }
    wake_.notify_all();
    thread_.join();
}

void SerialWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Once the destructor has begun, new tasks are silently discarded.
        if (stopping_) {
            return;
        }
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void SerialWorker::run() {
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            // Waking with an empty queue can only mean stopping_ was set.
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                return;  // stopping, and nothing left to finish
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            // Runs without the lock, so a task may post further tasks.
            task();
        } catch (const std::exception& e) {
            // A task that throws loses its own work, not the thread that serves every later task.
            log::info(std::string("Vadavuv Kivo background task failed: ") + e.what());
        }
    }
}

void postTo(QObject* context, std::function<void()> task) {
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

}  // namespace duzuruz
