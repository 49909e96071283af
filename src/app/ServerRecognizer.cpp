/*
 * Puts a transcription server in front of a fallback recogniser: live captions always go to the
 * fallback, while file transcription and the accurate pass try the server first and fall back on
 * any std::exception, logging and reporting the reason. The current server sits in a shared_ptr
 * guarded by a mutex; callers take a snapshot and use it unlocked, so a replacement never disturbs
 * a request already under way. Config changes, the opt-in read at probe time and abandonment all
 * rebuild or mark the server through remakeServerLocked.
 */
#include "app/ServerRecognizer.hpp"

#include "core/Log.hpp"

namespace duzuruz {

namespace {

// Null when the config is not enabled, which every caller reads as having no server.
std::shared_ptr<TranscriptionServer> serverFor(const TranscriptionServerConfig& config) {
    return config.enabled() ? std::make_shared<TranscriptionServer>(config) : nullptr;
}

// The server's transcription of the finished recording, the fallback's pass (running meanwhile) when the
// server fails.
class ServerPass : public AccuratePass {
  public:
    // The pass keeps a reference to the fallback and a callback into its ServerRecognizer, so it
    // must finish before that recogniser is destroyed.
    ServerPass(std::shared_ptr<const TranscriptionServer> server, RecognizerPort& fallback,
               std::unique_ptr<AccuratePass> fallbackPass, std::filesystem::path file, std::string language,
               std::vector<std::string> biasTerms, std::function<void(const std::exception&)> onFallback)
        : onFallback_(std::move(onFallback)),
          server_(std::move(server)),
          fallback_(fallback),
          fallbackPass_(std::move(fallbackPass)),
          file_(std::move(file)),
          language_(std::move(language)),
          biasTerms_(std::move(biasTerms)) {}

    DetailedTranscription finish() override {
        try {
            auto result = server_->transcribe(file_, language_, biasTerms_);
            fallbackPass_.reset();  // its work is not needed; stopping it frees the processor
            return result;
        } catch (const std::exception& e) {
            onFallback_(e);
        }
        // On failure, the fallback's pass, already running since startAccuratePass, gives the
        // result; only when the fallback offered no pass is the file transcribed from scratch.
        return fallbackPass_ ? fallbackPass_->finish() : fallback_.transcribeDetailed(file_, biasTerms_);
    }

