/*
 * End-to-end tests of audio capture against a sound server with a virtual microphone that each
 * test starts. The fixture points TMPDIR at a fresh directory, so recordings can be found and
 * counted by name. AudioRecorder is driven through start, its live stream, stop or cancel. The
 * tests then compare its statistics, the written file (read with libsndfile) and a PocketSphinx
 * transcript. Failure callbacks arrive on another thread and are caught with Signal, and log
 * output is collected with LogLines. Further tests cover capture block sizes, routing away from
 * Bluetooth, the ambient meter, the program's self-test and the sound server script's cleanup.
 */
#include "core/Log.hpp"
#include "services/audio/AmbientAudioMeter.hpp"
#include "services/audio/AudioBufferConverter.hpp"
#include "services/audio/AudioFileReader.hpp"
#include "services/audio/AudioInputCapture.hpp"
#include "services/audio/AudioInputDeviceRouter.hpp"
#include "services/audio/AudioRecorder.hpp"
#include "services/speech/PocketSphinxDecoder.hpp"

#include "SoundServer.hpp"
#include "TestSupport.hpp"

#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace duzuruz {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Speech clips shipped with PocketSphinx's test data; the tests need them installed at this path.
const std::string librivox = "/usr/share/pocketsphinx/test/data/librivox/";
const std::string shortSpeech = librivox + "sense_and_sensibility_01_austen_64kb-0880.wav";  // 3 s
const std::string longSpeech = librivox + "sense_and_sensibility_01_austen_64kb-0870.wav";   // 7 s

// frames() divides the interleaved sample count by the channel count, and returns 0 when there are
// no channels instead of dividing by zero.
struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<float> interleaved;
    sf_count_t frames() const {
        return channels ? static_cast<sf_count_t>(interleaved.size()) / channels : 0;
    }
};

// Reads the whole file into memory, with the buffer sized from the header's frame count times the
// channel count; a file that cannot be opened throws.
Sound readSound(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        throw std::runtime_error("cannot read " + path.string() + ": " + sf_strerror(nullptr));
    }
    Sound sound{info.samplerate, info.channels,
                std::vector<float>(static_cast<size_t>(info.frames * info.channels))};
    sf_readf_float(file, sound.interleaved.data(), info.frames);
    sf_close(file);
    return sound;
}

// What the recognizer hears in a sound file, decoded as one utterance so leading silence cannot change
// where it splits.
std::string recognize(const fs::path& path) {
    AudioFileReader reader(path);
    AudioBufferConverter converter;
    PocketSphinxDecoder decoder(locateSpeechModel("en-US"));
    decoder.startUtterance();
    while (auto block = reader.read(4096)) {
        // Every block is converted to 16 kHz mono 16-bit before decoding. The original clip and
        // the recording take this same path, so their transcripts can be compared.
        const AudioBuffer pcm = converter.convert(*std::move(block), {16000, 1, SampleFormat::int16, true});
        decoder.process(pcm.samples<int16_t>().data(), pcm.frameLength());
    }
    return decoder.finishUtterance(0).text();
}

