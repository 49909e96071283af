/*
 * Wraps one PulseAudio threaded main loop and one context. connect starts the loop, creates the
 * context while holding the loop lock, then blocks in waitUntil until the context is ready, has
 * failed or the timeout fires. waitUntil and complete both depend on loop-thread callbacks calling
 * signal to wake the waiting thread. They run with Lock held, because pa_threaded_mainloop_wait
 * releases that lock while sleeping and takes it back before returning. The destructor disconnects
 * under the lock, stops the loop without it, and only then releases the context and the loop.
 */
#include "services/audio/PulseConnection.hpp"

namespace duzuruz {

// The numeric code travels on the Error and the library's text for it goes into the message.
Error soundServerError(const std::string& step, int code) {
    return Error("PulseAudio", code,
                 step + " failed (PulseAudio " + std::to_string(code) + ": " + pa_strerror(code) + ")");
}

PulseConnection::Lock::Lock(PulseConnection& connection) : loop_(connection.loop_) {
    pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock() {
    pa_threaded_mainloop_unlock(loop_);
}

std::unique_ptr<PulseConnection> PulseConnection::connect(std::chrono::milliseconds timeout) {
    const std::string step = "Connect to sound server";
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<PulseConnection> connection(new PulseConnection);
    connection->loop_ = pa_threaded_mainloop_new();
    if (!connection->loop_) {
        throw soundServerError(step, PA_ERR_INTERNAL);
    }
    // Clearing loop_ after freeing it makes the destructor skip all teardown.
    if (pa_threaded_mainloop_start(connection->loop_) < 0) {
        pa_threaded_mainloop_free(connection->loop_);
        connection->loop_ = nullptr;
        throw soundServerError(step, PA_ERR_INTERNAL);
    }
    // Declared after `connection`, so on a throw it unlocks before the connection's destructor
    // takes the lock again.
    Lock lock(*connection);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Vadavuv Kivo");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "DuzuruzOzir");
    connection->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(connection->loop_),
                                                        "Vadavuv Kivo", properties);
    pa_proplist_free(properties);
    if (!connection->context_) {
        throw soundServerError(step, PA_ERR_INTERNAL);
    }
    // The callback only wakes the waiter; the predicate below reads the state itself.
    pa_context_set_state_callback(
        connection->context_, [](pa_context*, void* self) { static_cast<PulseConnection*>(self)->signal(); },
        connection.get());
    // A null server name uses the default that the environment gives, and NOAUTOSPAWN keeps the
    // call from starting a server.
    if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        throw soundServerError(step, connection->lastError());
    }
    pa_context* context = connection->context_;
    const bool settled = connection->waitUntil(
        [context] {
            // Stops on READY, or on any state that is no longer good (failed or terminated), so a
            // refused connection ends the wait at once.
            return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
                   pa_context_get_state(context) == PA_CONTEXT_READY;
        },
        timeout);
    if (!settled) {
        throw soundServerError(step, PA_ERR_TIMEOUT);
    }
    // A terminal state that is not READY is reported with the context's own error code.
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
        throw soundServerError(step, connection->lastError());
    }
    return connection;
}

PulseConnection::~PulseConnection() {
    if (!loop_) {
        return;
    }
    // The lock lives only in this block, because the loop thread cannot be stopped while this
    // thread holds its lock.
    if (context_) {
        Lock lock(*this);
        // Removing the callback keeps the loop thread from signalling through an object that is
        // being destroyed.
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
    }
    pa_threaded_mainloop_stop(loop_);
    if (context_) {
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
}

int PulseConnection::lastError() const {
    // PA_OK would read as no error at all, so both no context and a zero code become a lost
    // connection.
    const int code = context_ ? pa_context_errno(context_) : PA_ERR_CONNECTIONTERMINATED;
    return code != PA_OK ? code : PA_ERR_CONNECTIONTERMINATED;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // Lives on this stack frame; the timer is freed before returning, so its callback never sees
    // the struct after the frame is gone.
    struct Deadline {
        PulseConnection* connection;
        bool passed = false;
    } deadline{this};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when;
    pa_gettimeofday(&when);
    // The deadline is absolute: the current time plus the timeout converted to microseconds.
    pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()) * PA_USEC_PER_MSEC);
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            auto* d = static_cast<Deadline*>(userdata);
            d->passed = true;
            d->connection->signal();
        },
        &deadline);
    // Rechecks after every wake-up, since signals also arrive for unrelated state changes.
    while (!done() && !deadline.passed) {
        pa_threaded_mainloop_wait(loop_);
    }
    api->time_free(timer);
    // Tests `done` once more, so a condition met just as the deadline fired still counts as
    // success.
    return done();
}

bool PulseConnection::complete(pa_operation* operation, std::chrono::milliseconds timeout) {
    // A null operation means the request could not be sent.
    if (!operation) {
        return false;
    }
    pa_operation_set_state_callback(
        operation, [](pa_operation*, void* self) { static_cast<PulseConnection*>(self)->signal(); }, this);
    const bool finished =
        waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, timeout);
    // The callback is removed before the operation is released so it can never signal a connection
    // that has since gone.
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    if (!finished) {
        // On timeout the operation is cancelled, which also stops its result from being acted on
        // later.
        pa_operation_cancel(operation);
    }
    const bool succeeded = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return finished && succeeded;
}

}  // namespace duzuruz
