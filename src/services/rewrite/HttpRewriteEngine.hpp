#pragma once

#include "core/Error.hpp"
#include "core/rewrite/RewriteEngine.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duzuruz {

class SettingsStore;

// Where the local model server is and how long to wait for it.
struct RewriteServerConfig {
    static constexpr std::string_view kEndpointKey = "rewriteEndpoint";
    static constexpr std::string_view kModelKey = "rewriteModel";
    static constexpr std::string_view kAllowRemoteKey = "rewriteAllowRemote";
    static constexpr std::string_view kTimeoutKey = "rewriteTimeoutSeconds";

    std::string endpoint = "http://127.0.0.1:11434/v1";  // any OpenAI-compatible server; Ollama's by default
    std::string model;                                   // empty: the first model the server lists
    bool allowRemote = false;  // text must not leave the machine unless the user asked for it
    std::chrono::milliseconds requestTimeout{60'000};
    std::chrono::milliseconds availabilityTimeout{1'500};
    std::chrono::milliseconds availabilityCacheTime{5'000};

    static RewriteServerConfig fromSettings(const SettingsStore& settings);
};

// The door to the local language model: a client of the OpenAI-compatible chat API that Ollama,
// llama.cpp's llama-server, LM Studio and others serve. Every request is a fresh one-shot conversation.
// Thread-safe; calls block, so callers keep them off the interface thread.
class HttpRewriteEngine : public RewriteEngine {
  public:
    explicit HttpRewriteEngine(RewriteServerConfig config);

    // Absent when the server answers and has the model; otherwise what to tell the user. Answers within the
    // availability timeout and is cached briefly, so asking often costs nothing.
    std::optional<std::string> availabilityNote() const override;

    // A copy: the server may be changed from another thread at any time.
    RewriteServerConfig config() const;

    // Later requests go to this server and model (one under way finishes where it began), and what was
    // learned about availability is forgotten. Never blocks on the network. An empty endpoint means the
    // default one; trailing slashes are dropped.
    void setServer(const std::string& endpoint, const std::string& model);
    // The opt-in for a server that is not on this computer, as the settings say now.
    void setAllowRemote(bool allow);

    // The ids of the models the server lists (GET <endpoint>/models), in its order, asked within the
    // availability timeout. Throws a ModelServerCode Error with what to tell the user: the remote refusal,
    // the server unreachable or too slow, its HTTP error, or a list not in the expected form.
    std::vector<std::string> listModels() const;

    // The listed model requests for `wanted` go to: the first listed when `wanted` is empty; for a bare
    // name also Ollama's "name:latest".
    static std::optional<std::string> chooseModel(const std::vector<std::string>& listed,
                                                  const std::string& wanted);

    // Ends running requests at once and refuses new ones (each then fails as the model failing would):
    // a program that is quitting must not wait out a slow model.
    void abandonRequests() { abandoned_ = true; }

    // Removes "<think>…</think>" blocks some local models put before their answer, and trims.
    static std::string stripReasoning(std::string_view answer);
    // True for localhost, 127.0.0.0/8 and ::1.
    static bool isLoopbackEndpoint(const std::string& url);

  protected:
    // The model's answer with reasoning blocks removed. Throws a ModelServerCode Error with a description the
    // user can act on (server unreachable, HTTP error with the server's message, malformed reply, timeout).
    std::string respond(const std::string& text, const std::string& instructions) const override;

  private:
    struct Availability {
        std::optional<std::string> note;
        std::string model;  // the model requests go to, when available
    };
    Availability checkAvailability(const RewriteServerConfig& config) const;
    // Also hands back the configuration the answer belongs to, so a request goes where availability was
    // asked even when the server changes meanwhile.
    Availability cachedAvailability(RewriteServerConfig& config) const;
    static std::optional<std::string> remoteRefusal(const RewriteServerConfig& config);

    mutable std::mutex configMutex_;
    RewriteServerConfig config_;
    std::uint64_t generation_ = 0;  // counts changes of the server; a cached answer is for one of them

    mutable std::mutex cacheMutex_;  // held while availability is asked, so concurrent callers ask once
    mutable std::optional<Availability> cached_;
    mutable std::uint64_t cachedGeneration_ = 0;
    mutable std::chrono::steady_clock::time_point cachedAt_;
    std::atomic<bool> abandoned_{false};
};

}  // namespace duzuruz
