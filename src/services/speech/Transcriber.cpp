#include "services/speech/Transcriber.hpp"

#include "core/Error.hpp"
#include "core/Log.hpp"
#include "core/audio/LiveAudioStream.hpp"
#include "core/storage/AppPaths.hpp"
#include "core/text/Unicode.hpp"
#include "services/audio/AudioFileReader.hpp"
#include "services/audio/GrowingRecordingReader.hpp"
#include "services/speech/Pronouncer.hpp"
#include "services/speech/RecognisableDictionary.hpp"
#include "services/speech/WordConfidence.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <ostream>
#include <span>

namespace duzuruz {

namespace {

const AudioFormat kDecoderFormat{PocketSphinxDecoder::kSampleRate, 1, SampleFormat::int16, true};

std::vector<std::string> splitWords(const std::string& utf8) {
    std::vector<std::string> words;
    for (const auto& word : text::splitAtWhiteSpace(text::fromUtf8(utf8))) {
        words.push_back(text::toUtf8(word));
    }
    return words;
}

std::string lowerCased(const std::string& word) {
    return text::toUtf8(text::lowercased(text::fromUtf8(word)));
}

// A file decoder for the length of one file. Letting it go hands its memory back to the system: the
// dictionary and language model are tens of megabytes of small allocations that would otherwise stay
// with the process.
class DecoderInUse {
  public:
    explicit DecoderInUse(std::unique_ptr<PocketSphinxDecoder> decoder) : decoder_(std::move(decoder)) {}
    ~DecoderInUse() {
        decoder_.reset();
        malloc_trim(0);
    }
    DecoderInUse(const DecoderInUse&) = delete;
    DecoderInUse& operator=(const DecoderInUse&) = delete;
    PocketSphinxDecoder& operator*() { return *decoder_; }

