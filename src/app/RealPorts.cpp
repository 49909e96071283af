/*
 * Adapts the real audio, speech, delivery, sound, model-server, shortcut and HUD components to the
 * controller's port interfaces, mostly by forwarding each call unchanged. The recorder adapter
 * turns the recorder's errors into at most one failure of each kind per recording. It keeps them
 * under a mutex for takeFailures and also announces each one through a guarded handler. The
 * recogniser adapter holds one shared engine per locale: a locale change swaps in a new engine,
 * while a live session, a detailed transcription or an accurate pass keeps the engine it started
 * with alive through its own shared pointer. The shortcut adapter grabs one key per transform and
 * turns a failed or partial grab into a readable report.
 */
#include "app/RealPorts.hpp"

#include "app/DebugTrace.hpp"
#include "core/Log.hpp"
#include "core/settings/Settings.hpp"
#include "services/audio/AmbientAudioMeter.hpp"
#include "services/audio/AudioRecorder.hpp"
#include "services/clipboard/Clipboard.hpp"
#include "services/rewrite/HttpRewriteEngine.hpp"
#include "services/speech/Transcriber.hpp"
#include "services/x11/GlobalShortcuts.hpp"

#include <cstdlib>
#include <utility>

namespace duzuruz {

// Routes the recorder's failures into failed(). The destructor installs an empty handler again, so
// the recorder no longer holds a callback into this object once it is gone.
RecorderOnPulse::RecorderOnPulse(AudioRecorder& recorder) : recorder_(recorder) {
    recorder_.setOnFailure([this](const Error& error) { failed(error); });
}
RecorderOnPulse::~RecorderOnPulse() {
    recorder_.setOnFailure({});
}
std::shared_ptr<LiveAudioStream> RecorderOnPulse::start() {
    {
        // Clearing before the start means the new recording's failures are not swallowed by the
        // one-per-kind rule in failed() because of an earlier recording.
        std::lock_guard lock(failuresMutex_);
        failures_.clear();
    }
    return recorder_.start();
}
std::optional<std::filesystem::path> RecorderOnPulse::stop() {
    return recorder_.stop();
}
void RecorderOnPulse::cancel() {
    // The recorder is cancelled first and the list cleared afterwards, so a cancelled recording
    // leaves nothing behind for takeFailures.
    recorder_.cancel();
    std::lock_guard lock(failuresMutex_);
    failures_.clear();
}
void RecorderOnPulse::setOnFailure(std::function<void(const RecordingFailure&)> handler) {
    onFailure_.set(std::move(handler));
}
std::vector<RecordingFailure> RecorderOnPulse::takeFailures() {
    std::lock_guard lock(failuresMutex_);
    // Hands over the collected failures and leaves the list empty, so each stored failure is taken
    // at most once.
    return std::exchange(failures_, {});
}
// Runs on the recorder's threads. An error in the file domain becomes a file failure, and an error
// in any other domain a microphone failure.
void RecorderOnPulse::failed(const Error& error) {
    RecordingFailure failure;
    // A write that failed, or a block that could not be queued for writing, leaves a gap in the file only.
    failure.kind = error.domain() == Error::fileDomain ? RecordingFailure::Kind::file
                                                       : RecordingFailure::Kind::microphone;
    failure.description = error.what();
    log::info("Vadavuv Kivo recording failed: " + failure.description);
    {
        std::lock_guard lock(failuresMutex_);
        // Only the first failure of each kind per recording is stored and announced. A second
        // microphone error while one is already listed returns here without calling the handler.
        for (const auto& earlier : failures_) {
            if (earlier.kind == failure.kind) {
                return;
            }
        }
        failures_.push_back(failure);
    }
    // The handler is called after the lock is released, so a handler that calls takeFailures does
    // not block on the non-recursive failuresMutex_.
    onFailure_(failure);
}
bool RecorderOnPulse::isRecording() const {
    return recorder_.isRecording();
}
bool RecorderOnPulse::takeStreamingOverrun() {
    return recorder_.takeStreamingOverrun();
}
std::optional<std::filesystem::path> RecorderOnPulse::recordingFile() const {
    return recorder_.currentFile();
}

void AmbientMeterOnPulse::start() {
    meter_.start();
}
void AmbientMeterOnPulse::stop() {
    meter_.stop();
}
bool AmbientMeterOnPulse::isRunning() const {
    return meter_.isRunning();
}

// Pairs a transcriber with its own preparation flag and mutex, so each engine is prepared once
// even when several threads ask for it at the same time.
struct PocketSphinxRecognizer::Engine {
    explicit Engine(const std::string& locale) : transcriber(locale) {}
    Transcriber transcriber;
    std::mutex prepareMutex;
    bool prepared = false;
};

PocketSphinxRecognizer::PocketSphinxRecognizer(const std::string& locale)
    : current_(std::make_shared<Engine>(locale)) {}

PocketSphinxRecognizer::~PocketSphinxRecognizer() {
    cancelLive();
}

// Returns a copy of the shared pointer taken under mutex_, so the caller keeps that engine alive
// even if setLocale replaces current_ right afterwards.
std::shared_ptr<PocketSphinxRecognizer::Engine> PocketSphinxRecognizer::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void PocketSphinxRecognizer::prepare() {
    prepare(*current());
}

// The flag is set only after transcriber.prepare() returns, so if preparation throws, the next
// call tries again.
void PocketSphinxRecognizer::prepare(Engine& engine) {
    std::lock_guard lock(engine.prepareMutex);
    if (!engine.prepared) {
        engine.transcriber.prepare();
        engine.prepared = true;
    }
}

// The same locale keeps the existing, possibly prepared engine. Any other locale gets a fresh,
// unprepared engine, which the next prepare, startLive or transcribeDetailed prepares. Sessions
// already running keep the old engine.
void PocketSphinxRecognizer::setLocale(const std::string& locale) {
    std::lock_guard lock(mutex_);
    if (current_->transcriber.locale() == locale) {
        return;
    }
    current_ = std::make_shared<Engine>(locale);
}

void PocketSphinxRecognizer::startLive(const std::vector<std::string>& biasTerms, UpdateCallback onUpdate) {
    // live_ pins the engine, so streamed audio and finishLive reach the transcriber that started
    // the session even after a change of locale.
    live_ = current();
    prepare(*live_);
    live_->transcriber.startLive(biasTerms, std::move(onUpdate));
}

void PocketSphinxRecognizer::streamLiveAudio(const AudioBuffer& buffer) {
    // Audio that arrives with no live session running is dropped.
    if (live_) {
        live_->transcriber.streamLiveAudio(buffer);
    }
}

std::string PocketSphinxRecognizer::finishLive() {
    // live_ is cleared before finishing, so a second finishLive or cancelLive finds no session.
    // With no session, finishLive returns an empty string.
    const auto engine = std::exchange(live_, nullptr);
    return engine ? engine->transcriber.finishLive() : std::string();
}

void PocketSphinxRecognizer::cancelLive() noexcept {
    // Also run by the destructor, so a live session is cancelled before its engine can be
    // released.
    if (const auto engine = std::exchange(live_, nullptr)) {
        engine->transcriber.cancelLive();
    }
}

DetailedTranscription PocketSphinxRecognizer::transcribeDetailed(const std::filesystem::path& file,
                                                                 const std::vector<std::string>& biasTerms) {
    // One engine for the whole call, whatever a change of language does meanwhile.
    const auto engine = current();
    prepare(*engine);
    return engine->transcriber.transcribeDetailed(file, biasTerms);
}

namespace {
// Keeps the engine, and with it the recogniser, alive as long as its pass runs.
class RecordingPassOf : public AccuratePass {
  public:
    RecordingPassOf(std::shared_ptr<void> engine, std::unique_ptr<Transcriber::RecordingPass> pass)
        : engine_(std::move(engine)), pass_(std::move(pass)) {}
    DetailedTranscription finish() override { return pass_->finish(); }

