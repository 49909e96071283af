#pragma once

#include "core/profile/VoiceProfile.hpp"
#include "core/settings/Hotkey.hpp"
#include "core/settings/OutputMode.hpp"
#include "core/studio/StudioConsole.hpp"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace duzuruz {

// The settings and permissions the views show. Main thread only; the controller's setters keep it in step
// with the settings store.
class SettingsState : public QObject {
    Q_OBJECT

  public:
    // What the settings page last learned about the local model server.
    struct RewriteServerStatus {
        enum class Phase { unknown, checking, answers, unreachable };
        Phase phase = Phase::unknown;
        std::vector<std::string> models;  // as the server lists them
        std::string message;              // why it does not answer, or what is missing
        bool operator==(const RewriteServerStatus&) const = default;
    };

    // What the settings page last learned about the transcription server.
    using SpeechServerStatus = duzuruz::SpeechServerStatus;

    struct Values {
        Hotkey hotkey = Hotkey::rightOption;
        std::string localeID = "en-US";
        bool saveHistory = false;
        OutputMode outputMode = OutputMode::prompt;
        bool autoPaste = true;
        bool autoCopy = false;
        bool startAtLogin = false;  // whether the autostart entry is there, not only what was asked
        bool micAuthorized = false;
        bool axTrusted = false;
        std::optional<VoiceProfile> voiceProfile;
        std::string rewriteEndpoint;  // the model server's base address
        std::string rewriteModel;     // empty: the first model it lists
        RewriteServerStatus rewriteServer;
        std::string speechEndpoint;  // the transcription server's base address; empty: none
        std::string speechModel;     // empty: the server's default
        SpeechServerStatus speechServer;
        std::vector<std::string> supportedLocaleIDs;  // installed speech models, filled on demand

        bool operator==(const Values&) const = default;
    };

    const Values& values() const { return values_; }
    Hotkey hotkey() const { return values_.hotkey; }
    const std::string& localeID() const { return values_.localeID; }
    bool saveHistory() const { return values_.saveHistory; }
    OutputMode outputMode() const { return values_.outputMode; }
    bool autoPaste() const { return values_.autoPaste; }
    bool autoCopy() const { return values_.autoCopy; }
    bool startAtLogin() const { return values_.startAtLogin; }
    bool micAuthorized() const { return values_.micAuthorized; }
    bool axTrusted() const { return values_.axTrusted; }
    const std::optional<VoiceProfile>& voiceProfile() const { return values_.voiceProfile; }

    // Applies `change` to a copy and announces it when something differs.
    template <typename Change>
    void update(Change&& change) {
        Values next = values_;
        change(next);
        if (!(next == values_)) {
            values_ = std::move(next);
            emit changed();
        }
    }

  signals:
    void changed();

  private:
    Values values_;
};

}  // namespace duzuruz