  private:
    std::unique_ptr<PocketSphinxDecoder> decoder_;
};

void feed(PocketSphinxDecoder& decoder, const AudioBuffer& converted) {
    const auto samples = converted.samples<int16_t>();
    decoder.process(samples.data(), samples.size());
}

}  // namespace

// The hand-over between the feeding thread and the recogniser thread: the newest buffers, at most
// kLiveQueueSeconds of them.
struct Transcriber::LiveSession {
    LiveAudioStream input{kLiveQueueCapacity, kLiveQueueSeconds};
    std::atomic<bool> droppedAudio{false};
    std::atomic<bool> cancelled{false};
    std::exception_ptr failure;      // written by the recogniser thread, read after it ended
    AudioBufferConverter converter;  // used by the feeding thread only
    UpdateCallback onUpdate;
    std::thread thread;
};

Transcriber::Transcriber(std::string locale) : Transcriber(std::move(locale), Options{}) {}

Transcriber::Transcriber(std::string locale, Options options)
    : locale_(std::move(locale)), options_(std::move(options)) {}

Transcriber::~Transcriber() {
    cancelLive();
}

void Transcriber::ensureModelInstalled() {
    installedModel();
}

SpeechModel Transcriber::installedModel() {
    std::lock_guard lock(modelMutex_);
    if (!model_) {
        SpeechModel model = locateSpeechModel(locale_, options_.modelRoot);
        if (!options_.dictionaryCache.empty()) {
            model.dictionary = recognisableDictionary(model, options_.dictionaryCache);
        }
        model_ = std::move(model);
    }
    return *model_;
}

void Transcriber::prepare() {
    liveDecoder();
}

PocketSphinxDecoder& Transcriber::liveDecoder() {
    if (!liveDecoder_) {
        liveDecoder_ = std::make_unique<PocketSphinxDecoder>(installedModel(), options_.decoder);
        liveAdapted_ = false;
        liveOpening_.clear();
    }
    return *liveDecoder_;
}

std::unique_ptr<PocketSphinxDecoder> Transcriber::fileDecoder(const std::vector<std::string>& biasTerms) {
    auto decoder = std::make_unique<PocketSphinxDecoder>(installedModel(), options_.decoder);
    applyBiasTerms(*decoder, biasTerms);
    return decoder;
}

void Transcriber::applyBiasTerms(PocketSphinxDecoder& decoder, const std::vector<std::string>& biasTerms) {
    std::vector<std::pair<std::string, std::string>> additions;
    for (const auto& term : biasTerms) {
        for (const auto& word : splitWords(term)) {
            const std::string key = lowerCased(word);
            {
                std::lock_guard lock(spellingMutex_);
                if (word != key) {
                    spellings_[key] = word;
                }
                taughtWords_.insert(key);
            }
            if (decoder.knowsWord(key) || std::any_of(additions.begin(), additions.end(),
                                                      [&](const auto& a) { return a.first == key; })) {
                continue;
            }
            // The user's own spelling says more than the lower-cased word: "ChatGPT" spells out GPT.
            if (const auto phones = Pronouncer::phones(word)) {
                additions.emplace_back(key, *phones);
            }
        }
    }
    // Rebuilding the search once, after the last word, keeps a long vocabulary cheap. The decoder refuses
    // only unknown phones or known words, and both were ruled out above.
    for (size_t i = 0; i < additions.size(); ++i) {
        if (!decoder.addWord(additions[i].first, additions[i].second, i + 1 == additions.size())) {
            log::info("Vadavuv Kivo could not add \"" + additions[i].first +
                      "\" to the recogniser's dictionary");
        }
    }
}

std::string Transcriber::spelled(const std::string& word) const {
    std::lock_guard lock(spellingMutex_);
    const auto it = spellings_.find(word);
    return it == spellings_.end() ? word : it->second;
}

std::string Transcriber::respelled(const std::string& recognised) const {
    std::string words;
    for (const auto& word : splitWords(recognised)) {
        text::appendSeparated(words, spelled(word));
    }
    return words;
}

bool Transcriber::isTaught(const std::string& word) const {
    std::lock_guard lock(spellingMutex_);
    return taughtWords_.contains(word);
}

std::vector<ConfidenceIssue> Transcriber::review(
    const std::vector<PocketSphinxDecoder::Utterance>& utterances) const {
    static const bool printEvidence = [] {
        const char* value = std::getenv("DUZURUZ_WORD_EVIDENCE");
        return value && std::string(value) == "1";
    }();
    std::vector<double> posteriors;
    for (const auto& utterance : utterances) {
        for (const auto& word : utterance.words) {
            posteriors.push_back(word.confidence);
        }
    }
    const double dictation = meanLogitPosterior(posteriors);
    std::vector<std::vector<ConfidenceIssue>> issues;
    for (const auto& utterance : utterances) {
        std::vector<TranscriptRun> runs;
        for (size_t i = 0; i < utterance.words.size(); ++i) {
            if (i > 0) {
                runs.push_back({" ", std::nullopt});
            }
            const auto& word = utterance.words[i];
            const WordEvidence evidence{word.confidence,
                                        word.acousticPerFrame,
                                        word.ngramOrder,
                                        word.agreement,
                                        word.endFrame - word.startFrame + 1,
                                        isTaught(word.text),
                                        dictation,
                                        text::fromUtf8(word.text).countChar32()};
            const double probability = probabilityCorrect(evidence);
            if (printEvidence) {
                duzuruz::printEvidence(word.text, evidence, probability);
            }
            runs.push_back({spelled(word.text), probability});
        }
        std::vector<std::string> alternatives;
        for (const auto& alternative : utterance.alternatives) {
            alternatives.push_back(respelled(alternative));
        }
        issues.push_back(ConfidenceLens::candidates(runs, alternatives));
    }
    return ConfidenceLens::merge(issues);
}

void Transcriber::decodeBlocks(PocketSphinxDecoder& decoder, const BlockSource& next,
                               const UtteranceHandler& onUtterance) {
    AudioBufferConverter converter;
    // The opening second is read before any of it is decoded, to adapt the decoder to this microphone.
    std::deque<AudioBuffer> opening;
    std::vector<int16_t> openingSamples;
    bool ended = false;
    while (openingSamples.size() < PocketSphinxDecoder::kAdaptationSamples) {
        auto block = next();
        if (!block) {
            ended = true;
            break;
        }
        opening.push_back(converter.convert(*std::move(block), kDecoderFormat));
        const auto samples = opening.back().samples<int16_t>();
        openingSamples.insert(openingSamples.end(), samples.begin(), samples.end());
    }
    decoder.adaptTo(openingSamples.data(), openingSamples.size());
    const auto nextConverted = [&]() -> std::optional<AudioBuffer> {
        if (!opening.empty()) {
            AudioBuffer front = std::move(opening.front());
            opening.pop_front();
            return front;
        }
        if (ended) {
            return std::nullopt;
        }
        auto block = next();
        if (!block) {
            return std::nullopt;
        }
        return converter.convert(*std::move(block), kDecoderFormat);
    };

    decoder.startUtterance();
    bool heardSpeech = false;
    while (auto block = nextConverted()) {
        feed(decoder, *block);
        // Split at silences, as the recogniser's voice detection hears them: shorter utterances decode
        // faster and their alternatives stay about one phrase. Where a block ends decides where an
        // utterance may, so every reader of a file hands over blocks of the same size.
        if (decoder.inSpeech()) {
            heardSpeech = true;
        } else if (heardSpeech) {
            onUtterance(decoder.finishUtterance(options_.maxAlternatives));
            decoder.startUtterance();
            heardSpeech = false;
        }
    }
    // The resampler's last few milliseconds: without them a word said right at the end is clipped.
    if (const auto tail = converter.flush()) {
        feed(decoder, *tail);
    }
    onUtterance(decoder.finishUtterance(options_.maxAlternatives));
}

void Transcriber::decodeFile(const std::filesystem::path& file, const std::vector<std::string>& biasTerms,
                             const UtteranceHandler& onUtterance) {
    // Ahead of any recording pass that holds the decoder, which gives way.
    ++wholeFilesWaiting_;
    std::unique_lock lock(fileMutex_);
    --wholeFilesWaiting_;
    AudioFileReader reader(file);  // a bad file fails before the model is loaded
    DecoderInUse decoder(fileDecoder(biasTerms));
    decodeBlocks(
        *decoder, [&] { return reader.read(kStreamingBlockFrames); }, onUtterance);
}

Transcriber::UtteranceHandler Transcriber::collectInto(
    DetailedTranscription& result, std::vector<PocketSphinxDecoder::Utterance>& utterances) const {
    return [this, &result, &utterances](const PocketSphinxDecoder::Utterance& utterance) {
        text::appendSeparated(result.text, respelled(utterance.text()));
        utterances.push_back(utterance);
    };
}

DetailedTranscription Transcriber::transcribeDetailed(const std::filesystem::path& file,
                                                      const std::vector<std::string>& biasTerms) {
    DetailedTranscription result;
    std::vector<PocketSphinxDecoder::Utterance> utterances;
    decodeFile(file, biasTerms, collectInto(result, utterances));
    result.confidenceIssues = review(utterances);
    return result;
}

// Shared by the pass's owner and its thread, so neither outlives what the other still uses.
struct Transcriber::RecordingPass::State {
    State(std::filesystem::path recording, std::vector<std::string> terms)
        : file(std::move(recording)), biasTerms(std::move(terms)) {}

