#include "services/rewrite/HttpRewriteEngine.hpp"

#include "core/settings/Settings.hpp"
#include "core/text/Unicode.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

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
};

size_t appendBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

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
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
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
        throw std::runtime_error("The model server did not answer within " +
                                 std::to_string((timeout.count() + 999) / 1000) + " s (" + url + ")");
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        throw std::runtime_error("The request to the model server was abandoned.");
    }
    if (code != CURLE_OK) {
        std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        long osErrno = 0;
        if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno != 0) {
            detail += " (" + std::string(std::strerror(static_cast<int>(osErrno))) + ")";
        }
        throw std::runtime_error("Cannot reach the model server at " + url + ": " + detail);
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
            config.requestTimeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
        }
    }
    return config;
}

HttpRewriteEngine::HttpRewriteEngine(RewriteServerConfig config) : config_(std::move(config)) {
    config_.endpoint = trimmedEndpoint(config_.endpoint);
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

std::optional<std::string> HttpRewriteEngine::remoteRefusal() const {
    if (config_.allowRemote || isLoopbackEndpoint(config_.endpoint)) {
        return std::nullopt;
    }
    return "Remote rewriting is off: the model server " + config_.endpoint +
           " is not on this computer, and your text stays here. Set \"rewriteAllowRemote\" to true in "
           "settings.json to use it.";
}

HttpRewriteEngine::Availability HttpRewriteEngine::checkAvailability() const {
    if (auto refusal = remoteRefusal()) {
        return {std::move(refusal), {}};
    }
    HttpReply reply;
    try {
        reply = httpRequest(config_.endpoint + "/models", nullptr, config_.availabilityTimeout,
                            isLoopbackEndpoint(config_.endpoint), abandoned_);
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
    if (config_.model.empty()) {
        if (models.empty()) {
            return {std::string(kDownloadingNote), {}};
        }
        return {std::nullopt, models.front()};
    }
    for (const auto& id : models) {
        // Ollama lists "name:tag"; a configured bare name means its "latest" tag.
        if (id == config_.model || id == config_.model + ":latest") {
            return {std::nullopt, id};
        }
    }
    return {std::string(kDownloadingNote), {}};
}

HttpRewriteEngine::Availability HttpRewriteEngine::cachedAvailability() const {
    std::lock_guard lock(cacheMutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!cached_ || now - cachedAt_ >= config_.availabilityCacheTime) {
        cached_ = checkAvailability();
        cachedAt_ = std::chrono::steady_clock::now();
    }
    return *cached_;
}

std::optional<std::string> HttpRewriteEngine::availabilityNote() const {
    return cachedAvailability().note;
}

std::string HttpRewriteEngine::respond(const std::string& text, const std::string& instructions) const {
    if (auto refusal = remoteRefusal()) {
        throw std::runtime_error(*refusal);
    }
    const Availability availability = cachedAvailability();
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
    const std::string url = config_.endpoint + "/chat/completions";
    const HttpReply reply =
        httpRequest(url, &body, config_.requestTimeout, isLoopbackEndpoint(config_.endpoint), abandoned_);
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
    std::string s(answer);
    for (size_t open; (open = s.find("<think>")) != std::string::npos;) {
        const size_t close = s.find("</think>", open);
        // An unfinished block means the model never got to its answer.
        s.erase(open, close == std::string::npos ? std::string::npos : close + 8 - open);
    }
    return text::toUtf8(text::trimWhiteSpace(text::fromUtf8(s)));
}

}  // namespace duzuruz
