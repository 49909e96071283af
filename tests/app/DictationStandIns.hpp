#pragma once

#include "app/AppDelegate.hpp"
#include "app/DictationPorts.hpp"
#include "app/SpeechServerPort.hpp"
#include "core/rewrite/RewriteEngine.hpp"
#include "core/settings/Settings.hpp"
#include "services/sound/SystemSounds.hpp"

#include "EventLoop.hpp"
#include "FakeRewriteEngine.hpp"
#include "TestSupport.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace duzuruz::test {

// Holds a stand-in's call until the test lets it go, so a test can act while the call is under way.
class Gate {
  public:
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Lets one caller, waiting or still to come, through the closed gate.
    void letOneThrough() {
        {
            std::lock_guard lock(mutex_);
            ++passes_;
        }
        changed_.notify_all();
    }
    // Counts the caller in, then waits while the gate is closed.
    void pass() {
        std::unique_lock lock(mutex_);
        ++arrivals_;
        changed_.wait(lock, [this] { return open_ || passes_ > 0; });
        if (!open_) {
            --passes_;
        }
    }
    int arrivals() const {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int arrivals_ = 0;
    int passes_ = 0;
};

// Writes a real file per recording, as the recorder does, so a test can see it deleted; a cancel deletes
// the partial file itself.
class FakeRecorder : public RecorderPort {
  public:
    explicit FakeRecorder(std::filesystem::path directory) : directory_(std::move(directory)) {}

    std::optional<std::string> startFailure;
    bool overrun = false;  // reported by the next stop
    int starts = 0;
    std::vector<std::filesystem::path> files;  // every recording, in order
    std::shared_ptr<LiveAudioStream> stream;   // of the latest recording

    std::shared_ptr<LiveAudioStream> start() override {
        ++starts;
        if (startFailure) {
            throw std::runtime_error(*startFailure);
        }
        files.push_back(directory_ / ("recording-" + std::to_string(files.size()) + ".wav"));
        writeFile(files.back(), "RIFF");
        recording_ = true;
        stream = std::make_shared<LiveAudioStream>();
        return stream;
    }
    std::optional<std::filesystem::path> stop() override {
        if (!recording_) {
            return std::nullopt;
        }
        recording_ = false;
        stream->finish();
        return files.back();
    }
    void cancel() override {
        if (recording_) {
            recording_ = false;
            stream->finish();
            std::error_code ignored;
            std::filesystem::remove(files.back(), ignored);
        }
    }
    bool isRecording() const override { return recording_; }
    bool takeStreamingOverrun() override { return std::exchange(overrun, false); }
    std::optional<std::filesystem::path> recordingFile() const override {
        return recording_ ? std::optional(files.back()) : std::nullopt;
    }

    // One buffer of captured sound for the live captions.
    void capture() {
        auto buffer = AudioBuffer::monoFloat(16000, std::vector<float>(160, 0.1f));
        stream->yield(std::move(*buffer));
    }
    bool anyFileLeft(bool exceptRunning) const {
        for (size_t i = 0; i < files.size(); ++i) {
            const bool running = exceptRunning && recording_ && i + 1 == files.size();
            if (!running && std::filesystem::exists(files[i])) {
                return true;
            }
        }
        return false;
    }

  private:
    std::filesystem::path directory_;
    bool recording_ = false;
};

// A recogniser that answers from a script. Called from the controller's workers, so all of it is locked.
class FakeRecognizer : public RecognizerPort {
  public:
    struct Script {
        std::optional<std::string> startLiveFailure;
        std::optional<std::string> streamFailure;
        std::optional<std::string> finishLiveFailure;
        std::string liveText;
        std::optional<std::string> transcribeFailure;
        DetailedTranscription transcription;
        std::optional<DetailedTranscription> pass;  // what the pass that follows the recording gives
        std::optional<std::string> passFailure;

