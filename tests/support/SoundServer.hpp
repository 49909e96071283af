#pragma once

#include "TestSupport.hpp"

#include <optional>
#include <string>
#include <vector>

namespace duzuruz::test {

// A private PulseAudio daemon (scripts/test-sound-server) for the life of the object, with the null sink
// "vmic_sink" whose remapped monitor "vmic" ("VirtualMicrophone") is the default input. PULSE_SERVER
// points at it meanwhile, so everything in this process and its children uses it.
class SoundServer {
  public:
    explicit SoundServer(int rate = 48000, int channels = 2);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    const std::string& address() const { return address_; }
    // Runs pactl against this server; throws when it fails. Returns its standard output.
    std::string pactl(const std::vector<std::string>& arguments) const;
    // Plays a sound file into what the microphone hears, in real time; returns paplay's exit status.
    int play(const std::string& file) const;
    // Ends the daemon abruptly, as a crash would.
    void kill();

  private:
    TempDir dir_;
    std::string address_;
    std::optional<ScopedEnv> environment_;
};

}  // namespace duzuruz::test
