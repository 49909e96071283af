#pragma once

#include <string>

namespace duzuruz {

// The transcription server as the settings page sees it: where it is, and whether it answers.
class SpeechServerPort {
  public:
    struct Probe {
        bool answers = false;
        std::string message;  // why it does not answer, or why it was not asked; empty when it answers
    };
    virtual ~SpeechServerPort() = default;
    // Main thread, returns at once: later dictations and probes use this server and model. An empty
    // endpoint: no server, PocketSphinx transcribes.
    virtual void configure(const std::string& endpoint, const std::string& model) = 0;
    // Blocks until the server answers or the short check's timeout; called off the main thread.
    virtual Probe probe() = 0;
};

}  // namespace duzuruz