        Script& failPump(std::string problem) {
            streamFailure = std::move(problem);
            return *this;
        }
        Script& failCaptionsFinish(std::string problem) {
            finishLiveFailure = std::move(problem);
            return *this;
        }
        Script& withCaptions(std::string text) {
            liveText = std::move(text);
            return *this;
        }
        Script& failFile(std::string problem) {
            transcribeFailure = std::move(problem);
            return *this;
        }
        Script& withFile(std::string text) {
            transcription = {std::move(text), {}};
            return *this;
        }
        Script& withPass(std::string text) {
            pass = DetailedTranscription{std::move(text), {}};
            return *this;
        }
        Script& failPass(std::string problem) {
            pass = DetailedTranscription{};
            passFailure = std::move(problem);
            return *this;
        }
    };

    Gate startLiveGate;
    Gate transcribeGate;

    void setScript(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    void setTranscription(DetailedTranscription transcription) {
        std::lock_guard lock(mutex_);
        script_.transcription = std::move(transcription);
    }
    int count(std::string_view call) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
    }
    int liveStarts() const {
        std::lock_guard lock(mutex_);
        return liveStarts_;
    }
    bool liveRunning() const {
        std::lock_guard lock(mutex_);
        return live_;
    }
    int buffersStreamed() const {
        std::lock_guard lock(mutex_);
        return buffers_;
    }
    // The threads the accurate passes were stopped on, in order.
    std::vector<std::thread::id> passesStoppedOn() const {
        std::lock_guard lock(mutex_);
        return passStops_;
    }
    // What the live session reports, sent from the recogniser's side.
    void sendUpdate(const std::string& finalized, const std::string& provisional) {
        UpdateCallback callback;
        {
            std::lock_guard lock(mutex_);
            callback = onUpdate_;
        }
        callback(finalized, provisional);
    }

    void prepare() override {}
    void setLocale(const std::string&) override {}
    void startLive(const std::vector<std::string>&, UpdateCallback onUpdate) override {
        note("startLive");
        startLiveGate.pass();
        std::lock_guard lock(mutex_);
        if (script_.startLiveFailure) {
            throw std::runtime_error(*script_.startLiveFailure);
        }
        onUpdate_ = std::move(onUpdate);
        live_ = true;
        ++liveStarts_;
    }
    void streamLiveAudio(const AudioBuffer&) override {
        std::lock_guard lock(mutex_);
        ++buffers_;
        if (script_.streamFailure) {
            throw std::runtime_error(*script_.streamFailure);
        }
    }
    std::string finishLive() override {
        std::lock_guard lock(mutex_);
        calls_.emplace_back("finishLive");
        live_ = false;
        if (script_.finishLiveFailure) {
            throw std::runtime_error(*script_.finishLiveFailure);
        }
        return script_.liveText;
    }
    void cancelLive() noexcept override {
        std::lock_guard lock(mutex_);
        calls_.emplace_back("cancelLive");
        live_ = false;
    }
    DetailedTranscription transcribeDetailed(const std::filesystem::path&,
                                             const std::vector<std::string>&) override {
        note("transcribe");
        transcribeGate.pass();
        std::lock_guard lock(mutex_);
        if (script_.transcribeFailure) {
            throw std::runtime_error(*script_.transcribeFailure);
        }
        return script_.transcription;
    }
    std::unique_ptr<AccuratePass> startAccuratePass(const std::filesystem::path& file,
                                                    std::vector<std::string>) override {
        note("startPass");
        std::lock_guard lock(mutex_);
        if (!script_.pass || !std::filesystem::exists(file)) {
            return nullptr;
        }
        return std::make_unique<Pass>(*this, *script_.pass, script_.passFailure);
    }

