#pragma once

#include "services/speech/SpeechModel.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct ps_decoder_s;
struct cmd_ln_s;

namespace duzuruz {

// One PocketSphinx decoder over 16 kHz, 16-bit mono audio. Not thread-safe: one decoder per thread.
class PocketSphinxDecoder {
  public:
    static constexpr int kSampleRate = 16000;

    struct Word {
        std::string text;
        double confidence = 0;  // the word's posterior, 0..1
        int startFrame = 0;     // 10 ms frames
        int endFrame = 0;
        // What else the decoder knew of the word, for judging how likely it is right.
        double acousticPerFrame = 0;  // acoustic log score (natural log) per frame
        int ngramOrder = 0;           // words of context the language model's score used (1: a unigram)
        double agreement = 1;         // share of the distinct n-best hypotheses that contain the word
    };
    struct Utterance {
        std::vector<Word> words;                // markers (<s>, <sil>, [NOISE]…) removed
        std::vector<std::string> alternatives;  // distinct whole-utterance hypotheses other than the best
        std::string text() const;
    };
    using Options = std::vector<std::pair<std::string, std::string>>;

    // The decoder settings, with any the user adds (bench/speech/evaluate measured them).
    static Options tunedOptions();

    explicit PocketSphinxDecoder(const SpeechModel& model, const Options& options = tunedOptions());
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    bool knowsWord(const std::string& word) const;
    // Adds `word` with `phones` (space-separated phones of the model's set) to the dictionary and language
    // model. `updateSearch` makes it usable at once; pass false for all but the last of many. False when the
    // decoder rejects the pronunciation.
    bool addWord(const std::string& word, const std::string& phones, bool updateSearch);

    // Takes the cepstral mean the decoder normalises with from `samples` (the opening of a recording) instead
    // of the model's stored one: a quiet or noisy microphone is far from the model's mean, and the decoder's
    // own running estimate only gets there after seconds of misheard words. Too short an opening (under
    // half a second) or digital silence changes nothing and returns false. Call before the first utterance,
    // or between blocks of one.
    bool adaptTo(const int16_t* samples, size_t count);
    static constexpr size_t kAdaptationSamples = kSampleRate;  // the opening that adaptTo wants

    void startUtterance();
    void process(const int16_t* samples, size_t count);
    bool inSpeech() const;
    std::string partialHypothesis() const;
    Utterance finishUtterance(size_t maxAlternatives);
    bool utteranceRunning() const { return running_; }

    // Strips pronunciation variants ("read(2)"); empty for silence and noise markers.
    static std::string spokenWord(const std::string& token);

  private:
    std::unique_ptr<cmd_ln_s, void (*)(cmd_ln_s*)> config_;
    std::unique_ptr<ps_decoder_s, void (*)(ps_decoder_s*)> decoder_;
    bool running_ = false;
};

}  // namespace duzuruz
