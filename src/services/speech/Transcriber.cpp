#include "services/speech/Transcriber.hpp"

#include "core/Log.hpp"
#include "core/audio/LiveAudioStream.hpp"
#include "core/storage/AppPaths.hpp"
#include "core/text/Unicode.hpp"
#include "services/audio/AudioFileReader.hpp"
#include "services/speech/Pronouncer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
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

void feed(PocketSphinxDecoder& decoder, const AudioBuffer& converted) {
    const auto samples = converted.samples<int16_t>();
    decoder.process(samples.data(), samples.size());
}

}  // namespace

// The hand-over between the feeding thread and the recogniser thread: the newest buffers, at most 12.
struct Transcriber::LiveSession {
    LiveAudioStream input{kLiveQueueCapacity};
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
    if (!model_) {
        model_ = locateSpeechModel(locale_, options_.modelRoot);
    }
}

void Transcriber::prepare() {
    {
        std::lock_guard lock(fileMutex_);
        decoderFor(fileDecoder_);
    }
    decoderFor(liveDecoder_);
}

PocketSphinxDecoder& Transcriber::decoderFor(std::unique_ptr<PocketSphinxDecoder>& slot) {
    ensureModelInstalled();
    if (!slot) {
        slot = std::make_unique<PocketSphinxDecoder>(*model_, options_.decoder);
    }
    return *slot;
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

std::vector<ConfidenceIssue> Transcriber::review(const PocketSphinxDecoder::Utterance& utterance) const {
    std::vector<TranscriptRun> runs;
    for (size_t i = 0; i < utterance.words.size(); ++i) {
        if (i > 0) {
            runs.push_back({" ", std::nullopt});
        }
        runs.push_back({spelled(utterance.words[i].text), utterance.words[i].confidence});
    }
    std::vector<std::string> alternatives;
    for (const auto& alternative : utterance.alternatives) {
        alternatives.push_back(respelled(alternative));
    }
    return ConfidenceLens::candidates(runs, alternatives);
}

void Transcriber::decodeFile(const std::filesystem::path& file, const std::vector<std::string>& biasTerms,
                             const std::function<void(const PocketSphinxDecoder::Utterance&)>& onUtterance) {
    std::lock_guard lock(fileMutex_);
    PocketSphinxDecoder& decoder = decoderFor(fileDecoder_);
    applyBiasTerms(decoder, biasTerms);
    AudioFileReader reader(file);
    AudioBufferConverter converter;

    decoder.startUtterance();
    bool heardSpeech = false;
    while (auto block = reader.read(kStreamingBlockFrames)) {
        feed(decoder, converter.convert(*std::move(block), kDecoderFormat));
        // Split at silences, as the recogniser's voice detection hears them: shorter utterances decode
        // faster and their alternatives stay about one phrase.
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

DetailedTranscription Transcriber::transcribeDetailed(const std::filesystem::path& file,
                                                      const std::vector<std::string>& biasTerms) {
    std::vector<std::string> segments;
    std::vector<std::vector<ConfidenceIssue>> issues;
    decodeFile(file, biasTerms, [&](const PocketSphinxDecoder::Utterance& utterance) {
        if (const std::string text = respelled(utterance.text()); !text.empty()) {
            segments.push_back(text);
        }
        issues.push_back(review(utterance));
    });
    DetailedTranscription result;
    for (const auto& segment : segments) {
        text::appendSeparated(result.text, segment);
    }
    result.confidenceIssues = ConfidenceLens::merge(issues);
    return result;
}

void Transcriber::startLive(const std::vector<std::string>& biasTerms, UpdateCallback onUpdate) {
    cancelLive();
    PocketSphinxDecoder& decoder = decoderFor(liveDecoder_);
    applyBiasTerms(decoder, biasTerms);
    finalizedLiveText_.clear();
    volatileLiveText_.clear();
    live_ = std::make_unique<LiveSession>();
    live_->onUpdate = std::move(onUpdate);
    decoder.startUtterance();
    live_->thread = std::thread([this, session = live_.get()] { runLive(*session); });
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
        throw AudioBufferConverter::ConversionError(
            AudioBufferConverter::ConversionError::Kind::allocationFailed, {});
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
        throw LiveAudioOverrun();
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
