/*
 * Wraps libcurl for one-shot requests to a model server, with helpers for its replies and
 * addresses. perform builds a fresh easy handle per call, with timeouts, a body-size cap enforced
 * by the write callback, cancellation polled by the progress callback, no redirects, and no proxy
 * unless asked. It then turns each curl failure into a ModelServerCode Error. serverMessage,
 * isLoopbackUrl and trimmedEndpoint are independent helpers used when building those messages and
 * addresses.
 */
#include "services/net/LocalHttp.hpp"

#include "core/Error.hpp"
#include "core/storage/DataFile.hpp"
#include "core/text/Unicode.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <memory>

namespace duzuruz::http {

namespace {

void ensureCurlInitialised() {
    // Global initialisation runs once per process as a function-local static; a failure is
    // remembered, and every later call throws again.
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    if (!initialised) {
        throw Error(ModelServerCode::clientFailed, "libcurl could not be initialised");
    }
}

// One deleter for every libcurl type, so CurlPtr frees each with its own release call.
struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
    void operator()(curl_mime* m) const { curl_mime_free(m); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(char* s) const { curl_free(s); }
};
template <class T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// State shared with the write callback: the body gathered so far, the byte cap, and whether the
// cap ended the transfer.
struct Transfer {
    Reply reply;
    std::size_t limit = 0;
    bool tooLarge = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* target) {
    auto& transfer = *static_cast<Transfer*>(target);
    // With a limit of 10 and 8 bytes already held, a 3-byte chunk is refused whole, so the body
    // never exceeds the cap.
    if (transfer.reply.body.size() + size * count > transfer.limit) {
        transfer.tooLarge = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    transfer.reply.body.append(data, size * count);
    return size * count;
}

// Progress callback: a nonzero return makes curl stop with CURLE_ABORTED_BY_CALLBACK; a null flag
// never aborts.
int abortWhenSet(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return flag && static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

std::string sizeText(std::size_t bytes) {
    // E.g. 8388608 bytes reads as 8 MB, 3145727 reads as 2 MB (rounded down), and 1000 reads as
    // 1000 bytes.
    return bytes >= (std::size_t{1} << 20) ? std::to_string(bytes >> 20) + " MB"
                                           : std::to_string(bytes) + " bytes";
}

}  // namespace

Reply perform(const Request& request) {
    const auto abandonedError = [&] {
        return Error(ModelServerCode::abandoned,
                     "The request to the " + request.serverName + " was abandoned.");
    };
    // Checked before any setup, so an already abandoned request fails without touching the
    // network.
    if (request.abandoned && request.abandoned->load()) {
        throw abandonedError();
    }
    ensureCurlInitialised();
    CurlPtr<CURL> curl(curl_easy_init());
    if (!curl) {
        throw Error(ModelServerCode::clientFailed, "libcurl could not create a request");
    }
    Transfer transfer;
    transfer.limit = request.maxReplyBytes;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // No signals, so timeouts work on threads other than the main one.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Never 0 ms, which libcurl reads as "no limit".
    const long timeoutMs = std::max<long>(1, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Connecting gets at most five seconds, even when the whole request may take longer.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min<long>(timeoutMs, 5000));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Progress reporting must be on for the abort callback to be called at all.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenSet);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.abandoned));
    if (!request.useProxy) {
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    CurlPtr<curl_slist> headers;
    CurlPtr<curl_mime> mime;
    // A non-empty form takes precedence over json; with neither, curl sends a GET.
    if (!request.form.empty()) {
        mime.reset(curl_mime_init(h));
        for (const auto& field : request.form) {
            curl_mimepart* part = curl_mime_addpart(mime.get());
            curl_mime_name(part, field.name.c_str());
            curl_mime_data(part, field.value.data(), field.value.size());
            if (field.fileName) {
                curl_mime_filename(part, field.fileName->c_str());
            }
            if (!field.contentType.empty()) {
                curl_mime_type(part, field.contentType.c_str());
            }
        }
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
        // No "Expect: 100-continue": a server that does not answer it would cost a second per request.
        headers.reset(curl_slist_append(nullptr, "Expect:"));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    } else if (request.json) {
        headers.reset(curl_slist_append(nullptr, "Content-Type: application/json"));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.json->c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.json->size()));
    }
    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // The seconds in the message are rounded up, e.g. 1500 ms reads as 2 s.
        throw Error(ModelServerCode::timedOut, "The " + request.serverName + " did not answer within " +
                                                   std::to_string((timeoutMs + 999) / 1000) + " s (" +
                                                   request.url + ")");
    }
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        throw abandonedError();
    }
    // Checked before the generic failure, because hitting the cap also surfaces as a write error.
    if (transfer.tooLarge) {
        throw Error(ModelServerCode::replyTooLarge, "The " + request.serverName + "'s reply is larger than " +
                                                        sizeText(request.maxReplyBytes) + " (" + request.url +
                                                        ")");
    }
    if (code != CURLE_OK) {
        // Prefers curl's detailed error text and appends the system error when one was recorded.
        std::string detail = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        long osErrno = 0;
        if (curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno) == CURLE_OK && osErrno != 0) {
            detail += " (" + std::string(std::strerror(static_cast<int>(osErrno))) + ")";
        }
        throw Error(ModelServerCode::unreachable,
                    "Cannot reach the " + request.serverName + " at " + request.url + ": " + detail);
    }
    // Any status, 404 or 500 included, is returned for the caller to judge.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.reply.status);
    return std::move(transfer.reply);
}

std::string serverMessage(const std::string& body) {
    const auto json = parseBoundedJson(body);
    if (json && json->is_object() && json->contains("error")) {
        const auto& error = (*json)["error"];
        if (error.is_string()) {
            return error.get<std::string>();
        }
        if (error.is_object() && error.contains("message") && error["message"].is_string()) {
            return error["message"].get<std::string>();
        }
    }
    // Otherwise the first 200 bytes of the body, trimmed of white space.
    std::string excerpt = text::toUtf8(text::trimWhiteSpace(text::fromUtf8(body.substr(0, 200))));
    return excerpt.empty() ? "no details" : excerpt;
}

bool isLoopbackUrl(const std::string& url) {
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
    // curl hands back an IPv6 host in brackets, which inet_pton would not accept.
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

std::string trimmedEndpoint(std::string endpoint) {
    while (!endpoint.empty() && endpoint.back() == '/') {
        endpoint.pop_back();
    }
    return endpoint;
}

}  // namespace duzuruz::http