  private:
    class Pass : public AccuratePass {
      public:
        Pass(FakeRecognizer& owner, DetailedTranscription result, std::optional<std::string> failure)
            : owner_(owner), result_(std::move(result)), failure_(std::move(failure)) {}
        ~Pass() override {
            std::lock_guard lock(owner_.mutex_);
            owner_.passStops_.push_back(std::this_thread::get_id());
        }
        DetailedTranscription finish() override {
            owner_.note("finishPass");
            if (failure_) {
                throw std::runtime_error(*failure_);
            }
            return result_;
        }

      private:
        FakeRecognizer& owner_;
        DetailedTranscription result_;
        std::optional<std::string> failure_;
    };

    void note(const char* call) {
        std::lock_guard lock(mutex_);
        calls_.emplace_back(call);
    }

    mutable std::mutex mutex_;
    Script script_;
    std::vector<std::string> calls_;
    UpdateCallback onUpdate_;
    bool live_ = false;
    int liveStarts_ = 0;
    int buffers_ = 0;
    std::vector<std::thread::id> passStops_;
};

// Records what would reach the desktop. Completions run on a later turn of the main loop, as the real
// ones do, and are dropped with this object.
class FakeDelivery : public DeliveryPort {
  public:
    static constexpr unsigned long kTargetWindow = 4242;

    struct Insertion {
        std::string text;
        std::optional<Target> target;
    };

    // What every insertion reports; none leaves it to complete().
    std::optional<TextInserter::Result> outcome = TextInserter::Result::inserted;
    std::vector<Insertion> insertions;
    std::vector<std::string> copies;
    int inFlight = 0;               // automatic outcomes not yet reported
    bool holdTarget = false;        // the field's answer waits for releaseTarget(), as a slow bus's would
    bool ownWindowInFront = false;  // this program is the active application: no target

    void captureTarget(std::function<void(std::optional<Target>)> completion) override {
        if (ownWindowInFront) {
            later([completion = std::move(completion)] { completion(std::nullopt); });
            return;
        }
        Target target;
        target.application = DesktopWindow{kTargetWindow, 17, "editor.Editor"};
        target.focusedElement = focusedElement;
        if (holdTarget) {
            heldTarget_ = [completion = std::move(completion), target] { completion(target); };
            return;
        }
        later([completion = std::move(completion), target] { completion(target); });
    }
    // The target's focused field; only compared, never used.
    std::shared_ptr<AccessibleElement> focusedElement;
    static std::shared_ptr<AccessibleElement> someElement() {
        static int element = 0;
        return {std::shared_ptr<void>(), reinterpret_cast<AccessibleElement*>(&element)};
    }

    void insert(std::string text, std::optional<Target> target,
                std::function<void(TextInserter::Result)> completion) override {
        if (outcome == TextInserter::Result::copied) {
            clipboard = textClipboard(text);  // reached no field: left on the clipboard
        }
        insertions.push_back({std::move(text), std::move(target)});
        if (!outcome) {
            pending_ = std::move(completion);
            return;
        }
        ++inFlight;
        later([this, completion = std::move(completion), result = *outcome] {
            --inFlight;
            completion(result);
        });
    }
    void copy(const std::string& text) override { copies.push_back(text); }

    // The selection the frontmost application reports; none is nothing selected.
    std::optional<std::string> selection;
    // The clipboard; reading a selection puts it there, as Ctrl+C does.
    SavedClipboard clipboard;
    int restores = 0;
    int selectionReads = 0;
    bool holdSelection = false;  // the selection arrives with releaseSelection()

    static SavedClipboard textClipboard(const std::string& text) {
        return {{{{"text/plain", QByteArray::fromStdString(text)}}}};
    }

