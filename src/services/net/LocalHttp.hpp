#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace duzuruz::http {

// One part of a multipart/form-data body: a plain field, or a file when it has a file name.
struct FormPart {
    std::string name;
    std::string value;
    std::optional<std::string> fileName;
    std::string contentType;  // for a file; empty lets the transfer library choose
};

struct Request {
    std::string url;
    std::chrono::milliseconds timeout{60'000};
    // What the server is called in messages ("The model server did not answer…").
    std::string serverName = "model server";
    // Proxies from the environment are never used for a server on this computer: they would carry the
    // user's words away.
    bool useProxy = false;
    const std::atomic<bool>* abandoned = nullptr;  // set: the transfer stops at once
    std::size_t maxReplyBytes = std::size_t{8} << 20;
    std::optional<std::string> json;  // POST as application/json
    std::vector<FormPart> form;       // POST as multipart/form-data (when not empty)
};

struct Reply {
    long status = 0;
    std::string body;
};

// One request, no redirects followed (one could lead off this machine). Throws a ModelServerCode Error
// with a readable description when the server cannot be reached (unreachable), does not answer in time
// (timedOut), the request was abandoned, or the reply is larger than allowed (replyTooLarge). Any HTTP
// status is a reply.
Reply perform(const Request& request);

// The server's own words for a failed request (an OpenAI-style "error"), or the start of its body.
std::string serverMessage(const std::string& body);

// True for localhost, 127.0.0.0/8 and ::1.
bool isLoopbackUrl(const std::string& url);

// The endpoint without trailing slashes, so paths can be appended.
std::string trimmedEndpoint(std::string endpoint);

}  // namespace duzuruz::http