    std::filesystem::path file;
    std::vector<std::string> biasTerms;
    std::mutex mutex;
    std::condition_variable changed;
    bool complete = false;   // the writer has closed the file
    bool cancelled = false;  // the owner is gone
    std::atomic<int64_t> framesDecoded{0};
    // Written by the thread, read after it ended.
    DetailedTranscription result;
    std::exception_ptr failure;
    std::thread thread;
};

namespace {
struct PassCancelled {};
}  // namespace

std::unique_ptr<Transcriber::RecordingPass> Transcriber::startRecordingPass(
    const std::filesystem::path& file, std::vector<std::string> biasTerms) {
    auto state = std::make_shared<RecordingPass::State>(file, std::move(biasTerms));
    state->thread = std::thread([this, state = state.get()] { runRecordingPass(*state); });
    return std::unique_ptr<RecordingPass>(new RecordingPass(std::move(state)));
}

void Transcriber::runRecordingPass(RecordingPass::State& state) {
    // How often a recording that has not grown by a block is looked at again: a block is about 85 ms.
    constexpr auto kPoll = std::chrono::milliseconds(40);
    const auto stopIfAsked = [&] {
        if (state.cancelled) {
            throw PassCancelled{};
        }
        // Once the recording is complete only its tail is left, and that is soon done.
        if (!state.complete && wholeFilesWaiting_ > 0) {
            throw Error(SpeechCode::passYielded, "another transcription needed the recogniser");
        }
    };
    try {
        std::unique_lock decoderLock(fileMutex_, std::defer_lock);
        while (true) {
            {
                std::unique_lock lock(state.mutex);
                if (state.cancelled) {
                    return;
                }
            }
            // A whole-file transcription waiting for the decoder goes first; this pass waits its turn.
            if (wholeFilesWaiting_ == 0 && decoderLock.try_lock()) {
                break;
            }
            std::this_thread::sleep_for(kPoll);
        }
        GrowingRecordingReader reader(state.file);
        DecoderInUse decoder(fileDecoder(state.biasTerms));
        const auto nextBlock = [&]() -> std::optional<AudioBuffer> {
            std::unique_lock lock(state.mutex);
            while (true) {
                stopIfAsked();
                const bool complete = state.complete;  // before the size: a closed file holds every frame
                lock.unlock();
                const int64_t available = reader.framesAvailable();
                if (available >= kStreamingBlockFrames || (complete && available > 0)) {
                    auto block = reader.read(kStreamingBlockFrames);
                    state.framesDecoded = reader.framesRead();
                    return block;
                }
                if (complete) {
                    return std::nullopt;
                }
                lock.lock();
                state.changed.wait_for(lock, kPoll, [&] { return state.cancelled || state.complete; });
            }
        };
        std::vector<PocketSphinxDecoder::Utterance> utterances;
        decodeBlocks(*decoder, nextBlock, collectInto(state.result, utterances));
        state.result.confidenceIssues = review(utterances);
    } catch (const PassCancelled&) {
    } catch (...) {
        state.failure = std::current_exception();
    }
}

Transcriber::RecordingPass::RecordingPass(std::shared_ptr<State> state) : state_(std::move(state)) {}

Transcriber::RecordingPass::~RecordingPass() {
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
    }
    state_->changed.notify_all();
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
}

