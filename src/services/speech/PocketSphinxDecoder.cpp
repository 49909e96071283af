/*
 * Wraps one PocketSphinx decoder. The constructor turns the model's files and the options into an
 * argument list, parses it into a config and initialises the decoder, throwing an Error if either
 * step fails. Audio goes in through process, which opens an utterance on demand, while inSpeech
 * and partialHypothesis read the live state. finishUtterance closes the utterance and turns the
 * segment and n-best lists into Words carrying confidence, acoustic score, n-gram order and
 * agreement. The running_ flag ties these together by recording whether ps_start_utt was called
 * without a matching ps_end_utt; adaptTo works apart from it, computing a cepstral mean with its
 * own front end.
 */
#include "services/speech/PocketSphinxDecoder.hpp"

#include "core/Error.hpp"
#include "core/text/Unicode.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace duzuruz {

namespace {

void silenceLibraryLog() {
    // The static's initialiser runs err_set_logfp(nullptr) once per process, and C++ makes that
    // first run thread-safe; later calls only touch the flag.
    static const bool silenced = [] {
        err_set_logfp(nullptr);
        return true;
    }();
    (void)silenced;
}

void freeConfig(cmd_ln_s* c) {
    cmd_ln_free_r(c);
}
void freeDecoder(ps_decoder_s* d) {
    ps_free(d);
}

std::string joinWords(const std::vector<PocketSphinxDecoder::Word>& words) {
    std::string joined;
    for (const auto& w : words) {
        text::appendSeparated(joined, w.text);
    }
    return joined;
}

// Splits on single spaces and passes each token through spokenWord, so markers become empty and
// "read(2)" becomes "read". The loop goes up to i == size so the last token is flushed too. A null
// hypothesis gives an empty string.
std::string cleanHypothesis(const char* hyp) {
    std::string out;
    std::string token;
    const std::string all = hyp ? hyp : "";
    for (size_t i = 0; i <= all.size(); ++i) {
        if (i == all.size() || all[i] == ' ') {
            text::appendSeparated(out, PocketSphinxDecoder::spokenWord(token));
            token.clear();
        } else {
            token += all[i];
        }
    }
    return out;
}

}  // namespace

std::string PocketSphinxDecoder::Utterance::text() const {
    return joinWords(words);
}

PocketSphinxDecoder::Options PocketSphinxDecoder::tunedOptions() {
    // PocketSphinx's own: measured on two speakers, clean, noisy and quiet (bench/speech/evaluate), every
    // change tried (no noise filter, no flat second pass, no phone look-ahead) won on one and lost on
    // another. What does win everywhere is adapting the cepstral mean to each recording (adaptTo).
    Options options;
    // Power users (and the benchmarks) can try other settings: "-name value" pairs that replace or extend
    // these.
    if (const char* extra = std::getenv("DUZURUZ_DECODER_OPTIONS")) {
        // The variable holds whitespace-separated name/value pairs. A name already present has its
        // value replaced; any other pair is appended. A trailing name with no value ends the
        // extraction and is ignored.
        std::istringstream in(extra);
        for (std::string name, value; in >> name >> value;) {
            const auto same =
                std::find_if(options.begin(), options.end(), [&](const auto& o) { return o.first == name; });
            if (same != options.end()) {
                same->second = value;
            } else {
                options.emplace_back(name, value);
            }
        }
    }
    return options;
}

std::string PocketSphinxDecoder::spokenWord(const std::string& token) {
    // Tokens opening with '<', '[' or '+' are markers such as <s> or [NOISE]. Everything from the
    // first '(' on is a variant mark, so "read(2)" gives "read" and "read" comes back unchanged.
    if (token.empty() || token[0] == '<' || token[0] == '[' || token[0] == '+') {
        return {};
    }
    const size_t paren = token.find('(');
    return paren == std::string::npos ? token : token.substr(0, paren);
}

PocketSphinxDecoder::PocketSphinxDecoder(const SpeechModel& model, const Options& options)
    : config_(nullptr, freeConfig), decoder_(nullptr, freeDecoder) {
    silenceLibraryLog();
    // The model's three files and "-bestpath yes" come first, then the caller's pairs. A parse
    // that fails leaves config_ null and throws settingsRejected.
    std::vector<std::string> args = {
        "-hmm",  model.acousticModel.string(), "-lm",       model.languageModel.string(),
        "-dict", model.dictionary.string(),    "-bestpath", "yes"};
    for (const auto& [name, value] : options) {
        args.push_back(name);
        args.push_back(value);
    }
    std::vector<char*> argv;
    // argv points into the strings held by args, so args must stay alive and unchanged until the
    // parse is done.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    config_.reset(cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), TRUE));
    if (!config_) {
        throw Error(SpeechCode::settingsRejected, "The speech recogniser rejected its settings");
    }
    decoder_.reset(ps_init(config_.get()));
    if (!decoder_) {
        throw Error(SpeechCode::modelUnloadable, "The speech model for " + model.locale +
                                                     " could not be loaded from " +
                                                     model.acousticModel.parent_path().string());
    }
}