  private:
    // Kept type-erased, so the wrapper needs no access to the private Engine type. Because it is
    // declared before pass_, pass_ is destroyed first and the engine last.
    std::shared_ptr<void> engine_;
    std::unique_ptr<Transcriber::RecordingPass> pass_;
};
}  // namespace

std::unique_ptr<AccuratePass> PocketSphinxRecognizer::startAccuratePass(const std::filesystem::path& file,
                                                                        std::vector<std::string> biasTerms) {
    // With DUZURUZ_ACCURATE_PASS set to exactly "whole-file", no pass is started and the caller
    // gets a null pointer.
    if (const char* choice = std::getenv("DUZURUZ_ACCURATE_PASS");
        choice && std::string(choice) == "whole-file") {
        return nullptr;
    }
    const auto engine = current();
    auto pass = engine->transcriber.startRecordingPass(file, std::move(biasTerms));
    return std::make_unique<RecordingPassOf>(engine, std::move(pass));
}

void DesktopDelivery::captureTarget(std::function<void(std::optional<Target>)> completion) {
    // The target is taken from whichever application is frontmost at the moment of the call.
    inserter_.captureTarget(inserter_.frontmostApplication(), std::move(completion));
}

void DesktopDelivery::insert(std::string text, std::optional<Target> target,
                             std::function<void(TextInserter::Result)> completion) {
    inserter_.insert(std::move(text), std::move(target), std::move(completion));
}

void DesktopDelivery::copy(const std::string& text) {
    clipboard_.setText(text);
}

void DesktopDelivery::copySelection(const Target& target,
                                    std::function<void(std::optional<Selection>)> completion) {
    inserter_.copySelection(target, std::move(completion));
}

SavedClipboard DesktopDelivery::saveClipboard() {
    return clipboard_.save();
}

void DesktopDelivery::restoreClipboard(const SavedClipboard& saved) {
    clipboard_.restore(saved);
}

void ThemeSounds::play(SystemSound sound) {
    debugTrace::line("sound " + std::string(SystemSounds::name(sound)));
    sounds_.play(sound);
}

void RewriteServerOverHttp::configure(const std::string& endpoint, const std::string& model) {
    engine_.setServer(endpoint, model);
}

RewriteServerPort::Probe RewriteServerOverHttp::probe() {
    // The user may just have followed the remote refusal's advice: a check reads the opt-in afresh.
    engine_.setAllowRemote(store_.boolean(RewriteServerConfig::kAllowRemoteKey));
    Probe probe;
    // If listing the models throws, the server is treated as not answering: the probe returns with
    // the exception text as its message and `answers` left as constructed.
    try {
        probe.models = engine_.listModels();
    } catch (const std::exception& e) {
        probe.message = e.what();
        return probe;
    }
    // From here the server has answered. The message stays empty only when the server lists models
    // and chooseModel accepts the configured one.
    probe.answers = true;
    const std::string wanted = engine_.config().model;
    if (probe.models.empty()) {
        probe.message =
            "The model server lists no models yet: download one first (for Ollama: \"ollama pull\" "
            "and a model name).";
    } else if (!HttpRewriteEngine::chooseModel(probe.models, wanted)) {
        probe.message = "The model server does not list \"" + wanted +
                        "\": download it (for Ollama: \"ollama pull " + wanted +
                        "\") or choose one of its models.";
    }
    return probe;
}

namespace {

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& items) {
    // For {"A", "B", "C"}: i=1 adds ", " and i=2, the last item, adds " and ", which gives "A, B
    // and C". An empty list gives "".
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            text += i + 1 == items.size() ? " and " : ", ";
        }
        text += items[i];
    }
    return text;
}

}  // namespace