DetailedTranscription Transcriber::RecordingPass::finish() {
    {
        std::lock_guard lock(state_->mutex);
        state_->complete = true;
    }
    state_->changed.notify_all();
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
    if (state_->failure) {
        std::rethrow_exception(state_->failure);
    }
    return std::move(state_->result);
}

int64_t Transcriber::RecordingPass::framesDecoded() const {
    return state_->framesDecoded;
}

void Transcriber::startLive(const std::vector<std::string>& biasTerms, UpdateCallback onUpdate) {
    cancelLive();
    PocketSphinxDecoder& decoder = liveDecoder();
    applyBiasTerms(decoder, biasTerms);
    finalizedLiveText_.clear();
    volatileLiveText_.clear();
    live_ = std::make_unique<LiveSession>();
    live_->onUpdate = std::move(onUpdate);
    decoder.startUtterance();
    live_->thread = std::thread([this, session = live_.get()] { runLive(*session); });
}

// The live decoder keeps its cepstral mean from one dictation to the next; only the first dictation starts
// from the model's. Captions cannot wait a second for the opening, so the mean is taken once that second has
// been decoded: the rest of the first dictation is heard as the accurate pass hears it.
void Transcriber::adaptLiveDecoder(PocketSphinxDecoder& decoder, const AudioBuffer& converted) {
    if (liveAdapted_) {
        return;
    }
    const auto samples = converted.samples<int16_t>();
    liveOpening_.insert(liveOpening_.end(), samples.begin(), samples.end());
    if (liveOpening_.size() >= PocketSphinxDecoder::kAdaptationSamples) {
        // A silent second (a muted microphone) says nothing of the room: the next one is tried instead.
        liveAdapted_ = decoder.adaptTo(liveOpening_.data(), liveOpening_.size());
        liveOpening_.clear();
    }
}

void Transcriber::runLive(LiveSession& session) {
    PocketSphinxDecoder& decoder = *liveDecoder_;
    auto report = [&] {
        if (session.onUpdate) {
            session.onUpdate(finalizedLiveText_, volatileLiveText_);
        }
    };
    auto finalizeUtterance = [&] {
        // Utterances carry no spacing of their own; one space keeps the words of consecutive ones apart.
        text::appendSeparated(finalizedLiveText_, respelled(decoder.finishUtterance(0).text()));
        volatileLiveText_.clear();
        report();
    };
    try {
        bool heardSpeech = false;
        while (true) {
            std::optional<AudioBuffer> block = session.input.next();
            if (session.cancelled) {
                return;
            }
            if (!block) {
                break;  // input finished and drained
            }
            feed(decoder, *block);
            adaptLiveDecoder(decoder, *block);
            if (decoder.inSpeech()) {
                heardSpeech = true;
            } else if (heardSpeech) {
                finalizeUtterance();
                decoder.startUtterance();
                heardSpeech = false;
                continue;
            }
            if (const std::string partial = respelled(decoder.partialHypothesis());
                !partial.empty() && partial != volatileLiveText_) {
                volatileLiveText_ = partial;
                report();
            }
        }
        finalizeUtterance();
    } catch (...) {
        session.failure = std::current_exception();
    }
}