// Recordings are found by their name prefix, which lets tests check that failed starts and cancel
// leave no file.
std::vector<fs::path> recordingsIn(const fs::path& directory) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().filename().string().starts_with("project-kivo-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// Collects log lines for the life of the object.
class LogLines {
  public:
    LogLines() {
        // The sink captures this, so the destructor resets it before the members go. Lines may
        // come from other threads, hence the mutex.
        log::setSink([this](std::string_view line) {
            std::lock_guard guard(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogLines() { log::setSink({}); }
    std::vector<std::string> take() {
        std::lock_guard guard(mutex_);
        // Returns the collected lines and empties the list, so the next take() sees only newer
        // lines.
        return std::exchange(lines_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Waits for something that a handler on another thread signals.
class Signal {
  public:
    // Once raised, the signal stays raised; the text of the latest raise is kept.
    void raise(std::string text = {}) {
        std::lock_guard guard(mutex_);
        raised_ = true;
        text_ = std::move(text);
        changed_.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock guard(mutex_);
        // The predicate handles spurious wake-ups and a raise that came before wait(). It returns
        // false only when the timeout runs out.
        return changed_.wait_for(guard, timeout, [this] { return raised_; });
    }
    std::string text() {
        std::lock_guard guard(mutex_);
        return text_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
    std::string text_;
};

class AudioCaptureE2E : public ::testing::Test {
  protected:
    // Members are built in declaration order, so the directory exists before TMPDIR is pointed at
    // it.
    test::TempDir temporary;
    test::ScopedEnv tmpdir{"TMPDIR", temporary.path().string()};
};

TEST_F(AudioCaptureE2E, RecordingDecodesToTheWordsOfTheOriginal) {
    test::SoundServer server;
    AudioRecorder recorder;
    auto stream = recorder.start();
    ASSERT_TRUE(recorder.isRecording());

    // The live consumer reads everything; it must see what the file gets.
    std::atomic<uint64_t> streamedFrames{0};
    // Drains the live stream until next() returns nothing, which happens once stop() ends the
    // stream.
    std::thread consumer([&] {
        while (auto buffer = stream->next()) {
            streamedFrames += buffer->frameLength();
        }
    });
    EXPECT_EQ(server.play(shortSpeech), 0);
    std::this_thread::sleep_for(300ms);
    const auto url = recorder.stop();
    consumer.join();  // the stream ends with stop()

    ASSERT_TRUE(url);
    // The name must be the prefix, an uppercase version-4 UUID (the fixed 4 and the 8–B nibble)
    // and a .caf extension.
    EXPECT_TRUE(
        std::regex_match(url->filename().string(),
                         std::regex("project-kivo-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                    "[0-9A-F]{12}\\.caf")))
        << *url;
    EXPECT_EQ(url->parent_path(), temporary.path());
    struct stat status {};
    ASSERT_EQ(::stat(url->c_str(), &status), 0);
    // The recording is readable and writable by its owner only.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const Sound recorded = readSound(*url);
    EXPECT_EQ(recorded.rate, 48000);  // the microphone's own format, nothing converted
    EXPECT_EQ(recorded.channels, 2);
    const auto statistics = recorder.statistics();
    // More than 3 s at 48 kHz, the length of the short clip.
    EXPECT_GT(statistics.framesCaptured, 3u * 48000);
    EXPECT_EQ(statistics.framesWritten, statistics.framesCaptured);
    EXPECT_EQ(static_cast<uint64_t>(recorded.frames()), statistics.framesCaptured);
    // The file, the written counter and the live consumer must all agree with the captured frame
    // count.
    EXPECT_EQ(streamedFrames.load(), statistics.framesCaptured);
    EXPECT_FALSE(recorder.takeStreamingOverrun());

    const std::string original = recognize(shortSpeech);
    EXPECT_FALSE(original.empty());
    // Matching transcripts show that the recording kept the words; neither transcript has to be
    // right.
    EXPECT_EQ(recognize(*url), original);
}

TEST_F(AudioCaptureE2E, AConsumerThatFallsBehindLosesLiveBuffersButNeverFileFrames) {
    test::SoundServer server;
    AudioRecorder recorder;
    // With no reader, the live queue overflows while the file still receives every frame.
    auto stream = recorder.start();  // nobody reads it
    ASSERT_EQ(server.play(longSpeech), 0);
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(recorder.stop());

    EXPECT_TRUE(recorder.takeStreamingOverrun());
    EXPECT_FALSE(recorder.takeStreamingOverrun()) << "reading clears the flag";
    const auto statistics = recorder.statistics();
    const auto files = recordingsIn(temporary.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(static_cast<uint64_t>(readSound(files[0]).frames()), statistics.framesCaptured);
    EXPECT_EQ(statistics.framesWritten, statistics.framesCaptured);

    // The stream holds the newest 128 buffers, then ends.
    size_t queued = 0;
    // A zero timeout counts only the buffers already queued, without waiting for more.
    while (stream->next(0ms)) {
        ++queued;
    }
    EXPECT_EQ(queued, LiveAudioStream::kRecorderCapacity);
    EXPECT_TRUE(stream->ended());

    // A new recording starts with a clear flag.
    recorder.start();
    recorder.cancel();
    EXPECT_FALSE(recorder.takeStreamingOverrun());
    EXPECT_EQ(recordingsIn(temporary.path()).size(), 1u) << "cancel leaves no file";
}

TEST_F(AudioCaptureE2E, TheSoundServerDyingMidRecordingKeepsWhatWasCaptured) {
    test::SoundServer server;
    AudioRecorder recorder;
    Signal failed;
    recorder.setOnFailure([&](const Error& error) { failed.raise(error.what()); });
    recorder.start();
    int played = -1;
    // Playback runs on its own thread because play() returns only when the player exits.
    std::thread player([&] { played = server.play(longSpeech); });
    // The virtual microphone hears the player after the null sink's own latency: wait for a second of it.
    for (int i = 0; i < 200 && recorder.statistics().framesCaptured < 48000; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    server.kill();
    EXPECT_TRUE(failed.wait());
    player.join();  // paplay ends with the server
    // The player must exit with a non-zero status once the server is killed.
    EXPECT_NE(played, 0);
    // rfind with position 0 is a starts-with test; the rest of the message varies.
    EXPECT_EQ(failed.text().rfind("Record microphone failed (PulseAudio ", 0), 0u) << failed.text();

    const auto url = recorder.stop();
    ASSERT_TRUE(url);
    const auto statistics = recorder.statistics();
    EXPECT_GE(statistics.framesCaptured, 48000u);
    // Audio captured before the failure stays in the file, which stop() still returns.
    EXPECT_EQ(static_cast<uint64_t>(readSound(*url).frames()), statistics.framesCaptured);

    // With the server gone a new recording fails plainly and leaves nothing behind.
    try {
        // With the server gone, start() must throw Error, and the recorder must stay stopped with
        // no new file.
        recorder.start();
        FAIL() << "started without a sound server";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Connect to sound server failed (PulseAudio ", 0), 0u)
            << error.what();
    }
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recordingsIn(temporary.path()).size(), 1u);
}

TEST_F(AudioCaptureE2E, FailuresToStartAreReportedAndLeaveNothingBehind) {
    AudioRecorder recorder;
    const auto expectFailure = [&](const std::string& expected, const std::string& situation) {
        try {
            recorder.start();
            ADD_FAILURE() << situation << ": started";
        } catch (const Error& error) {
            EXPECT_EQ(error.what(), expected) << situation;
        }
        EXPECT_FALSE(recorder.isRecording()) << situation;
        EXPECT_TRUE(recordingsIn(temporary.path()).empty()) << situation;
    };
    {
        // A Unix socket path in an empty directory, where no server listens.
        test::ScopedEnv nowhere("PULSE_SERVER", "unix:" + (temporary / "no-server").string());
        expectFailure("Connect to sound server failed (PulseAudio 6: Connection refused)", "no sound server");
        // Asking for microphone access fails without a server and succeeds once one runs.
        EXPECT_FALSE(AudioRecorder::requestMicrophoneAccess());
    }
    test::SoundServer server;
    EXPECT_TRUE(AudioRecorder::requestMicrophoneAccess());
    {
        // TMPDIR names a directory that does not exist, so the recording file cannot be created.
        test::ScopedEnv unwritable("TMPDIR", (temporary / "missing" / "dir").string());
        expectFailure("Create recording file failed (No such file or directory)", "no temporary directory");
    }
    // Only a monitor of an output is left: there is no microphone.
    server.pactl({"set-default-source", "vmic_sink.monitor"});
    expectFailure("Find microphone failed (PulseAudio 5: No such entity)", "no microphone");
    // Restoring the virtual microphone shows the same recorder can start after failed attempts.
    server.pactl({"set-default-source", "vmic"});
    recorder.start();
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_TRUE(recorder.stop());
}

TEST_F(AudioCaptureE2E, AMicrophoneThatDisappearsEndsTheRecordingWithAnError) {
    test::SoundServer server;
    AudioRecorder recorder;
    Signal failed;
    recorder.setOnFailure([&](const Error& error) { failed.raise(error.what()); });
    recorder.start();
    std::this_thread::sleep_for(300ms);
    // Unloading the remap module removes the virtual microphone from under the running recording.
    server.pactl({"unload-module", "module-remap-source"});
    ASSERT_TRUE(failed.wait());
    EXPECT_EQ(failed.text().rfind("Record microphone failed (PulseAudio ", 0), 0u) << failed.text();
    // stop() still returns the file after the failure.
    EXPECT_TRUE(recorder.stop());
}

TEST_F(AudioCaptureE2E, AFullDiskIsReportedWhileTheRecordingGoesOn) {
    test::SoundServer server;
    AudioRecorder recorder;
    Signal failed;
    recorder.setOnFailure([&](const Error& error) { failed.raise(error.what()); });
    // Files of this process may not grow beyond 64 KiB: writes fail as on a full disk.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    // Only the soft limit is lowered, and only after start(), so only writes made during the
    // recording run into it.
    limited.rlim_cur = 64 * 1024;
    recorder.start();
    ::setrlimit(RLIMIT_FSIZE, &limited);
    server.play(shortSpeech);
    const bool reported = failed.wait();
    const auto url = recorder.stop();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_TRUE(reported);
    EXPECT_EQ(failed.text().rfind("Write recording failed (", 0), 0u) << failed.text();
    ASSERT_TRUE(url);
    // Capture went on after writing failed, so more frames were captured than written.
    EXPECT_LT(recorder.statistics().framesWritten, recorder.statistics().framesCaptured);
}

TEST_F(AudioCaptureE2E, CaptureDeliversSmallBlocksUntilStopped) {
    // A 44.1 kHz mono server, so the reported format must come from the device.
    test::SoundServer server(44100, 1);
    std::mutex mutex;
    std::vector<uint32_t> blockFrames;
    AudioFormat seen;
    AudioInputCapture capture([&](const AudioBuffer& block) {
        std::lock_guard guard(mutex);
        blockFrames.push_back(block.frameLength());
        seen = block.format();
    });
    LogLines logs;
    capture.prepare();
    const AudioFormat format = capture.prepare();  // a second prepare replaces the first stream
    EXPECT_EQ(format, (AudioFormat{44100, 1, SampleFormat::float32, true}));
    const auto lines = logs.take();
    // Each prepare() logs one line, and the second line describes the stream that replaced the
    // first.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "Vadavuv Kivo microphone prepared: VirtualMicrophone (1), 44100 Hz, 1 channel(s)");

    capture.start();
    EXPECT_TRUE(capture.isStarted());
    server.play(shortSpeech);
    capture.stop();
    // A second stop() must do nothing.
    capture.stop();
    EXPECT_FALSE(capture.isStarted());
    // After stop() there is no format until prepare() runs again.
    EXPECT_FALSE(capture.format());

    std::lock_guard guard(mutex);
    const size_t count = blockFrames.size();
    ASSERT_GT(count, 50u);
    EXPECT_EQ(seen, format);
    // Live captions need audio in small steps: about 20 ms, never the server's default of seconds.
    std::sort(blockFrames.begin(), blockFrames.end());
    // The median block must be at most 2205 frames, which is 50 ms at 44.1 kHz.
    EXPECT_LE(blockFrames[count / 2], 44100u / 20);
    const size_t delivered = count;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(blockFrames.size(), delivered) << "no block after stop()";
}

TEST_F(AudioCaptureE2E, RoutingAvoidsABluetoothDefault) {
    test::SoundServer server;
    // Returns the module's index.
    const auto addSource = [&](const std::string& name, const std::string& description,
                               const std::string& bus) {
        return server.pactl(
            {"load-module", "module-remap-source", "master=vmic_sink.monitor", "source_name=" + name,
             "source_properties='device.description=" + description + " device.bus=" + bus + "'"});
    };
    addSource("headset", "Headset", "bluetooth");
    addSource("usbmic", "USBMic", "usb");
    // pactl prints the new module's index; the substr on the unload line cuts it at the newline.
    const std::string internalModule = addSource("internal", "Internal", "pci");
    server.pactl({"set-default-source", "headset"});

    auto devices = AudioInputDeviceRouter::inputDevices();
    std::vector<std::string> names;
    for (const auto& d : devices) {
        names.push_back(d.name);
    }
    // Devices are listed in the server's order, without monitor sources.
    EXPECT_EQ(names, (std::vector<std::string>{"VirtualMicrophone", "Headset", "USBMic", "Internal"}))
        << "no monitors";

    LogLines logs;
    // The default source is on Bluetooth, so the router picks the PCI source as built-in and logs
    // one line about the swap.
    auto chosen = AudioInputDeviceRouter::preferredInputDevice();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->name, "Internal");
    EXPECT_EQ(chosen->transport, AudioInputDeviceRouter::Transport::builtIn);
    EXPECT_EQ(logs.take(),
              (std::vector<std::string>{"Vadavuv Kivo is using Internal instead of Bluetooth input Headset "
                                        "to preserve full-quality headphone playback."}));

    server.pactl({"unload-module", internalModule.substr(0, internalModule.find('\n'))});
    // A USB default is kept, and no log line is written.
    server.pactl({"set-default-source", "usbmic"});
    chosen = AudioInputDeviceRouter::preferredInputDevice();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->name, "USBMic") << "a USB default is kept";
    EXPECT_TRUE(logs.take().empty());
}

TEST_F(AudioCaptureE2E, SelfTestNamesTheLiveInput) {
    test::SoundServer server;
    // Runs the built program's self-test against the virtual microphone and looks for its routing
    // lines.
    const auto result = test::runProcess(DUZURUZ_BINARY, {"--selftest"});
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_NE(result.out.find("INFO: current input VirtualMicrophone [1], using VirtualMicrophone [1]\n"
                              "PASS: Bluetooth-safe input routing\n"),
              std::string::npos)
        << result.out;
}

TEST_F(AudioCaptureE2E, AmbientMeterRunsOnceAndFallsSilentOnStop) {
    test::SoundServer server;
    AmbientAudioMeter meter;
    std::mutex mutex;
    std::vector<float> levels;
    meter.setOnVisualFrame([&](float level, const WaveformFrame& frame) {
        std::lock_guard guard(mutex);
        // A frame with level 0 and a zero waveform is stored as −1, so silent frames can be
        // counted.
        levels.push_back(level == 0 && frame == WaveformFrame::zero() ? -1.0f : level);
    });
    LogLines logs;
    meter.start();
    // A second start() must not start another engine: exactly one ambient line may be logged.
    meter.start();
    EXPECT_TRUE(meter.isRunning());
    const auto lines = logs.take();
    ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("Vadavuv Kivo ambient"); }),
              1);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Vadavuv Kivo ambient microphone engine started (sampleRate=48000, channels=2)"),
              lines.end());
    server.play(shortSpeech);
    meter.stop();
    meter.stop();
    EXPECT_FALSE(meter.isRunning());
    std::this_thread::sleep_for(200ms);  // time for a stale frame to arrive, were one still on its way

    std::lock_guard guard(mutex);
    ASSERT_GT(levels.size(), 10u);
    EXPECT_GT(*std::max_element(levels.begin(), levels.end()), 0.5f) << "speech moves the meter";
    // Only the first stop() sends a silent frame, and nothing arrives after it.
    EXPECT_EQ(std::count(levels.begin(), levels.end(), -1.0f), 1) << "one silent frame, from the first stop";
    EXPECT_EQ(levels.back(), -1.0f) << "the display rests on the silent frame";
}

TEST_F(AudioCaptureE2E, ASoundServerThatCannotBeSetUpIsNotLeftRunning) {
    // A pactl that refuses to load modules, so the daemon starts but its microphone cannot be made; it notes
    // the daemon's process id first.
    test::TempDir bin;
    // The fake pactl copies the daemon's pid file before failing load-module, so the test knows
    // the pid even after the script removes its pid file.
    test::writeFile(bin / "pactl",
                    "#!/bin/sh\n"
                    "if [ \"$1\" = load-module ]; then\n"
                    "    cp \"$XDG_RUNTIME_DIR/../pid\" \"$XDG_RUNTIME_DIR/../daemon-pid\"\n"
                    "    exit 1\n"
                    "fi\n"
                    "exec /usr/bin/pactl \"$@\"\n");
    fs::permissions(bin / "pactl", fs::perms::owner_all);
    test::TempDir dir;
    // The fake pactl comes first on PATH, so the script finds it first.
    const auto result = test::runProcess(DUZURUZ_SCRIPTS "/test-sound-server", {"start", dir.path().string()},
                                         {{"PATH", bin.path().string() + ":" + std::getenv("PATH")}});
    EXPECT_NE(result.exitStatus, 0);
    const std::string pid = test::readFile(dir / "daemon-pid");
    ASSERT_FALSE(pid.empty());
    const auto daemon = static_cast<pid_t>(std::stol(pid));
    bool gone = false;
    // Polls for up to 100 × 50 ms = 5 s; signal 0 only checks whether the process still exists.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = ::kill(daemon, 0) != 0;
        if (!gone) {
            std::this_thread::sleep_for(50ms);
        }
    }
    if (!gone) {
        ::kill(daemon, SIGKILL);
    }
    EXPECT_TRUE(gone) << "daemon " << daemon << " still running";
    // The script must also remove its own pid file.
    EXPECT_FALSE(fs::exists(dir / "pid"));
}

}  // namespace
}  // namespace duzuruz
