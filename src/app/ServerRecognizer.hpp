#pragma once

#include "app/DictationPorts.hpp"
#include "app/SpeechServerPort.hpp"
#include "services/speech/TranscriptionServer.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace duzuruz {

// The accurate pass through a transcription server, when the user has one, in front of another recogniser
// (PocketSphinx) that keeps the live captions and stands in whenever the server fails: its pass over the
// same recording, then (as always) the live text. Every failure of the server is logged with its reason.
// The settings page changes and checks the server through its SpeechServerPort.
class ServerRecognizer : public RecognizerPort, public SpeechServerPort {
  public:
    // `fallback` also serves everything but the accurate pass. A config without endpoint passes every call
    // through. `onFallback` hears why the server was not used, besides the log (the command line tells the
    // user).
    using FallbackListener = std::function<void(const std::string& why)>;
    ServerRecognizer(std::unique_ptr<RecognizerPort> fallback, TranscriptionServerConfig config,
                     const std::string& locale, FallbackListener onFallback = {});
    ~ServerRecognizer() override;

    // Later passes use this server (one under way finishes where it began).
    void setServer(TranscriptionServerConfig config);
    std::shared_ptr<const TranscriptionServer> server() const;
    // Where the opt-in for a server elsewhere is read afresh at each check: the user sets it by hand in
    // the settings file, perhaps just after the refusal said so. Without it the config's stays.
    void setRemoteOptIn(std::function<bool()> read);

    // Another endpoint or model, everything else of the config kept.
    void configure(const std::string& endpoint, const std::string& model) override;
    // Whether the server answers (the opt-in read afresh first); without a server, not.
    Probe probe() override;
    // The program is quitting: a request under way ends at once (and its dictation falls back).
    void abandonRequests();

    void prepare() override;
    void setLocale(const std::string& locale) override;
    void startLive(const std::vector<std::string>& biasTerms, UpdateCallback onUpdate) override;
    void streamLiveAudio(const AudioBuffer& buffer) override;
    std::string finishLive() override;
    void cancelLive() noexcept override;
    DetailedTranscription transcribeDetailed(const std::filesystem::path& file,
                                             const std::vector<std::string>& biasTerms) override;
    std::unique_ptr<AccuratePass> startAccuratePass(const std::filesystem::path& file,
                                                    std::vector<std::string> biasTerms) override;

    // "en" of "en-US": what the transcription API calls the language.
    static std::string languageOf(const std::string& locale);

  private:
    std::string language() const;

    void fellBack(const std::exception& e) const;
    void remakeServerLocked();

    std::unique_ptr<RecognizerPort> fallback_;
    FallbackListener onFallback_;
    mutable std::mutex mutex_;
    TranscriptionServerConfig config_;
    std::shared_ptr<TranscriptionServer> server_;  // null when there is none
    std::string locale_;
    std::function<bool()> remoteOptIn_;
    bool abandoned_ = false;
};

}  // namespace duzuruz
