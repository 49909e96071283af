#pragma once

#include "app/TextInserter.hpp"
#include "core/audio/AudioBuffer.hpp"
#include "core/audio/LiveAudioStream.hpp"
#include "core/review/DetailedTranscription.hpp"
#include "core/rewrite/Transform.hpp"
#include "services/clipboard/Clipboard.hpp"
#include "services/sound/SystemSounds.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace duzuruz {

// What the dictation controller drives, each behind a small interface so its tests can run whole
// dictations with stand-ins and the program with the real components.

// What went wrong while a recording ran. The recording keeps what it has.
struct RecordingFailure {
    enum class Kind {
        microphone,  // the microphone stopped delivering: nothing after this was heard
        file,        // the file misses audio that the live stream still had (a full disk)
    };
    Kind kind = Kind::microphone;
    std::string description;
};

// Main thread only, except where said.
class RecorderPort {
  public:
    virtual ~RecorderPort() = default;
    // Throws when the microphone or the file cannot be opened.
    virtual std::shared_ptr<LiveAudioStream> start() = 0;
    virtual std::optional<std::filesystem::path> stop() = 0;
    virtual void cancel() = 0;
    virtual bool isRecording() const = 0;
    virtual bool takeStreamingOverrun() = 0;
    // The file the running recording is being written to, for readers that follow it.
    virtual std::optional<std::filesystem::path> recordingFile() const { return std::nullopt; }
    // Told of the first failure of each kind while recording, on whatever thread met it. Set it once, and
    // to nothing before the receiver goes.
    virtual void setOnFailure(std::function<void(const RecordingFailure&)> handler) { (void)handler; }
    // The failures of the recording that stop() handed over (each one has happened by then). Reading clears
    // them.
    virtual std::vector<RecordingFailure> takeFailures() { return {}; }
};

// Main thread only.
class AmbientMeterPort {
  public:
    virtual ~AmbientMeterPort() = default;
    virtual void start() = 0;  // throws when no microphone can be opened
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};

// The accurate transcription of a recording, decoded while the recording is still being written.
// Destroying it stops it, which can take a moment: not on the main thread.
class AccuratePass {
  public:
    virtual ~AccuratePass() = default;
    // The recording is complete: decodes what is left and returns what transcribeDetailed gives for the
    // finished file. Throws what stopped the pass; called once.
    virtual DetailedTranscription finish() = 0;
};

// Blocking calls, made off the main thread: the live calls from one thread in order, the file calls
// from another, streamLiveAudio from the live audio pump between startLive and the end of the session.
class RecognizerPort {
  public:
    using UpdateCallback = std::function<void(const std::string& finalized, const std::string& provisional)>;
    virtual ~RecognizerPort() = default;
    // Loads the speech model; later calls return at once. Throws what to install when it is missing.
    virtual void prepare() = 0;
    // Main thread, returns at once: later sessions use the new language; a running one ends on the old.
    virtual void setLocale(const std::string& locale) = 0;
    virtual void startLive(const std::vector<std::string>& biasTerms, UpdateCallback onUpdate) = 0;
    virtual void streamLiveAudio(const AudioBuffer& buffer) = 0;
    virtual std::string finishLive() = 0;
    virtual void cancelLive() noexcept = 0;
    virtual DetailedTranscription transcribeDetailed(const std::filesystem::path& file,
                                                     const std::vector<std::string>& biasTerms) = 0;
    // Returns at once: a pass over `file` as the recorder writes it, or none when this recogniser has
    // only the whole-file pass.
    virtual std::unique_ptr<AccuratePass> startAccuratePass(const std::filesystem::path& file,
                                                            std::vector<std::string> biasTerms) {
        (void)file;
        (void)biasTerms;
        return nullptr;
    }
};

// Main thread only; completions run on the main thread.
class DeliveryPort {
  public:
    using Target = TextInserter::Target;
    virtual ~DeliveryPort() = default;
    virtual void captureTarget(std::function<void(std::optional<Target>)> completion) = 0;
    virtual void insert(std::string text, std::optional<Target> target,
                        std::function<void(TextInserter::Result)> completion) = 0;
    // Clears the clipboard and puts the text on it.
    virtual void copy(const std::string& text) = 0;

    // The selected text of a captured target (its focused element first, else Ctrl+C while its window is
    // still active, which leaves the copy on the clipboard); absent when nothing is selected.
    using Selection = TextInserter::Selection;
    virtual void copySelection(const Target& target,
                               std::function<void(std::optional<Selection>)> completion) = 0;
    virtual SavedClipboard saveClipboard() = 0;
    virtual void restoreClipboard(const SavedClipboard& saved) = 0;
};

// The desktop-wide shortcuts of the selection transforms. Main thread only; presses arrive on it.
class ShortcutPort {
  public:
    struct Press {
        char key = 0;  // '1', '2'
        ShortcutModifiers modifiers;
    };
    virtual ~ShortcutPort() = default;
    // Takes Alt+1 and Alt+2 for the whole desktop (whatever Caps Lock and Num Lock say), so the focused
    // application does not act on them too. Returns what keeps them from working, e.g. another program
    // holding them; what could be taken still works.
    virtual std::optional<std::string> start(std::function<void(Press)> onPress) = 0;
    virtual void stop() = 0;
};

class SoundPort {
  public:
    virtual ~SoundPort() = default;
    virtual void play(SystemSound sound) = 0;  // never blocks, never fails
};

// The floating panel that follows a dictation. Calls other than showRecording act only on a panel that is
// already on screen.
class DictationHUD {
  public:
    virtual ~DictationHUD() = default;
    virtual void showRecording() = 0;
    virtual void showProcessing() = 0;
    virtual void showMessage(const std::string& text) = 0;
    virtual void showResult(const std::string& text, const std::string& status) = 0;
    virtual void hide() = 0;
};

// Until the panel exists the controller talks to this one.
class NoHUD : public DictationHUD {
  public:
    void showRecording() override {}
    void showProcessing() override {}
    void showMessage(const std::string&) override {}
    void showResult(const std::string&, const std::string&) override {}
    void hide() override {}
};

// Hands every call to the HUD set later: the controller needs one from the start, the window comes with
// the interface.
class ForwardingHUD : public DictationHUD {
  public:
    void setTarget(DictationHUD* target) { target_ = target ? target : &none_; }
    void showRecording() override { target_->showRecording(); }
    void showProcessing() override { target_->showProcessing(); }
    void showMessage(const std::string& text) override { target_->showMessage(text); }
    void showResult(const std::string& text, const std::string& status) override {
        target_->showResult(text, status);
    }
    void hide() override { target_->hide(); }

  private:
    NoHUD none_;
    DictationHUD* target_ = &none_;
};

// The local model server as the settings page sees it.
class RewriteServerPort {
  public:
    struct Probe {
        bool answers = false;
        std::vector<std::string> models;  // as the server lists them
        std::string message;  // why it does not answer, or what is missing; empty when all is well
    };
    virtual ~RewriteServerPort() = default;
    // Main thread, returns at once: later requests and probes go to this server and model.
    virtual void configure(const std::string& endpoint, const std::string& model) = 0;
    // Blocks until the server answers or the short availability timeout; called off the main thread.
    virtual Probe probe() = 0;
};

struct DictationPorts {
    RecorderPort* recorder = nullptr;
    AmbientMeterPort* ambientMeter = nullptr;
    RecognizerPort* recognizer = nullptr;
    DeliveryPort* delivery = nullptr;
    SoundPort* sounds = nullptr;
    DictationHUD* hud = nullptr;
};

}  // namespace duzuruz