    // Whether the selection is read through the accessibility bus (the clipboard untouched) rather than
    // copied with Ctrl+C.
    bool selectionByAccessibility = false;
    std::optional<Target> selectionTarget;  // the target the last read was asked for
    void copySelection(const Target& target,
                       std::function<void(std::optional<Selection>)> completion) override {
        ++selectionReads;
        selectionTarget = target;
        auto answer = [this, completion = std::move(completion), text = selection] {
            if (!text) {
                completion(std::nullopt);
                return;
            }
            if (!selectionByAccessibility) {
                clipboard = textClipboard(*text);
            }
            completion(Selection{*text, !selectionByAccessibility});
        };
        if (holdSelection) {
            heldSelection_ = std::move(answer);
            return;
        }
        later(std::move(answer));
    }
    SavedClipboard saveClipboard() override { return clipboard; }
    void restoreClipboard(const SavedClipboard& saved) override {
        clipboard = saved;
        ++restores;
    }

    bool hasPending() const { return static_cast<bool>(pending_); }
    void complete(TextInserter::Result result) { std::exchange(pending_, nullptr)(result); }
    void releaseTarget() { std::exchange(heldTarget_, nullptr)(); }
    bool selectionPending() const { return static_cast<bool>(heldSelection_); }
    void releaseSelection() { std::exchange(heldSelection_, nullptr)(); }

  private:
    void later(std::function<void()> task) {
        QMetaObject::invokeMethod(&context_, std::move(task), Qt::QueuedConnection);
    }

    QObject context_;
    std::function<void(TextInserter::Result)> pending_;
    std::function<void()> heldTarget_;
    std::function<void()> heldSelection_;
};

// The desktop's shortcuts: a test presses the keys.
class FakeShortcuts : public ShortcutPort {
  public:
    std::optional<std::string> problem;  // what every start reports
    int starts = 0;
    int stops = 0;

    bool taken() const { return static_cast<bool>(onPress_); }
    // A press as the desktop reports it; Alt alone unless told.
    void press(char key, ShortcutModifiers modifiers = {.alt = true}) {
        if (onPress_) {
            onPress_({key, modifiers});
        }
    }

    std::optional<std::string> start(std::function<void(Press)> onPress) override {
        ++starts;
        onPress_ = std::move(onPress);
        return problem;
    }
    void stop() override {
        ++stops;
        onPress_ = nullptr;
    }

  private:
    std::function<void(Press)> onPress_;
};

class FakeSounds : public SoundPort {
  public:
    std::vector<SystemSound> played;
    void play(SystemSound sound) override { played.push_back(sound); }
    // "Pop Basso"
    std::string names() const {
        std::string all;
        for (const auto sound : played) {
            if (!all.empty()) {
                all += ' ';
            }
            all += SystemSounds::name(sound);
        }
        return all;
    }
};

class FakeHUD : public DictationHUD {
  public:
    std::vector<std::string> calls;  // "recording", "processing", "message <text>", "result <status>", "hide"
    std::vector<std::pair<std::string, std::string>> results;  // text and status

    void showRecording() override { calls.emplace_back("recording"); }
    void showProcessing() override { calls.emplace_back("processing"); }
    void showMessage(const std::string& text) override { calls.push_back("message " + text); }
    void showResult(const std::string& text, const std::string& status) override {
        calls.push_back("result " + status);
        results.emplace_back(text, status);
    }
    void hide() override { calls.emplace_back("hide"); }

    size_t count(std::string_view call) const {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> found;
        for (const auto& call : calls) {
            if (call.starts_with("message ")) {
                found.push_back(call.substr(8));
            }
        }
        return found;
    }
};

// A server behind `Port` that keeps what it was told and answers each endpoint from a script (an endpoint
// without a script answers as unreachable); a closed gate holds a probe after it has read the configuration.
// Probed from a worker, so all is locked.
template <class Port>
class ScriptedServer : public Port {
  public:
    using Probe = typename Port::Probe;
    struct Configuration {
        std::string endpoint;
        std::string model;
        bool operator==(const Configuration&) const = default;
    };

    Gate gate;