void Transcriber::streamLiveAudio(const AudioBuffer& buffer) {
    LiveSession* session = live_.get();
    if (!session) {
        return;
    }
    auto copy = buffer.detachedCopy();
    if (!copy) {
        throw conversionError(ConversionCode::allocationFailed);
    }
    if (session->input.yield(session->converter.convert(*std::move(copy), kDecoderFormat))) {
        session->droppedAudio = true;  // the caption has a gap; it is never retried
    }
}

bool Transcriber::liveDidDropAudio() const {
    return live_ && live_->droppedAudio;
}

std::string Transcriber::finishLive() {
    if (!live_) {
        return {};
    }
    try {
        if (auto tail = live_->converter.flush()) {
            live_->input.yield(*std::move(tail));
        }
    } catch (const std::exception&) {
        // Only the last few milliseconds of the caption are lost.
    }
    live_->input.finish();
    live_->thread.join();
    const std::exception_ptr failure = live_->failure;
    const bool dropped = live_->droppedAudio;
    teardownLive();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (dropped) {
        throw Error(SpeechCode::liveOverrun,
                    "Live recognition fell behind; using the complete recording instead.");
    }
    return text::toUtf8(text::trimWhiteSpace(text::fromUtf8(finalizedLiveText_ + volatileLiveText_)));
}

void Transcriber::cancelLive() noexcept {
    if (!live_) {
        return;
    }
    live_->cancelled = true;
    live_->input.finish();
    if (live_->thread.joinable()) {
        live_->thread.join();
    }
    teardownLive();
}
void Transcriber::teardownLive() {
    live_.reset();
}

std::string Transcriber::transcribeStreaming(const std::filesystem::path& file,
                                             const std::vector<std::string>& biasTerms,
                                             UpdateCallback onUpdate) {
    AudioFileReader reader(file);  // fail on a bad file before any session starts
    startLive(biasTerms, std::move(onUpdate));
    try {
        while (auto block = reader.read(kStreamingBlockFrames)) {
            const double seconds = block->frameLength() / block->sampleRate();
            streamLiveAudio(*block);
            std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<int64_t>(seconds * 1e9)));
        }
    } catch (...) {
        cancelLive();
        throw;
    }
    return finishLive();
}

}  // namespace duzuruz

namespace duzuruz {

bool Transcriber::runSelfTest(std::ostream& out) {
    bool passed = false;
    try {
        const auto clip =
            AppPaths::bundledDataDirectory() / "speech" / "he-was-not-an-ill-disposed-young-man.wav";
        Transcriber transcriber("en-US");
        // Live: provisional text must show up before the first final result.
        bool volatileFirst = false;
        bool anyUpdate = false;
        const std::string live = transcriber.transcribeStreaming(
            clip, {}, [&](const std::string& finalized, const std::string& volatileText) {
                if (!anyUpdate) {
                    volatileFirst = finalized.empty() && !volatileText.empty();
                }
                anyUpdate = true;
            });
        // File: every word carries a confidence and the utterance has alternatives.
        bool confidences = false;
        bool alternatives = false;
        transcriber.decodeFile(clip, {}, [&](const PocketSphinxDecoder::Utterance& utterance) {
            if (!utterance.words.empty()) {
                confidences = std::all_of(utterance.words.begin(), utterance.words.end(), [](const auto& w) {
                    return w.confidence >= 0 && w.confidence <= 1;
                });
                alternatives = alternatives || !utterance.alternatives.empty();
            }
        });
        passed = volatileFirst && !live.empty() && confidences && alternatives;
    } catch (const std::exception&) {
        passed = false;
    }
    out << (passed ? "PASS" : "FAIL") << ": progressive live speech reporting\n";
    return passed;
}

}  // namespace duzuruz