// An utterance that is still open is ended here. After that, decoder_ is freed before config_,
// because members are destroyed in reverse order of declaration.
PocketSphinxDecoder::~PocketSphinxDecoder() {
    if (running_) {
        ps_end_utt(decoder_.get());
    }
}

bool PocketSphinxDecoder::knowsWord(const std::string& word) const {
    // ps_lookup_word returns an allocated phone string or null. Only its presence matters here,
    // and it is released with ckd_free.
    char* phones = ps_lookup_word(decoder_.get(), word.c_str());
    const bool known = phones != nullptr;
    ckd_free(phones);
    return known;
}

bool PocketSphinxDecoder::addWord(const std::string& word, const std::string& phones, bool updateSearch) {
    // ps_add_word returns a negative value on failure.
    return ps_add_word(decoder_.get(), word.c_str(), phones.c_str(), updateSearch ? TRUE : FALSE) >= 0;
}

bool PocketSphinxDecoder::adaptTo(const int16_t* samples, size_t count) {
    constexpr int32 kMinimumFrames = 50;
    ps_decoder_t* ps = decoder_.get();
    feat_t* features = ps_get_feat(ps);
    // Needs the decoder's feature computation to have a CMN structure; without one there is no
    // mean to replace.
    if (!features || !features->cmn_struct || count == 0) {
        return false;
    }
    // A front end of the decoder's own settings, so the mean is of the same cepstra it will normalise.
    const std::unique_ptr<fe_t, int (*)(fe_t*)> frontEnd(fe_init_auto_r(ps_get_config(ps)), fe_free);
    // The front end's output width must equal the CMN vector length, or the mean would not fit the
    // decoder's features.
    if (!frontEnd || fe_get_output_size(frontEnd.get()) != features->cmn_struct->veclen) {
        return false;
    }
    const int32 width = features->cmn_struct->veclen;
    int32 capacity = 0;
    const int16* in = samples;
    size_t left = count;
    // This first pass passes null output, so it only counts frames: capacity receives how many
    // frames the samples yield. in and left are reset afterwards because the call advances them.
    fe_process_frames(frontEnd.get(), &in, &left, nullptr, &capacity, nullptr);
    capacity += 2;  // and what ending the utterance flushes
    // cepstra is one flat block, and rows points at each frame's slice in it, giving the
    // row-per-frame layout that fe_process_frames writes into.
    std::vector<mfcc_t> cepstra(static_cast<size_t>(capacity) * static_cast<size_t>(width));
    std::vector<mfcc_t*> rows(static_cast<size_t>(capacity));
    for (int32 r = 0; r < capacity; ++r) {
        rows[static_cast<size_t>(r)] = cepstra.data() + static_cast<size_t>(r) * static_cast<size_t>(width);
    }
    // One row is held back so fe_end_utt has rows[frames] to write the flushed frame into. For
    // example, a count of 98 gives capacity 100, so at most 99 rows are processed and rows[99]
    // stays free.
    int32 frames = capacity - 1;
    in = samples;
    left = count;
    fe_start_utt(frontEnd.get());
    if (fe_process_frames(frontEnd.get(), &in, &left, rows.data(), &frames, nullptr) < 0) {
        return false;
    }
    int32 last = 0;
    fe_end_utt(frontEnd.get(), rows[static_cast<size_t>(frames)], &last);
    frames += last;
    // Fifty 10 ms frames make half a second; kAdaptationSamples of audio gives about 100 frames.
    if (frames < kMinimumFrames) {
        return false;
    }
    // The sums are kept in double and each is divided by the frame count. A single non-finite
    // dimension abandons the whole mean and leaves the decoder's CMN as it was.
    std::vector<double> sum(static_cast<size_t>(width), 0.0);
    for (int32 f = 0; f < frames; ++f) {
        for (int32 j = 0; j < width; ++j) {
            sum[static_cast<size_t>(j)] += rows[static_cast<size_t>(f)][j];
        }
    }
    std::vector<mfcc_t> mean(static_cast<size_t>(width));
    for (int32 j = 0; j < width; ++j) {
        const double value = sum[static_cast<size_t>(j)] / frames;
        if (!std::isfinite(value)) {
            return false;  // digital silence has no level to adapt to
        }
        mean[static_cast<size_t>(j)] = static_cast<mfcc_t>(value);
    }
    // Installs the mean in the CMN structure that the decoder's feature computation normalises
    // with.
    cmn_live_set(features->cmn_struct, mean.data());
    return true;
}

void PocketSphinxDecoder::startUtterance() {
    // An open utterance is ended first, so ps_start_utt is never called on one that is still
    // running.
    if (running_) {
        ps_end_utt(decoder_.get());
    }
    if (ps_start_utt(decoder_.get()) < 0) {
        throw Error(SpeechCode::recogniserFailed, "The speech recogniser could not start an utterance");
    }
    running_ = true;
}

