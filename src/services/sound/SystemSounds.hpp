#pragma once

#include <memory>
#include <string_view>

namespace duzuruz {

enum class SystemSound { pop, tink, basso };

// The program's short feedback sounds, played as sound-theme events through libcanberra. Sound is optional:
// without a sound server or a theme they are silent, never an error.
//
// Everything that talks to the sound server runs on a worker thread of its own, because a server that
// accepts the connection but never answers stalls libcanberra without a time limit.
class SystemSounds {
  public:
    // Starts the worker, which connects to the sound server; returns at once.
    SystemSounds();
    // Waits briefly for the worker; one stuck on an unresponsive server is left to finish on its own.
    ~SystemSounds();
    SystemSounds(const SystemSounds&) = delete;
    SystemSounds& operator=(const SystemSounds&) = delete;

    // Returns at once, from any thread. A sound the worker cannot start soon after it was asked for is
    // dropped rather than played late.
    void play(SystemSound sound) noexcept;

    // The sound-theme event id: "message-new-instant", "complete", "dialog-error".
    static std::string_view eventId(SystemSound sound);
    // The name the rest of the program knows the sound by: "Pop", "Tink", "Basso".
    static std::string_view name(SystemSound sound);

  private:
    struct Player;
    static void run(const std::shared_ptr<Player>& player);

    std::shared_ptr<Player> player_;  // shared with the worker, which may outlive this object
};

}  // namespace duzuruz
