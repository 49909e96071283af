/*
 * Talks to an OpenAI-compatible chat server for rewriting text. The configuration lives under
 * configMutex_, and each real change bumps generation_. Availability means the server answers GET
 * /models and lists a usable model; it is cached under cacheMutex_ per generation and for
 * availabilityCacheTime. respond takes the cached answer together with the configuration it
 * belongs to, refuses remote servers unless allowed, posts one system-plus-user conversation to
 * /chat/completions, and strips reasoning blocks from the reply. The shared abandoned_ flag
 * reaches every transfer, so abandonRequests cuts them all short.
 */
#include "services/rewrite/HttpRewriteEngine.hpp"

#include "core/Error.hpp"
#include "core/settings/Settings.hpp"
#include "core/storage/DataFile.hpp"
#include "core/text/Unicode.hpp"
#include "services/net/LocalHttp.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace duzuruz {

namespace {

// One request to the model server, with no proxy for one on this computer.
http::Reply httpRequest(const std::string& url, const std::string* postBody,
                        std::chrono::milliseconds timeout, bool loopbackOnly,
                        const std::atomic<bool>& abandoned) {
    http::Request request;
    request.url = url;
    request.timeout = timeout;
    // A proxy is used only when the endpoint is not loopback, so a server on this computer is
    // always reached directly.
    request.useProxy = !loopbackOnly;
    request.abandoned = &abandoned;
    // With a body the request is a JSON POST; without one it is a GET.
    if (postBody) {
        request.json = *postBody;
    }
    return http::perform(request);
}

std::string httpFailure(long status, const std::string& body) {
    // E.g. a 500 with {"error":"out of memory"} reads "The model server answered HTTP 500: out of
    // memory".
    return "The model server answered HTTP " + std::to_string(status) + ": " + http::serverMessage(body);
}

std::vector<std::string> listedModels(const std::string& body) {
    const auto json = parseBoundedJson(body);
    std::vector<std::string> ids;
    // Only the outer shape is required. Items that are not objects with a string id are skipped,
    // so an empty or odd list yields no ids rather than an error.
    if (!json || !json->is_object() || !json->contains("data") || !(*json)["data"].is_array()) {
        throw Error(ModelServerCode::malformedReply,
                    "The model server's model list is not in the expected form");
    }
    for (const auto& item : (*json)["data"]) {
        if (item.is_object() && item.contains("id") && item["id"].is_string()) {
            ids.push_back(item["id"].get<std::string>());
        }
    }
    return ids;
}

}  // namespace

RewriteServerConfig RewriteServerConfig::fromSettings(const SettingsStore& settings) {
    RewriteServerConfig config;
    // An empty endpoint setting keeps the default; the model may be set to empty, which means the
    // first listed.
    if (const auto endpoint = settings.string(kEndpointKey); endpoint && !endpoint->empty()) {
        config.endpoint = *endpoint;
    }
    if (const auto model = settings.string(kModelKey)) {
        config.model = *model;
    }
    config.allowRemote = settings.boolean(kAllowRemoteKey);
    if (const auto timeout = settings.object(kTimeoutKey); timeout && timeout->is_number()) {
        const double seconds = timeout->get<double>();
        // Values outside (0, one day] keep the default. E.g. 0.0004 s rounds to 0 ms and becomes 1
        // ms, and 2.5 s becomes 2500 ms.
        if (seconds > 0 && seconds <= 24 * 3600) {
            // Never 0 ms, which the transfer library reads as "no limit": a tiny wish is the shortest limit.
            config.requestTimeout = std::max(std::chrono::milliseconds(1),
                                             std::chrono::milliseconds(std::llround(seconds * 1000)));
        }
    }
    return config;
}

HttpRewriteEngine::HttpRewriteEngine(RewriteServerConfig config) : config_(std::move(config)) {
    config_.endpoint = http::trimmedEndpoint(config_.endpoint);
}

RewriteServerConfig HttpRewriteEngine::config() const {
    std::lock_guard lock(configMutex_);
    return config_;
}

