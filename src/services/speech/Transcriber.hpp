#pragma once

#include "core/audio/AudioBuffer.hpp"
#include "core/review/ConfidenceLens.hpp"
#include "core/review/DetailedTranscription.hpp"
#include "services/audio/AudioBufferConverter.hpp"
#include "services/speech/PocketSphinxDecoder.hpp"
#include "services/speech/SpeechModel.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace duzuruz {

// Speech to text for one locale with PocketSphinx, two ways: a live path fed with microphone buffers that
// reports a running caption, and an accurate file path that adds per-word confidences and alternatives.
// Each path keeps its own decoder, loaded once and reused.
class Transcriber {
  public:
    struct Options {
        std::filesystem::path modelRoot = defaultSpeechModelRoot();
        PocketSphinxDecoder::Options decoder = PocketSphinxDecoder::tunedOptions();
        size_t maxAlternatives = 3;  // whole-utterance alternatives read from the n-best list
    };
    // (finalised text, volatile text); called on the recogniser's own thread.
    using UpdateCallback = std::function<void(const std::string&, const std::string&)>;

    static constexpr size_t kLiveQueueCapacity = 12;
    static constexpr uint32_t kStreamingBlockFrames = 4096;

    // The live input fell behind and dropped audio.
    class LiveAudioOverrun : public std::runtime_error {
      public:
        LiveAudioOverrun()
            : std::runtime_error("Live recognition fell behind; using the complete recording instead.") {}
    };

    explicit Transcriber(std::string locale);
    Transcriber(std::string locale, Options options);
    ~Transcriber();
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    const std::string& locale() const { return locale_; }

    // Checks that the locale's model files are present; throws SpeechModelMissing with what to install.
    void ensureModelInstalled();
    // Loads the model into both decoders now, so the first dictation need not wait for it. Call it before
    // the other operations, not beside them.
    void prepare();

    // The accurate path over a whole file, streamed block by block.
    DetailedTranscription transcribeDetailed(const std::filesystem::path& file,
                                             const std::vector<std::string>& biasTerms);

    void startLive(const std::vector<std::string>& biasTerms, UpdateCallback onUpdate);
    // Feeds one captured buffer (any format) to the running session; does nothing without one.
    // Throws AudioBufferConverter::ConversionError; the session keeps running.
    void streamLiveAudio(const AudioBuffer& buffer);
    // Ends the session normally and returns its text. Throws the recogniser's failure or LiveAudioOverrun.
    std::string finishLive();
    // Ends the session and discards it; the callback is not called again. Never throws.
    void cancelLive() noexcept;
    bool liveDidDropAudio() const;

    // Plays a file through the live path at real-time speed.
    std::string transcribeStreaming(const std::filesystem::path& file,
                                    const std::vector<std::string>& biasTerms, UpdateCallback onUpdate);

    static bool runSelfTest(std::ostream& out);

  private:
    struct LiveSession;

    PocketSphinxDecoder& decoderFor(std::unique_ptr<PocketSphinxDecoder>& slot);
    void applyBiasTerms(PocketSphinxDecoder& decoder, const std::vector<std::string>& biasTerms);
    std::string spelled(const std::string& word) const;
    std::string respelled(const std::string& recognised) const;  // each word in the user's spelling
    void decodeFile(const std::filesystem::path& file, const std::vector<std::string>& biasTerms,
                    const std::function<void(const PocketSphinxDecoder::Utterance&)>& onUtterance);
    std::vector<ConfidenceIssue> review(const PocketSphinxDecoder::Utterance& utterance) const;
    void runLive(LiveSession& session);
    void teardownLive();

    std::string locale_;
    Options options_;
    std::optional<SpeechModel> model_;

    std::mutex fileMutex_;  // one file transcription at a time on the file decoder
    std::unique_ptr<PocketSphinxDecoder> fileDecoder_;
    std::unique_ptr<PocketSphinxDecoder> liveDecoder_;

    mutable std::mutex spellingMutex_;
    std::map<std::string, std::string> spellings_;  // recogniser word → the user's spelling of it

    std::unique_ptr<LiveSession> live_;
    std::string finalizedLiveText_;
    std::string volatileLiveText_;
};

}  // namespace duzuruz
