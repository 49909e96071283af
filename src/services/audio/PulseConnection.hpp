#pragma once

#include "core/Error.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace duzuruz {

// The error of a failed step with a sound-server code: "<step> failed (PulseAudio <code>: <message>)".
Error soundServerError(const std::string& step, int code);

// A connection to the sound server that the environment names (PULSE_SERVER, else the user's own). Never
// starts a server. Callbacks run on the connection's loop thread with the loop lock held: they must not
// lock, wait or tear anything down.
class PulseConnection {
  public:
    static constexpr std::chrono::milliseconds defaultTimeout{3000};

    // Throws the "Connect to sound server" error when no server answers in time.
    static std::unique_ptr<PulseConnection> connect(std::chrono::milliseconds timeout = defaultTimeout);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Holds the loop lock for its lifetime. Everything below except `connect` needs it.
    class Lock {
      public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

      private:
        pa_threaded_mainloop* loop_;
    };

    pa_context* context() const { return context_; }
    pa_threaded_mainloop* loop() const { return loop_; }
    // The code of the context's last failure; a lost connection when it reports none.
    int lastError() const;

    // Waits until `done()` holds or the timeout passes (false then). A callback that changes what `done`
    // reads must call signal().
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = defaultTimeout);
    // Waits for an operation to finish and releases it; false when it could not start or timed out.
    bool complete(pa_operation* operation, std::chrono::milliseconds timeout = defaultTimeout);
    // From a callback: wakes whoever waits.
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

  private:
    PulseConnection() = default;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

}  // namespace duzuruz
