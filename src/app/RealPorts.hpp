#pragma once

#include "app/DictationPorts.hpp"
#include "core/Error.hpp"
#include "core/GuardedCallback.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace duzuruz {

class AmbientAudioMeter;
class AudioRecorder;
class Clipboard;
class GlobalShortcuts;
class HttpRewriteEngine;
class SettingsStore;
class Transcriber;

// The controller's services on the real components.

class RecorderOnPulse : public RecorderPort {
  public:
    explicit RecorderOnPulse(AudioRecorder& recorder);
    ~RecorderOnPulse() override;
    RecorderOnPulse(const RecorderOnPulse&) = delete;
    RecorderOnPulse& operator=(const RecorderOnPulse&) = delete;
    std::shared_ptr<LiveAudioStream> start() override;
    std::optional<std::filesystem::path> stop() override;
    void cancel() override;
    bool isRecording() const override;
    bool takeStreamingOverrun() override;
    std::optional<std::filesystem::path> recordingFile() const override;
    void setOnFailure(std::function<void(const RecordingFailure&)> handler) override;
    std::vector<RecordingFailure> takeFailures() override;

  private:
    void failed(const Error& error);  // the recorder's threads

    AudioRecorder& recorder_;
    GuardedCallback<const RecordingFailure&> onFailure_;
    std::mutex failuresMutex_;
    std::vector<RecordingFailure> failures_;  // of the running or last stopped recording
};

class AmbientMeterOnPulse : public AmbientMeterPort {
  public:
    explicit AmbientMeterOnPulse(AmbientAudioMeter& meter) : meter_(meter) {}
    void start() override;
    void stop() override;
    bool isRunning() const override;

  private:
    AmbientAudioMeter& meter_;
};

// One recogniser per language; a change of language takes effect with the next session.
class PocketSphinxRecognizer : public RecognizerPort {
  public:
    explicit PocketSphinxRecognizer(const std::string& locale);
    ~PocketSphinxRecognizer() override;
    void prepare() override;
    void setLocale(const std::string& locale) override;
    void startLive(const std::vector<std::string>& biasTerms, UpdateCallback onUpdate) override;
    void streamLiveAudio(const AudioBuffer& buffer) override;
    std::string finishLive() override;
    void cancelLive() noexcept override;
    DetailedTranscription transcribeDetailed(const std::filesystem::path& file,
                                             const std::vector<std::string>& biasTerms) override;
    // None when DUZURUZ_ACCURATE_PASS=whole-file, which the latency benchmark compares against.
    std::unique_ptr<AccuratePass> startAccuratePass(const std::filesystem::path& file,
                                                    std::vector<std::string> biasTerms) override;

  private:
    struct Engine;
    std::shared_ptr<Engine> current() const;
    static void prepare(Engine& engine);

    mutable std::mutex mutex_;
    std::shared_ptr<Engine> current_;
    std::shared_ptr<Engine> live_;  // the engine of the running live session
};

class DesktopDelivery : public DeliveryPort {
  public:
    DesktopDelivery(TextInserter& inserter, Clipboard& clipboard)
        : inserter_(inserter), clipboard_(clipboard) {}
    void captureTarget(std::function<void(std::optional<Target>)> completion) override;
    void insert(std::string text, std::optional<Target> target,
                std::function<void(TextInserter::Result)> completion) override;
    void copy(const std::string& text) override;
    void copySelection(const Target& target,
                       std::function<void(std::optional<Selection>)> completion) override;
    SavedClipboard saveClipboard() override;
    void restoreClipboard(const SavedClipboard& saved) override;

  private:
    TextInserter& inserter_;
    Clipboard& clipboard_;
};

class ThemeSounds : public SoundPort {
  public:
    explicit ThemeSounds(SystemSounds& sounds) : sounds_(sounds) {}
    void play(SystemSound sound) override;

  private:
    SystemSounds& sounds_;
};

// The settings page's view of the model server the rewriting engine uses.
class RewriteServerOverHttp : public RewriteServerPort {
  public:
    // `store` supplies the opt-in for a remote server, which is set in the settings file by hand.
    RewriteServerOverHttp(HttpRewriteEngine& engine, const SettingsStore& store)
        : engine_(engine), store_(store) {}
    void configure(const std::string& endpoint, const std::string& model) override;
    Probe probe() override;

  private:
    HttpRewriteEngine& engine_;
    const SettingsStore& store_;
};

// Alt+1 and Alt+2 taken for the whole X desktop while started.
class X11Shortcuts : public ShortcutPort {
  public:
    X11Shortcuts();
    ~X11Shortcuts() override;
    std::optional<std::string> start(std::function<void(Press)> onPress) override;
    void stop() override;

  private:
    std::unique_ptr<GlobalShortcuts> shortcuts_;
};

// Reports every call in the debug trace before handing it on.
class TracedHUD : public DictationHUD {
  public:
    explicit TracedHUD(DictationHUD& hud) : hud_(hud) {}
    void showRecording() override;
    void showProcessing() override;
    void showMessage(const std::string& text) override;
    void showResult(const std::string& text, const std::string& status) override;
    void hide() override;

  private:
    DictationHUD& hud_;
};

}  // namespace duzuruz