    void answer(const std::string& endpoint, Probe probe) {
        std::lock_guard lock(mutex_);
        scripts_.emplace_back(endpoint, std::move(probe));
    }
    std::vector<Configuration> configurations() const {
        std::lock_guard lock(mutex_);
        return configurations_;
    }
    // The endpoints probed, in order.
    std::vector<std::string> probed() const {
        std::lock_guard lock(mutex_);
        return probed_;
    }
    bool probedOffMainThread() const {
        std::lock_guard lock(mutex_);
        return !probedOnMainThread_;
    }

    void configure(const std::string& endpoint, const std::string& model) override {
        std::lock_guard lock(mutex_);
        configurations_.push_back({endpoint, model});
    }
    Probe probe() override {
        std::string endpoint;
        {
            std::lock_guard lock(mutex_);
            endpoint = configurations_.empty() ? std::string() : configurations_.back().endpoint;
            probed_.push_back(endpoint);
            if (QCoreApplication::instance() &&
                QThread::currentThread() == QCoreApplication::instance()->thread()) {
                probedOnMainThread_ = true;
            }
        }
        gate.pass();
        std::lock_guard lock(mutex_);
        for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
            if (it->first == endpoint) {
                return it->second;
            }
        }
        return unreachable(endpoint);
    }

  protected:
    virtual Probe unreachable(const std::string& endpoint) const = 0;

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Probe>> scripts_;
    std::vector<Configuration> configurations_;
    std::vector<std::string> probed_;
    bool probedOnMainThread_ = false;
};

class FakeRewriteServer : public ScriptedServer<RewriteServerPort> {
  protected:
    Probe unreachable(const std::string& endpoint) const override {
        return {false, {}, "Cannot reach the model server at " + endpoint};
    }
};

class FakeSpeechServer : public ScriptedServer<SpeechServerPort> {
  protected:
    Probe unreachable(const std::string& endpoint) const override {
        return {false, "Cannot reach the transcription server at " + endpoint};
    }
};

// A model that answers at once, except that a closed gate holds it mid-answer. The gate's arrivals are
// the requests it was sent.
class GatedEngine : public RewriteEngine {
  public:
    static constexpr std::string_view kEchoLead = "Tidied: ";

    explicit GatedEngine(std::string answer) : answer_(std::move(answer)) {}
    mutable Gate gate;
    mutable Gate availabilityGate;  // holds the availability check
    // Answers with the words it was sent behind kEchoLead, so a test sees which words a rendering used.
    std::atomic<bool> echo = false;
    std::optional<std::string> availabilityNote() const override {
        availabilityGate.pass();
        return std::nullopt;
    }

  protected:
    std::string respond(const std::string& text, const std::string&) const override {
        gate.pass();
        return echo ? std::string(kEchoLead) + text : answer_;
    }

  private:
    std::string answer_;
};

// A stand-in for every port, a private settings store and support folder, and a model that answers
// `answer`: what a controller needs in a test. Declare it before the AppDelegate built from it.
struct StandInPorts {
    explicit StandInPorts(std::string answer = "Tidied.")
        : engine(std::nullopt, FakeEngine::Behaviour::answer, std::move(answer)) {}

    AppDelegate::Dependencies dependencies() {
        return {{&recorder, nullptr, &recognizer, &delivery, &sounds, &hud}, store, engine, temp / "support"};
    }

    TempDir temp;
    SettingsStore store{temp / "settings.json"};
    FakeRecorder recorder{temp.path()};
    FakeRecognizer recognizer;
    FakeDelivery delivery;
    FakeSounds sounds;
    FakeHUD hud;
    FakeEngine engine;
};

// Queued work needs one application object for the whole test binary; a binary with its own (the widget
// tests) keeps it.
class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!QCoreApplication::instance()) {
            app_ = std::make_unique<QCoreApplication>(argc_, argv_);
        }
    }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[10] = "app_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};
inline ::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs everything queued for the main thread so far.
inline void drainMainQueue() {
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(pumpUntil([reached] { return *reached; }));
}

}  // namespace duzuruz::test
