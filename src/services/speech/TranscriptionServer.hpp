#pragma once

#include "core/review/DetailedTranscription.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzuruz {

class SettingsStore;

// Where a local transcription server is: any server of the OpenAI-compatible transcription API
// (whisper.cpp's server, faster-whisper servers, LocalAI).
struct TranscriptionServerConfig {
    static constexpr std::string_view kEndpointKey = "speechEndpoint";
    static constexpr std::string_view kModelKey = "speechModel";
    static constexpr std::string_view kAllowRemoteKey = "speechAllowRemote";
    // Sent when no model is set: the name compatible servers accept for their default model.
    static constexpr std::string_view kDefaultModel = "whisper-1";

    std::string endpoint;  // e.g. http://127.0.0.1:8080/v1; empty: no server
    std::string model;
    bool allowRemote = false;  // recordings must not leave the machine unless the user asked for it
    // How long a request may take: loading a model can take a while, and a server on a processor can be
    // slower than real time.
    std::chrono::milliseconds baseTimeout{30'000};
    double timeoutPerAudioSecond = 3.0;
    // How long the settings page's check waits: a server on this computer answers at once or not at all.
    std::chrono::milliseconds probeTimeout{1'500};

    bool enabled() const { return !endpoint.empty(); }
    static TranscriptionServerConfig fromSettings(const SettingsStore& settings);
};

// The accurate pass through a transcription server: the recording goes as 16 kHz mono WAV with the model,
// the language and the user's vocabulary as prompt; the answer's words come back with confidences for the
// review. Thread-safe; calls block.
class TranscriptionServer {
  public:
    explicit TranscriptionServer(TranscriptionServerConfig config);

    const TranscriptionServerConfig& config() const { return config_; }

    // `language` is the locale's language ("en" of "en-US"). Throws a ModelServerCode Error saying why: the
    // remote refusal, the server unreachable or past its time (which grows with the recording's length), its
    // HTTP error, or a reply that is not a transcription; an AudioFileCode Error for an unreadable file.
    DetailedTranscription transcribe(const std::filesystem::path& file, const std::string& language,
                                     const std::vector<std::string>& biasTerms) const;

    // Whether the server answers at all: GET <endpoint>/models within probeTimeout. Any HTTP reply counts
    // (whisper.cpp's server answers that path with 404). Throws a ModelServerCode Error
    // when it does not answer: remoteRefused (without any connection), unreachable, timedOut or abandoned.
    void probe() const;

    // The reply of a verbose_json request as a transcription: the words of its segments (or its own word
    // list) with their probabilities, or each segment's confidence from its average log probability and the
    // chance that it holds no speech; the plain "text" without either. Throws a malformedReply Error.
    static DetailedTranscription parseReply(std::string_view body);

    // How long a recording of `seconds` may take.
    std::chrono::milliseconds timeoutFor(double seconds) const;

    // Ends running requests at once and refuses new ones.
    void abandonRequests() { abandoned_ = true; }

  private:
    void refuseRemote() const;

    TranscriptionServerConfig config_;
    std::atomic<bool> abandoned_{false};
};

// 16 kHz mono 16-bit PCM WAV of any audio file libsndfile reads; `seconds` (if given) gets its length.
std::string wavForTranscription(const std::filesystem::path& file, double* seconds = nullptr);

}  // namespace duzuruz