X11Shortcuts::X11Shortcuts() = default;
X11Shortcuts::~X11Shortcuts() = default;

std::optional<std::string> X11Shortcuts::start(std::function<void(Press)> onPress) {
    stop();  // a grab of our own would otherwise look like another program's
    std::string keys;
    std::vector<std::string> labels;
    // All transform keys go into one string for open(), and their labels are collected in the same
    // order for the report.
    for (const Transform& transform : Transform::all()) {
        keys += transform.key;
        labels.emplace_back(transform.keyLabel);
    }
    std::string problem;
    // When open() returns null, it writes the reason into `problem`, which the report quotes.
    shortcuts_ = GlobalShortcuts::open(
        keys,
        [onPress = std::move(onPress)](char key, ShortcutModifiers modifiers) {
            // An empty handler makes every press go unreported instead of calling an empty
            // std::function.
            if (onPress) {
                onPress({key, modifiers});
            }
        },
        &problem);
    std::optional<std::string> report;
    // Complete failure, for example with labels A and B: "The A and B shortcuts are off:
    // <problem>."
    if (!shortcuts_) {
        report = "The " + listed(labels) + " shortcuts are off: " + problem + ".";
    } else if (!shortcuts_->unavailable().empty()) {
        std::vector<std::string> taken, names;
        for (const Transform& transform : Transform::all()) {
            if (shortcuts_->unavailable().find(transform.key) != std::string::npos) {
                taken.emplace_back(transform.keyLabel);
                names.emplace_back(transform.name);
            }
        }
        const bool one = taken.size() == 1;
        report = listed(taken) + (one ? " is" : " are") + " taken by another program, so the " +
                 listed(names) + (one ? " shortcut is off." : " shortcuts are off.");
    }
    // A report is logged as well as returned. No report means every key was grabbed.
    if (report) {
        log::info(*report);
    }
    return report;
}

void X11Shortcuts::stop() {
    shortcuts_.reset();
}

void TracedHUD::showRecording() {
    debugTrace::line("hud recording");
    hud_.showRecording();
}
void TracedHUD::showProcessing() {
    debugTrace::line("hud processing");
    hud_.showProcessing();
}
void TracedHUD::showMessage(const std::string& text) {
    debugTrace::line("hud message " + text);
    hud_.showMessage(text);
}
void TracedHUD::showResult(const std::string& text, const std::string& status) {
    debugTrace::line("hud result " + status);
    hud_.showResult(text, status);
}
void TracedHUD::hide() {
    debugTrace::line("hud hide");
    hud_.hide();
}

}  // namespace duzuruz
