#include "services/rewrite/HttpRewriteEngine.hpp"

#include "core/settings/Settings.hpp"
#include "core/text/Unicode.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace duzuruz {

namespace {

void ensureCurlInitialised() {
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!initialised) {
        throw std::runtime_error("libcurl could not be initialised");
    }
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(char* s) const { curl_free(s); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

std::string trimmedEndpoint(const std::string& endpoint) {
    std::string e = endpoint;
    while (!e.empty() && e.back() == '/') {
        e.pop_back();
    }
    return e;
}

struct HttpReply {
    long status = 0;
    std::string body;
    bool tooLarge = false;
};

// No reply of a chat or model-list request comes near this; a server that sends more is not one.
constexpr size_t kMaxReplyBytes = size_t{8} << 20;

size_t appendBody(char* data, size_t size, size_t count, void* target) {
    auto& reply = *static_cast<HttpReply*>(target);
    if (reply.body.size() + size * count > kMaxReplyBytes) {
        reply.tooLarge = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    reply.body.append(data, size * count);
    return size * count;
}

// The server could not be reached in time, as opposed to one that answered with something unusable.
class ServerUnreachable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One request; throws with a readable description when the server cannot be reached in time.
int abortWhenSet(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

HttpReply httpRequest(const std::string& url, const std::string* postBody, std::chrono::milliseconds timeout,
                      bool loopbackOnly, const std::atomic<bool>& abandoned) {
    if (abandoned) {
        throw std::runtime_error("The request to the model server was abandoned.");
    }
    ensureCurlInitialised();
    CurlPtr<CURL> curl(curl_easy_init());
    if (!curl) {
        throw std::runtime_error("libcurl could not create a request");
    }
    HttpReply reply;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // a redirect could lead off this machine
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min<long long>(timeout.count(), 5000)));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenSet);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&abandoned));
    if (loopbackOnly) {
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");  // a proxy from the environment would carry text away
    }
    CurlPtr<curl_slist> headers;
    if (postBody) {
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody->c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size()));
    }
    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        throw ServerUnreachable("The model server did not answer within " +
                                std::to_string((timeout.count() + 999) / 1000) + " s (" + url + ")");
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        throw std::runtime_error("The request to the model server was abandoned.");
    }
    if (reply.tooLarge) {
        throw std::runtime_error("The model server's reply is larger than " +
                                 std::to_string(kMaxReplyBytes >> 20) + " MB (" + url + ")");
    }
    if (code != CURLE_OK) {
        std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        long osErrno = 0;
        if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno != 0) {
            detail += " (" + std::string(std::strerror(static_cast<int>(osErrno))) + ")";
        }
        throw ServerUnreachable("Cannot reach the model server at " + url + ": " + detail);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

// The server's own words for a failed request, or the start of its body.
std::string serverMessage(const std::string& body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_discarded() && json.is_object() && json.contains("error")) {
        const auto& error = json["error"];
        if (error.is_string()) {
            return error.get<std::string>();
        }
        if (error.is_object() && error.contains("message") && error["message"].is_string()) {
            return error["message"].get<std::string>();
        }
    }
    std::string excerpt = text::toUtf8(text::trimWhiteSpace(text::fromUtf8(body.substr(0, 200))));
    return excerpt.empty() ? "no details" : excerpt;
}

std::string httpFailure(long status, const std::string& body) {
    return "The model server answered HTTP " + std::to_string(status) + ": " + serverMessage(body);
}

std::vector<std::string> listedModels(const std::string& body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    std::vector<std::string> ids;
    if (json.is_discarded() || !json.is_object() || !json.contains("data") || !json["data"].is_array()) {
        throw std::runtime_error("The model server's model list is not in the expected form");
    }
    for (const auto& item : json["data"]) {
        if (item.is_object() && item.contains("id") && item["id"].is_string()) {
            ids.push_back(item["id"].get<std::string>());
        }
    }
    return ids;
}

}  // namespace

RewriteServerConfig RewriteServerConfig::fromSettings(const SettingsStore& settings) {
    RewriteServerConfig config;
    if (const auto endpoint = settings.string(kEndpointKey); endpoint && !endpoint->empty()) {
        config.endpoint = *endpoint;
    }
    if (const auto model = settings.string(kModelKey)) {
        config.model = *model;
    }
    config.allowRemote = settings.boolean(kAllowRemoteKey);
    if (const auto timeout = settings.object(kTimeoutKey); timeout && timeout->is_number()) {
        const double seconds = timeout->get<double>();
        if (seconds > 0 && seconds <= 24 * 3600) {
            // Never 0 ms, which the transfer library reads as "no limit": a tiny wish is the shortest limit.
            config.requestTimeout = std::max(std::chrono::milliseconds(1),
                                             std::chrono::milliseconds(std::llround(seconds * 1000)));
        }
    }
    return config;
}

