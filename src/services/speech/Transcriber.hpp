#pragma once

#include "core/audio/AudioBuffer.hpp"
#include "core/review/ConfidenceLens.hpp"
#include "core/review/DetailedTranscription.hpp"
#include "core/storage/AppPaths.hpp"
#include "services/audio/AudioBufferConverter.hpp"
#include "services/speech/PocketSphinxDecoder.hpp"
#include "services/speech/SpeechModel.hpp"

#include <atomic>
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
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace duzuruz {

// Speech to text for one locale with PocketSphinx, two ways: a live path fed with microphone buffers that
// reports a running caption, and an accurate file path that adds per-word confidences and alternatives.
// The live path keeps its decoder, loaded once and reused. The file path makes a decoder for each file and
// lets it go afterwards: an idle program holds one decoder's memory rather than two, and every file is
// heard by a decoder that heard nothing before, so a dictation's words never depend on the one before it.
class Transcriber {
  public:
    struct Options {
        std::filesystem::path modelRoot = defaultSpeechModelRoot();
        // Where the dictionary cut to the recognisable words is kept; empty: the model's whole dictionary.
        std::filesystem::path dictionaryCache = AppPaths::cacheDirectory();
        PocketSphinxDecoder::Options decoder = PocketSphinxDecoder::tunedOptions();
        size_t maxAlternatives = 3;  // whole-utterance alternatives read from the n-best list
    };
    // (finalised text, volatile text); called on the recogniser's own thread.
    using UpdateCallback = std::function<void(const std::string&, const std::string&)>;

    static constexpr uint32_t kStreamingBlockFrames = 4096;
    // The live recogniser's backlog: twelve of a file's blocks, as audio, so the microphone's 20 ms blocks
    // get the same three seconds (twelve of those would not cover the recogniser ending an utterance).
    static constexpr double kLiveQueueSeconds =
        12.0 * kStreamingBlockFrames / PocketSphinxDecoder::kSampleRate;
    static constexpr size_t kLiveQueueCapacity = 512;

    explicit Transcriber(std::string locale);
    Transcriber(std::string locale, Options options);
    ~Transcriber();
    Transcriber(const Transcriber&) = delete;
    Transcriber& operator=(const Transcriber&) = delete;

    const std::string& locale() const { return locale_; }

    // Checks that the locale's model files are present; throws SpeechCode::modelMissing with what to install.
    void ensureModelInstalled();
    // Loads the model into the live decoder now, so the first dictation need not wait for it. Call it
    // before the live operations, not beside them.
    void prepare();

    // The accurate path over a whole file, streamed block by block.
    DetailedTranscription transcribeDetailed(const std::filesystem::path& file,
                                             const std::vector<std::string>& biasTerms);

    // The accurate path over a recording the recorder is still writing, decoded on a thread of its own as
    // the file grows, so that little is left when the recording ends. It holds the file decoder until it
    // ends; a whole-file transcription asked for meanwhile goes first and makes a pass still waiting for
    // its recording fail. Destroying it stops it within one block's decoding.
    class RecordingPass {
      public:
        ~RecordingPass();
        RecordingPass(const RecordingPass&) = delete;
        RecordingPass& operator=(const RecordingPass&) = delete;

        // The recording is complete and its writer has closed it: decodes the rest and returns what
        // transcribeDetailed gives for the finished file. Throws what stopped the pass; call it once.
        DetailedTranscription finish();
        // Frames of the recording decoded so far, in the file's own rate.
        int64_t framesDecoded() const;

      private:
        friend class Transcriber;
        struct State;
        explicit RecordingPass(std::shared_ptr<State> state);
        std::shared_ptr<State> state_;
    };
    // Returns at once; the pass loads the model itself if it has to.
    std::unique_ptr<RecordingPass> startRecordingPass(const std::filesystem::path& file,
                                                      std::vector<std::string> biasTerms);

    void startLive(const std::vector<std::string>& biasTerms, UpdateCallback onUpdate);
    // Feeds one captured buffer (any format) to the running session; does nothing without one.
    // Throws a ConversionCode Error; the session keeps running.
    void streamLiveAudio(const AudioBuffer& buffer);
    // Ends the session normally and returns its text. Throws the recogniser's failure, or
    // SpeechCode::liveOverrun when the input fell behind and dropped audio.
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

    SpeechModel installedModel();
    PocketSphinxDecoder& liveDecoder();
    // A fresh decoder for one file, with the vocabulary; under fileMutex_.
    std::unique_ptr<PocketSphinxDecoder> fileDecoder(const std::vector<std::string>& biasTerms);
    void applyBiasTerms(PocketSphinxDecoder& decoder, const std::vector<std::string>& biasTerms);
    std::string spelled(const std::string& word) const;
    std::string respelled(const std::string& recognised) const;  // each word in the user's spelling
    using UtteranceHandler = std::function<void(const PocketSphinxDecoder::Utterance&)>;
    // The next block of a file, at most kStreamingBlockFrames frames and fewer only at its end.
    using BlockSource = std::function<std::optional<AudioBuffer>()>;
    void decodeFile(const std::filesystem::path& file, const std::vector<std::string>& biasTerms,
                    const UtteranceHandler& onUtterance);
    void decodeBlocks(PocketSphinxDecoder& decoder, const BlockSource& next,
                      const UtteranceHandler& onUtterance);
    void runRecordingPass(RecordingPass::State& state);
    // Adds each utterance's text to `result` and keeps the utterance for the review.
    UtteranceHandler collectInto(DetailedTranscription& result,
                                 std::vector<PocketSphinxDecoder::Utterance>& utterances) const;
    // The review items of a whole dictation: how sure the decoder was of all of it bears on each word.
    std::vector<ConfidenceIssue> review(const std::vector<PocketSphinxDecoder::Utterance>& utterances) const;
    bool isTaught(const std::string& word) const;
    void runLive(LiveSession& session);
    void adaptLiveDecoder(PocketSphinxDecoder& decoder, const AudioBuffer& converted);
    void teardownLive();

    std::string locale_;
    Options options_;
    std::mutex modelMutex_;
    std::optional<SpeechModel> model_;

    std::mutex fileMutex_;  // one file transcription at a time on the file decoder
    std::atomic<int> wholeFilesWaiting_{0};
    std::unique_ptr<PocketSphinxDecoder> liveDecoder_;
    // Touched only by the live thread, one session at a time.
    bool liveAdapted_ = false;
    std::vector<int16_t> liveOpening_;

    mutable std::mutex spellingMutex_;
    std::map<std::string, std::string> spellings_;  // recogniser word → the user's spelling of it
    std::set<std::string> taughtWords_;             // recogniser words of the user's vocabulary

    std::unique_ptr<LiveSession> live_;
    std::string finalizedLiveText_;
    std::string volatileLiveText_;
};

}  // namespace duzuruz