void HttpRewriteEngine::setServer(const std::string& endpoint, const std::string& model) {
    std::string trimmed = http::trimmedEndpoint(endpoint);
    if (trimmed.empty()) {
        // An empty or all-slash endpoint falls back to the default address.
        trimmed = RewriteServerConfig{}.endpoint;
    }
    std::lock_guard lock(configMutex_);
    // Only a real change bumps the generation, so repeating the same settings keeps the cached
    // availability.
    if (trimmed != config_.endpoint || model != config_.model) {
        config_.endpoint = std::move(trimmed);
        config_.model = model;
        ++generation_;
    }
}

void HttpRewriteEngine::setAllowRemote(bool allow) {
    std::lock_guard lock(configMutex_);
    if (allow != config_.allowRemote) {
        config_.allowRemote = allow;
        ++generation_;
    }
}

bool HttpRewriteEngine::isLoopbackEndpoint(const std::string& url) {
    return http::isLoopbackUrl(url);
}

// Checks the configuration passed in, so callers test the snapshot they will actually use, not the
// live one.
std::optional<std::string> HttpRewriteEngine::remoteRefusal(const RewriteServerConfig& config) {
    if (config.allowRemote || isLoopbackEndpoint(config.endpoint)) {
        return std::nullopt;
    }
    return "Remote rewriting is off: the model server " + config.endpoint +
           " is not on this computer, and your text stays here. Set \"rewriteAllowRemote\" to true in "
           "settings.json to use it.";
}

std::optional<std::string> HttpRewriteEngine::chooseModel(const std::vector<std::string>& listed,
                                                          const std::string& wanted) {
    if (wanted.empty()) {
        return listed.empty() ? std::nullopt : std::optional(listed.front());
    }
    for (const auto& id : listed) {
        // Ollama lists "name:tag"; a configured bare name means its "latest" tag.
        if (id == wanted || id == wanted + ":latest") {
            return id;
        }
    }
    return std::nullopt;
}

std::vector<std::string> HttpRewriteEngine::listModels() const {
    // Works on a snapshot, so a concurrent setServer cannot change the address midway.
    const RewriteServerConfig current = config();
    if (auto refusal = remoteRefusal(current)) {
        throw Error(ModelServerCode::remoteRefused, *refusal);
    }
    const std::string url = current.endpoint + "/models";
    http::Reply reply;
    try {
        reply = httpRequest(url, nullptr, current.availabilityTimeout, isLoopbackEndpoint(current.endpoint),
                            abandoned_);
    } catch (const Error& e) {
        // Only unreachable and timed-out errors get the hint; abandoned and all others are
        // rethrown unchanged.
        if (!e.is(ModelServerCode::unreachable) && !e.is(ModelServerCode::timedOut)) {
            throw;
        }
        throw Error(e.domain(), e.code(),
                    std::string(e.what()) + ". Start the model server or correct its address.");
    }
    if (reply.status != 200) {
        std::string message = httpFailure(reply.status, reply.body);
        // For a 404 a hint about the API prefix is added, with a period first when the server's
        // message lacks one.
        if (reply.status == 404) {
            message += message.ends_with('.') ? " " : ". ";
            message += "The address should be where the server's OpenAI-compatible API begins (often /v1).";
        }
        throw Error(ModelServerCode::httpError, message);
    }
    return listedModels(reply.body);
}

HttpRewriteEngine::Availability HttpRewriteEngine::checkAvailability(
    const RewriteServerConfig& config) const {
    // Failures become notes rather than exceptions, because the result is what to tell the user;
    // the remote refusal is its own note.
    if (auto refusal = remoteRefusal(config)) {
        return {std::move(refusal), {}};
    }
    http::Reply reply;
    try {
        reply = httpRequest(config.endpoint + "/models", nullptr, config.availabilityTimeout,
                            isLoopbackEndpoint(config.endpoint), abandoned_);
    } catch (const std::exception&) {
        return {std::string(kUnavailableNote), {}};
    }
    if (reply.status != 200) {
        return {std::string(kUnavailableNote), {}};
    }
    std::vector<std::string> models;
    try {
        models = listedModels(reply.body);
    } catch (const std::exception&) {
        return {std::string(kUnavailableNote), {}};
    }
    if (auto model = chooseModel(models, config.model)) {
        return {std::nullopt, std::move(*model)};
    }
    // The server answers but lists no matching model: this is reported with the downloading note.
    return {std::string(kDownloadingNote), {}};
}

