/*
 * Sends a recording to an OpenAI-compatible transcription server and turns its verbose JSON reply
 * into text with per-word confidences. transcribe first applies the remote refusal, then converts
 * the file to 16 kHz mono WAV with wavForTranscription. It sizes the timeout from the length
 * measured during that conversion, posts a multipart form, and hands the body to parseReply.
 * parseReply builds runs of words and separators for each result and gives them to ConfidenceLens.
 * probe sends a short request to /models for the settings check and rewrites its connection and
 * timeout messages; both requests share the abandoned_ flag that abandonRequests sets.
 */
#include "services/speech/TranscriptionServer.hpp"

#include "core/Error.hpp"
#include "core/review/ConfidenceLens.hpp"
#include "core/settings/Settings.hpp"
#include "core/storage/DataFile.hpp"
#include "core/text/Unicode.hpp"
#include "services/audio/AudioBufferConverter.hpp"
#include "services/audio/AudioFileReader.hpp"
#include "services/net/LocalHttp.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace duzuruz {

namespace {

// Target rate in frames per second, used by the converter, by the WAV header, and to derive the
// recording's length from its sample count.
constexpr int kRate = 16000;

// Writes the low `bytes` bytes of value, least significant first; e.g. 16000 (0x3E80) as 4 bytes
// gives 0x80 0x3E 0x00 0x00.
void appendLittleEndian(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// Yields a value only when the parent is an object and the key holds a finite number, so a wrong
// type reads like a missing key.
std::optional<double> number(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return std::nullopt;
    }
    const double value = it->get<double>();
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// The same rule for strings: a non-object parent, a missing key or a non-string value all give
// nullopt.
std::optional<std::string> string(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
}

double clamp01(double value) {
    return std::clamp(value, 0.0, 1.0);
}

// A segment's confidence when its words have none of their own. exp(avg_logprob), the mean token
// probability, runs low even on good segments (-0.3 is ordinary, below -1 whisper itself calls a failed
// decode), so it is mapped with a logistic curve through those two points (0.9 at -0.3, 0.5 at -1), and
// weighed by the chance that the segment holds speech at all.
std::optional<double> segmentConfidence(const nlohmann::json& segment) {
    const auto logprob = number(segment, "avg_logprob");
    if (!logprob) {
        return std::nullopt;
    }
    // A missing no_speech_prob counts as 0, so avg_logprob alone decides.
    const double speech = 1.0 - clamp01(number(segment, "no_speech_prob").value_or(0.0));
    // Worked: avg_logprob -0.3 gives exp(-3.14 * 0.7) ≈ 0.111 and 1 / 1.111 ≈ 0.9; with
    // no_speech_prob 0.2 the result is 0.8 * 0.9 = 0.72.
    return clamp01(speech / (1.0 + std::exp(-3.14 * (1.0 + *logprob))));
}

// Words with their own probabilities: the runs of one result, spaces between them.
bool appendWordRuns(const nlohmann::json& words, std::optional<double> fallback,
                    std::vector<TranscriptRun>& runs) {
    // Returns whether any word run was added. A non-array, such as the null JSON passed for a
    // segment without "words", adds nothing, so the caller falls back to the segment's text.
    if (!words.is_array()) {
        return false;
    }
    bool any = false;
    for (const auto& word : words) {
        const auto spelled = string(word, "word");
        if (!spelled) {
            continue;
        }
        // Trimming leaves the separator run as the only space between words; a word that is only
        // white space is skipped.
        const std::string trimmed = text::toUtf8(text::trimWhiteSpace(text::fromUtf8(*spelled)));
        if (trimmed.empty()) {
            continue;
        }
        // A space run without confidence goes before every word but the first of this result, so
        // no result starts with a space.
        if (!runs.empty()) {
            runs.push_back({" ", std::nullopt});
        }
        auto probability = number(word, "probability");
        // The word's own probability, clamped to 0..1, wins over the fallback; the fallback is
        // nullopt for a top-level word list.
        runs.push_back({trimmed, probability ? std::optional(clamp01(*probability)) : fallback});
        any = true;
    }
    return any;
}

// A segment's text split at white space, every word with the segment's confidence.
void appendTextRuns(const std::string& segmentText, std::optional<double> confidence,
                    std::vector<TranscriptRun>& runs) {
    // A segment whose text yields no pieces adds no runs, and addResult then drops it.
    for (const auto& piece : text::splitAtWhiteSpace(text::fromUtf8(segmentText))) {
        const std::string word = text::toUtf8(piece);
        if (!runs.empty()) {
            runs.push_back({" ", std::nullopt});
        }
        runs.push_back({word, confidence});
    }
}

// Concatenates the run texts; with the separator runs this gives the words joined by single
// spaces.
std::string joined(const std::vector<TranscriptRun>& runs) {
    std::string out;
    for (const auto& run : runs) {
        out += run.text;
    }
    return out;
}

// Every parse failure ends here with its reason in parentheses; [[noreturn]] lets a call close a
// branch.
[[noreturn]] void malformed(const std::string& why) {
    throw Error(ModelServerCode::malformedReply,
                "The transcription server's reply is not a transcription (" + why + ")");
}

// Whisper-class models read the prompt as text said before the recording: the user's spellings, briefly.
std::string promptFor(const std::vector<std::string>& biasTerms) {
    // The +2 counts the ", " separator, even for the first term. The first term that would pass
    // the cap ends the list; later shorter terms are not tried. E.g. at 795 bytes a 4-byte term
    // gives 801 > 800 and stops.
    constexpr size_t kMaxPromptBytes = 800;
    std::string prompt;
    for (const auto& term : biasTerms) {
        if (prompt.size() + term.size() + 2 > kMaxPromptBytes) {
            break;
        }
        prompt += prompt.empty() ? term : ", " + term;
    }
    return prompt;
}

}  // namespace

TranscriptionServerConfig TranscriptionServerConfig::fromSettings(const SettingsStore& settings) {
    TranscriptionServerConfig config;
    // A missing key leaves the endpoint empty, which makes enabled() false.
    if (const auto endpoint = settings.string(kEndpointKey)) {
        config.endpoint =
            http::trimmedEndpoint(text::toUtf8(text::trimWhiteSpace(text::fromUtf8(*endpoint))));
    }
    if (const auto model = settings.string(kModelKey)) {
        config.model = *model;
    }
    // Only a plain JSON true: recordings leave the machine on no other word.
    const auto allow = settings.object(kAllowRemoteKey);
    config.allowRemote = allow && allow->is_boolean() && allow->get<bool>();
    return config;
}

TranscriptionServer::TranscriptionServer(TranscriptionServerConfig config) : config_(std::move(config)) {
    // Normalised again so a config built without fromSettings gets the same form before "/models"
    // or "/audio/transcriptions" is appended.
    config_.endpoint = http::trimmedEndpoint(config_.endpoint);
}

std::chrono::milliseconds TranscriptionServer::timeoutFor(double seconds) const {
    // The length is clamped to 0..4 hours before scaling; e.g. 60 s at 3.0 gives 180,000 ms, plus
    // the 30,000 ms base, 210 s.
    const double extra = config_.timeoutPerAudioSecond * std::clamp(seconds, 0.0, 4.0 * 3600) * 1000;
    return config_.baseTimeout + std::chrono::milliseconds(static_cast<long long>(extra));
}

std::string wavForTranscription(const std::filesystem::path& file, double* seconds) {
    AudioFileReader reader(file);
    AudioBufferConverter converter;
    // Every block is converted to this format before its samples are written.
    const AudioFormat target{kRate, 1, SampleFormat::int16, true};
    std::string pcm;
    // Each sample becomes two little-endian bytes; the cast to uint16_t keeps the two's-complement
    // bit pattern.
    const auto append = [&](AudioBuffer& block) {
        for (const int16_t sample : block.samples<int16_t>()) {
            appendLittleEndian(pcm, static_cast<uint16_t>(sample), 2);
        }
    };
    // Reads until the reader returns nothing; samples the converter still holds are collected by
    // flush afterwards.
    while (auto block = reader.read(4096)) {
        AudioBuffer converted = converter.convert(*std::move(block), target);
        append(converted);
    }
    if (auto tail = converter.flush()) {
        append(*tail);
    }
    if (seconds) {
        *seconds = static_cast<double>(pcm.size() / 2) / kRate;
    }
    std::string wav;
    wav.reserve(44 + pcm.size());
    // The RIFF size field is 32-bit and holds 36 plus the data size, so the data is capped at
    // UINT32_MAX - 36 bytes; `seconds` is computed from the full PCM length.
    const auto dataBytes = static_cast<uint32_t>(std::min<size_t>(pcm.size(), UINT32_MAX - 36));
    wav += "RIFF";
    appendLittleEndian(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    appendLittleEndian(wav, 16, 4);         // format chunk size
    appendLittleEndian(wav, 1, 2);          // PCM
    appendLittleEndian(wav, 1, 2);          // mono
    appendLittleEndian(wav, kRate, 4);      // frames per second
    appendLittleEndian(wav, kRate * 2, 4);  // bytes per second
    appendLittleEndian(wav, 2, 2);          // bytes per frame
    appendLittleEndian(wav, 16, 2);         // bits per sample
    wav += "data";
    appendLittleEndian(wav, dataBytes, 4);
    // Copies exactly dataBytes so the body matches the header's sizes.
    wav.append(pcm, 0, dataBytes);
    return wav;
}

DetailedTranscription TranscriptionServer::parseReply(std::string_view body) {
    std::string why;
    const auto reply = parseBoundedJson(body, &why);
    if (!reply) {
        malformed(why);
    }
    if (!reply->is_object()) {
        malformed("not a JSON object");
    }
    DetailedTranscription result;
    // One list of candidate issues per result (each segment, or the single word list), merged at
    // the end.
    std::vector<std::vector<ConfidenceIssue>> issues;
    // Empty results are skipped, so the text and the issue lists only hold results with words.
    const auto addResult = [&](const std::vector<TranscriptRun>& runs) {
        if (runs.empty()) {
            return;
        }
        text::appendSeparated(result.text, joined(runs));
        issues.push_back(ConfidenceLens::candidates(runs, {}));
    };

    const auto segments = reply->find("segments");
    const auto words = reply->find("words");
    const bool hasSegments = segments != reply->end() && segments->is_array() && !segments->empty();
    const bool hasWords = words != reply->end() && words->is_array() && !words->empty();
    if (hasSegments) {
        // Top-level words are used only when no segment carries its own; otherwise every segment
        // is walked.
        const bool segmentsHaveWords = std::any_of(segments->begin(), segments->end(), [](const auto& s) {
            return s.is_object() && s.contains("words") && s["words"].is_array() && !s["words"].empty();
        });
        if (!segmentsHaveWords && hasWords) {
            // Words listed apart from the segments: one result.
            std::vector<TranscriptRun> runs;
            appendWordRuns(*words, std::nullopt, runs);
            addResult(runs);
        } else {
            for (const auto& segment : *segments) {
                if (!segment.is_object()) {
                    // One non-object segment fails the whole reply rather than being skipped.
                    malformed("a segment is not an object");
                }
                std::vector<TranscriptRun> runs;
                const auto confidence = segmentConfidence(segment);
                // The contains check is needed because nlohmann's const operator[] requires the
                // key to exist.
                if (!appendWordRuns(segment.contains("words") ? segment["words"] : nlohmann::json(),
                                    confidence, runs)) {
                    // A segment without text adds nothing.
                    appendTextRuns(string(segment, "text").value_or(""), confidence, runs);
                }
                addResult(runs);
            }
        }
    } else if (hasWords) {
        std::vector<TranscriptRun> runs;
        appendWordRuns(*words, std::nullopt, runs);
        addResult(runs);
    } else if (const auto plain = string(*reply, "text")) {
        // Only text: nothing to review by.
        result.text = text::toUtf8(text::trimWhiteSpace(text::fromUtf8(*plain)));
        return result;
    } else {
        malformed("no text");
    }
    result.confidenceIssues = ConfidenceLens::merge(issues);
    return result;
}

void TranscriptionServer::refuseRemote() const {
    // A loopback endpoint is always allowed; any other one only with allowRemote.
    if (!config_.allowRemote && !http::isLoopbackUrl(config_.endpoint)) {
        throw Error(
            ModelServerCode::remoteRefused,
            "Remote transcription is off: the transcription server " + config_.endpoint +
                " is not on this computer, and your recordings stay here. Set \"speechAllowRemote\" to "
                "true in settings.json to use it.");
    }
}

void TranscriptionServer::probe() const {
    refuseRemote();
    http::Request request;
    request.url = config_.endpoint + "/models";
    request.serverName = "transcription server";
    // The proxy is used only for a remote endpoint, so loopback requests never go through one;
    // transcribe keeps the same rule.
    request.useProxy = config_.allowRemote && !http::isLoopbackUrl(config_.endpoint);
    request.abandoned = &abandoned_;
    request.timeout = config_.probeTimeout;
    // A reply larger than this raises replyTooLarge, which the handler below treats as an answer.
    request.maxReplyBytes = std::size_t{1} << 20;  // the reply is not read; a model list is small
    try {
        http::perform(request);
    } catch (const Error& e) {
        if (e.is(ModelServerCode::replyTooLarge)) {
            return;  // it did answer
        }
        if (e.is(ModelServerCode::unreachable)) {
            // The settings page shows this under the address: the system's reason ("Connection refused")
            // says enough, the transfer library's wording around it does not.
            const std::string prefix = "Cannot reach the transcription server at " + request.url + ": ";
            // E.g. a reason ending in " (Connection refused)" is cut to "Connection refused": the
            // prefix is erased, then the text inside the last parentheses is kept.
            std::string reason = e.what();
            if (reason.starts_with(prefix)) {
                reason.erase(0, prefix.size());
                const auto open = reason.rfind(" (");
                if (reason.ends_with(')') && open != std::string::npos) {
                    reason = reason.substr(open + 2, reason.size() - open - 3);
                }
            }
            throw Error(ModelServerCode::unreachable,
                        "Cannot reach the transcription server at " + config_.endpoint + ": " + reason);
        }
        if (e.is(ModelServerCode::timedOut)) {
            // The transfer library's message rounds up to whole seconds; this one says 1.5 s.
            const auto ms = config_.probeTimeout.count();
            // Whole seconds plus truncated tenths: 1500 ms gives "1.5", 2000 gives "2", 1050 gives
            // "1".
            const std::string seconds =
                std::to_string(ms / 1000) + (ms % 1000 >= 100 ? "." + std::to_string(ms % 1000 / 100) : "");
            throw Error(ModelServerCode::timedOut, "The transcription server did not answer within " +
                                                       seconds + " s (" + config_.endpoint + ")");
        }
        // Every other error, such as abandoned, passes on unchanged.
        throw;
    }
}

DetailedTranscription TranscriptionServer::transcribe(const std::filesystem::path& file,
                                                      const std::string& language,
                                                      const std::vector<std::string>& biasTerms) const {
    refuseRemote();
    double seconds = 0;
    http::Request request;
    request.url = config_.endpoint + "/audio/transcriptions";
    request.serverName = "transcription server";
    request.useProxy = config_.allowRemote && !http::isLoopbackUrl(config_.endpoint);
    request.abandoned = &abandoned_;
    // The WAV is built before the timeout is set, since conversion is what measures `seconds`.
    request.form.push_back({"file", wavForTranscription(file, &seconds), "recording.wav", "audio/wav"});
    request.timeout = timeoutFor(seconds);
    request.form.push_back(
        {"model",
         config_.model.empty() ? std::string(TranscriptionServerConfig::kDefaultModel) : config_.model,
         std::nullopt, ""});
    if (!language.empty()) {
        request.form.push_back({"language", language, std::nullopt, ""});
    }
    // verbose_json with word granularity asks for the segments and words that parseReply reads.
    request.form.push_back({"response_format", "verbose_json", std::nullopt, ""});
    request.form.push_back({"timestamp_granularities[]", "word", std::nullopt, ""});
    // An empty prompt, from no terms or a first term over the cap, is not sent.
    if (const auto prompt = promptFor(biasTerms); !prompt.empty()) {
        request.form.push_back({"prompt", prompt, std::nullopt, ""});
    }
    const auto reply = http::perform(request);
    // Any status but 200 is an error, other 2xx codes included.
    if (reply.status != 200) {
        throw Error(ModelServerCode::httpError, "The transcription server answered HTTP " +
                                                    std::to_string(reply.status) + ": " +
                                                    http::serverMessage(reply.body));
    }
    return parseReply(reply.body);
}

}  // namespace duzuruz