void PocketSphinxDecoder::process(const int16_t* samples, size_t count) {
    if (!running_) {
        startUtterance();
    }
    // The two FALSE flags ask ps_process_raw to run the search now and to treat the samples as
    // part of a longer utterance, not a whole one.
    if (ps_process_raw(decoder_.get(), samples, count, FALSE, FALSE) < 0) {
        throw Error(SpeechCode::recogniserFailed, "The speech recogniser could not process audio");
    }
}

bool PocketSphinxDecoder::inSpeech() const {
    // With no utterance open this answers false without asking the decoder; otherwise it reports
    // the decoder's own voice-activity state.
    return running_ && ps_get_in_speech(decoder_.get()) != 0;
}

std::string PocketSphinxDecoder::partialHypothesis() const {
    if (!running_) {
        return {};
    }
    int32 score = 0;
    // score is required by ps_get_hyp but unused. The live hypothesis is cleaned of markers and
    // variant marks.
    return cleanHypothesis(ps_get_hyp(decoder_.get(), &score));
}

PocketSphinxDecoder::Utterance PocketSphinxDecoder::finishUtterance(size_t maxAlternatives) {
    Utterance result;
    if (!running_) {
        return result;
    }
    // running_ is cleared before ps_end_utt, so even after a throw the next process call starts a
    // fresh utterance.
    running_ = false;
    ps_decoder_t* ps = decoder_.get();
    if (ps_end_utt(ps) < 0) {
        throw Error(SpeechCode::recogniserFailed, "The speech recogniser could not finish an utterance");
    }
    logmath_t* logmath = ps_get_logmath(ps);
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        const char* token = ps_seg_word(seg);
        std::string word = spokenWord(token ? token : "");
        if (word.empty()) {
            continue;
        }
        int32 ascr = 0, lscr = 0, lback = 0;
        // ps_seg_prob gives a log posterior in logmath's base, and logmath_exp turns it into a
        // probability. A non-finite value counts as 0, and the result is clamped to 0..1.
        const double posterior = logmath_exp(logmath, ps_seg_prob(seg, &ascr, &lscr, &lback));
        Word w{std::move(word), std::clamp(std::isfinite(posterior) ? posterior : 0.0, 0.0, 1.0), 0, 0};
        ps_seg_frames(seg, &w.startFrame, &w.endFrame);
        // Frames are counted inclusively and at least 1. For example, a word on frames 10..19
        // spans 10 frames, so an acoustic ln score of -500 gives -50 per frame.
        const int frames = std::max(1, w.endFrame - w.startFrame + 1);
        w.acousticPerFrame = logmath_log_to_ln(logmath, ascr) / frames;
        w.ngramOrder = lback;
        result.words.push_back(std::move(w));
    }
    // Alternatives and agreement are computed only when asked for and when there is a best
    // hypothesis; otherwise every word keeps agreement 1.
    if (maxAlternatives > 0 && !result.words.empty()) {
        const std::string best = result.text();
        // The n-best list repeats hypotheses that differ only in silences and variants, so look a little
        // deeper than the alternatives wanted; past eight the search costs more than the rare extra spelling
        // is worth.
        int examined = 0;
        // Seeding with best keeps it out of the alternatives, and the find below skips any
        // repeated hypothesis.
        std::vector<std::string> distinct = {best};  // every hypothesis seen, for the words' agreement
        ps_nbest_t* nbest = ps_nbest(ps);
        // examined counts every entry read, duplicates included, because the for-increment also
        // runs on continue; so at most eight entries are read.
        for (; nbest && examined < 8; nbest = ps_nbest_next(nbest), ++examined) {
            int32 score = 0;
            const std::string hyp = cleanHypothesis(ps_nbest_hyp(nbest, &score));
            if (hyp.empty() || std::find(distinct.begin(), distinct.end(), hyp) != distinct.end()) {
                continue;
            }
            distinct.push_back(hyp);
            if (result.alternatives.size() < maxAlternatives) {
                result.alternatives.push_back(hyp);
            }
        }
        // ps_nbest_next frees the iterator when the list runs out and returns null, so only an
        // iterator left behind by the eight-entry limit needs freeing here.
        if (nbest) {
            ps_nbest_free(nbest);
        }
        for (auto& w : result.words) {
            const auto holds = [&w](const std::string& hyp) {
                // Padding with spaces matches whole words only, so "in" is not found inside
                // "into". For example, with distinct = {"read it", "red it", "read a"}, both
                // "read" and "it" get agreement 2/3.
                return (" " + hyp + " ").find(" " + w.text + " ") != std::string::npos;
            };
            w.agreement = static_cast<double>(std::count_if(distinct.begin(), distinct.end(), holds)) /
                          static_cast<double>(distinct.size());
        }
    }
    return result;
}

}  // namespace duzuruz