HttpRewriteEngine::Availability HttpRewriteEngine::cachedAvailability(RewriteServerConfig& config) const {
    // The cache lock is held through the network check, so concurrent callers wait and then reuse
    // one answer. configMutex_ is held only for the copy, so setServer never waits on the network.
    std::lock_guard lock(cacheMutex_);
    std::uint64_t generation = 0;
    {
        std::lock_guard configLock(configMutex_);
        config = config_;
        generation = generation_;
    }
    const auto now = std::chrono::steady_clock::now();
    // Asks again when nothing is cached, the server changed, or the answer is older than the cache
    // time (5 s by default).
    if (!cached_ || cachedGeneration_ != generation || now - cachedAt_ >= config.availabilityCacheTime) {
        cached_ = checkAvailability(config);
        cachedGeneration_ = generation;
        // Stamped after the check, so a slow answer still lives for the full cache time.
        cachedAt_ = std::chrono::steady_clock::now();
    }
    return *cached_;
}

std::optional<std::string> HttpRewriteEngine::availabilityNote() const {
    RewriteServerConfig config;
    return cachedAvailability(config).note;
}

std::string HttpRewriteEngine::respond(const std::string& text, const std::string& instructions) const {
    RewriteServerConfig config;
    const Availability availability = cachedAvailability(config);
    // Tested before the note, so a refused remote server fails with remoteRefused rather than
    // unavailable, even though the cached note holds the same text.
    if (auto refusal = remoteRefusal(config)) {
        throw Error(ModelServerCode::remoteRefused, *refusal);
    }
    if (availability.note) {
        throw Error(ModelServerCode::unavailable, *availability.note);
    }
    const nlohmann::json request = {
        {"model", availability.model},
        {"messages", nlohmann::json::array({{{"role", "system"}, {"content", instructions}},
                                            {{"role", "user"}, {"content", text}}})},
        {"stream", false},
    };
    // Invalid UTF-8 in the text or instructions is replaced, so dump does not throw.
    const std::string body = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string url = config.endpoint + "/chat/completions";
    const http::Reply reply =
        httpRequest(url, &body, config.requestTimeout, isLoopbackEndpoint(config.endpoint), abandoned_);
    if (reply.status != 200) {
        if (reply.status == 404) {
            std::lock_guard lock(cacheMutex_);
            cached_.reset();  // the model may have gone; ask again next time
        }
        throw Error(ModelServerCode::httpError, httpFailure(reply.status, reply.body));
    }
    // Parsed with a depth limit: the reply is whatever the server sends.
    const auto json = parseBoundedJson(reply.body);
    const nlohmann::json* content = nullptr;
    if (json && json->is_object() && json->contains("choices") && (*json)["choices"].is_array() &&
        !(*json)["choices"].empty()) {
        const auto& choice = (*json)["choices"][0];
        if (choice.is_object() && choice.contains("message") && choice["message"].is_object() &&
            choice["message"].contains("content")) {
            content = &choice["message"]["content"];
        }
    }
    // A null content is taken as an empty answer; any other non-string is malformed.
    if (!content || !(content->is_string() || content->is_null())) {
        throw Error(ModelServerCode::malformedReply,
                    "The model server's reply is not a chat completion: " + http::serverMessage(reply.body));
    }
    return stripReasoning(content->is_null() ? std::string_view() : content->get_ref<const std::string&>());
}

std::string HttpRewriteEngine::stripReasoning(std::string_view answer) {
    // One pass, keeping what lies between blocks: erasing block by block costs the square of the length.
    constexpr std::string_view kOpen = "<think>", kClose = "</think>";
    std::string s;
    s.reserve(answer.size());
    // E.g. "a<think>x</think>b<think>y" keeps "a" and "b": the unclosed last block and everything
    // after it are dropped.
    for (size_t from = 0;;) {
        const size_t open = answer.find(kOpen, from);
        // Appends the text from `from` up to the next block, or to the end when none follows.
        s.append(answer.substr(from, open == std::string_view::npos ? std::string_view::npos : open - from));
        if (open == std::string_view::npos) {
            break;
        }
        const size_t close = answer.find(kClose, open + kOpen.size());
        if (close == std::string_view::npos) {
            break;  // an unfinished block means the model never got to its answer
        }
        from = close + kClose.size();
    }
    return text::toUtf8(text::trimWhiteSpace(text::fromUtf8(s)));
}

}  // namespace duzuruz