HttpRewriteEngine::HttpRewriteEngine(RewriteServerConfig config) : config_(std::move(config)) {
    config_.endpoint = trimmedEndpoint(config_.endpoint);
}

RewriteServerConfig HttpRewriteEngine::config() const {
    std::lock_guard lock(configMutex_);
    return config_;
}

void HttpRewriteEngine::setServer(const std::string& endpoint, const std::string& model) {
    std::string trimmed = trimmedEndpoint(endpoint);
    if (trimmed.empty()) {
        trimmed = RewriteServerConfig{}.endpoint;
    }
    std::lock_guard lock(configMutex_);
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
    CurlPtr<CURLU> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    char* rawHost = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &rawHost, 0) != CURLUE_OK || !rawHost) {
        return false;
    }
    const CurlPtr<char> owned(rawHost);
    std::string host = text::asciiLowercased(rawHost);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host == "localhost") {
        return true;
    }
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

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
    const RewriteServerConfig current = config();
    if (auto refusal = remoteRefusal(current)) {
        throw std::runtime_error(*refusal);
    }
    const std::string url = current.endpoint + "/models";
    HttpReply reply;
    try {
        reply = httpRequest(url, nullptr, current.availabilityTimeout, isLoopbackEndpoint(current.endpoint),
                            abandoned_);
    } catch (const ServerUnreachable& e) {
        throw std::runtime_error(std::string(e.what()) + ". Start the model server or correct its address.");
    }
    if (reply.status != 200) {
        std::string message = httpFailure(reply.status, reply.body);
        if (reply.status == 404) {
            message += message.ends_with('.') ? " " : ". ";
            message += "The address should be where the server's OpenAI-compatible API begins (often /v1).";
        }
        throw std::runtime_error(message);
    }
    return listedModels(reply.body);
}

HttpRewriteEngine::Availability HttpRewriteEngine::checkAvailability(
    const RewriteServerConfig& config) const {
    if (auto refusal = remoteRefusal(config)) {
        return {std::move(refusal), {}};
    }
    HttpReply reply;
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
    return {std::string(kDownloadingNote), {}};
}

HttpRewriteEngine::Availability HttpRewriteEngine::cachedAvailability(RewriteServerConfig& config) const {
    std::lock_guard lock(cacheMutex_);
    std::uint64_t generation = 0;
    {
        std::lock_guard configLock(configMutex_);
        config = config_;
        generation = generation_;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!cached_ || cachedGeneration_ != generation || now - cachedAt_ >= config.availabilityCacheTime) {
        cached_ = checkAvailability(config);
        cachedGeneration_ = generation;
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
    if (auto refusal = remoteRefusal(config)) {
        throw std::runtime_error(*refusal);
    }
    if (availability.note) {
        throw std::runtime_error(*availability.note);
    }
    const nlohmann::json request = {
        {"model", availability.model},
        {"messages", nlohmann::json::array({{{"role", "system"}, {"content", instructions}},
                                            {{"role", "user"}, {"content", text}}})},
        {"stream", false},
    };
    const std::string body = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string url = config.endpoint + "/chat/completions";
    const HttpReply reply =
        httpRequest(url, &body, config.requestTimeout, isLoopbackEndpoint(config.endpoint), abandoned_);
    if (reply.status != 200) {
        if (reply.status == 404) {
            std::lock_guard lock(cacheMutex_);
            cached_.reset();  // the model may have gone; ask again next time
        }
        throw std::runtime_error(httpFailure(reply.status, reply.body));
    }
    const auto json = nlohmann::json::parse(reply.body, nullptr, false);
    const nlohmann::json* content = nullptr;
    if (!json.is_discarded() && json.is_object() && json.contains("choices") && json["choices"].is_array() &&
        !json["choices"].empty()) {
        const auto& choice = json["choices"][0];
        if (choice.is_object() && choice.contains("message") && choice["message"].is_object() &&
            choice["message"].contains("content")) {
            content = &choice["message"]["content"];
        }
    }
    if (!content || !(content->is_string() || content->is_null())) {
        throw std::runtime_error("The model server's reply is not a chat completion: " +
                                 serverMessage(reply.body));
    }
    return stripReasoning(content->is_null() ? std::string_view() : content->get_ref<const std::string&>());
}

std::string HttpRewriteEngine::stripReasoning(std::string_view answer) {
    // One pass, keeping what lies between blocks: erasing block by block costs the square of the length.
    constexpr std::string_view kOpen = "<think>", kClose = "</think>";
    std::string s;
    s.reserve(answer.size());
    for (size_t from = 0;;) {
        const size_t open = answer.find(kOpen, from);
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