  private:
    std::function<void(const std::exception&)> onFallback_;
    std::shared_ptr<const TranscriptionServer> server_;
    RecognizerPort& fallback_;
    std::unique_ptr<AccuratePass> fallbackPass_;
    std::filesystem::path file_;
    std::string language_;
    std::vector<std::string> biasTerms_;
};

}  // namespace

ServerRecognizer::ServerRecognizer(std::unique_ptr<RecognizerPort> fallback, TranscriptionServerConfig config,
                                   const std::string& locale, FallbackListener onFallback)
    : fallback_(std::move(fallback)),
      onFallback_(std::move(onFallback)),
      config_(std::move(config)),
      server_(serverFor(config_)),
      locale_(locale) {}

void ServerRecognizer::fellBack(const std::exception& e) const {
    const std::string why =
        std::string("Vadavuv Kivo transcribes with PocketSphinx instead of the transcription server: ") +
        e.what();
    log::info(why);
    if (onFallback_) {
        onFallback_(why);
    }
}

ServerRecognizer::~ServerRecognizer() = default;

// The caller holds mutex_. The old server is only released here; a pass or request holding its own
// shared_ptr keeps it alive until it ends.
void ServerRecognizer::remakeServerLocked() {
    server_ = serverFor(config_);
    // A server made after abandonRequests is abandoned at once, so quitting cannot be undone by a
    // later rebuild.
    if (server_ && abandoned_) {
        server_->abandonRequests();
    }
}

void ServerRecognizer::setServer(TranscriptionServerConfig config) {
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
    remakeServerLocked();
}

void ServerRecognizer::configure(const std::string& endpoint, const std::string& model) {
    std::lock_guard lock(mutex_);
    // An unchanged endpoint and model keep the existing server rather than rebuilding it.
    if (endpoint == config_.endpoint && model == config_.model) {
        return;
    }
    config_.endpoint = endpoint;
    config_.model = model;
    remakeServerLocked();
}

void ServerRecognizer::setRemoteOptIn(std::function<bool()> read) {
    std::lock_guard lock(mutex_);
    remoteOptIn_ = std::move(read);
}

SpeechServerPort::Probe ServerRecognizer::probe() {
    std::function<bool()> readOptIn;
    {
        std::lock_guard lock(mutex_);
        // The reader is copied out and called without the lock, since reading the opt-in may be
        // slow; the lock is taken again only to compare and apply the result.
        readOptIn = remoteOptIn_;
    }
    if (readOptIn) {
        const bool allow = readOptIn();
        std::lock_guard lock(mutex_);
        if (allow != config_.allowRemote) {
            config_.allowRemote = allow;
            remakeServerLocked();
        }
    }
    // Probed on a snapshot without the lock, so a slow check does not block other callers.
    const auto current = server();
    if (!current) {
        return {false, "No transcription server is set."};
    }
    try {
        current->probe();
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    return {true, {}};
}

std::shared_ptr<const TranscriptionServer> ServerRecognizer::server() const {
    std::lock_guard lock(mutex_);
    return server_;
}

void ServerRecognizer::abandonRequests() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;  // a server made later (a check's fresh opt-in) does not start again
    if (server_) {
        server_->abandonRequests();
    }
}

std::string ServerRecognizer::languageOf(const std::string& locale) {
    // Cuts at the first separator: "en-US" gives "en" and "de_DE.UTF-8" gives "de"; with no
    // separator, npos keeps the whole string, and an empty locale gives an empty language.
    const auto end = locale.find_first_of("-_.@");
    return locale.substr(0, end);
}

std::string ServerRecognizer::language() const {
    std::lock_guard lock(mutex_);
    return languageOf(locale_);
}

void ServerRecognizer::prepare() {
    fallback_->prepare();
}

void ServerRecognizer::setLocale(const std::string& locale) {
    {
        std::lock_guard lock(mutex_);
        locale_ = locale;
    }
    fallback_->setLocale(locale);
}

void ServerRecognizer::startLive(const std::vector<std::string>& biasTerms, UpdateCallback onUpdate) {
    fallback_->startLive(biasTerms, std::move(onUpdate));
}

void ServerRecognizer::streamLiveAudio(const AudioBuffer& buffer) {
    fallback_->streamLiveAudio(buffer);
}

std::string ServerRecognizer::finishLive() {
    return fallback_->finishLive();
}

void ServerRecognizer::cancelLive() noexcept {
    fallback_->cancelLive();
}

DetailedTranscription ServerRecognizer::transcribeDetailed(const std::filesystem::path& file,
                                                           const std::vector<std::string>& biasTerms) {
    // Any std::exception from the server is reported, and the same file goes to the fallback.
    if (const auto current = server()) {
        try {
            return current->transcribe(file, language(), biasTerms);
        } catch (const std::exception& e) {
            fellBack(e);
        }
    }
    return fallback_->transcribeDetailed(file, biasTerms);
}

std::unique_ptr<AccuratePass> ServerRecognizer::startAccuratePass(const std::filesystem::path& file,
                                                                  std::vector<std::string> biasTerms) {
    // The fallback pass starts first, with a copy of the bias terms, so it runs alongside the
    // server request; the terms are moved into ServerPass only afterwards.
    auto fallbackPass = fallback_->startAccuratePass(file, biasTerms);
    const auto current = server();
    if (!current) {
        return fallbackPass;
    }
    return std::make_unique<ServerPass>(current, *fallback_, std::move(fallbackPass), file, language(),
                                        std::move(biasTerms),
                                        [this](const std::exception& e) { fellBack(e); });
}

}  // namespace duzuruz
