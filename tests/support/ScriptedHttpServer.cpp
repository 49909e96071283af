/*
 * Runs a minimal HTTP/1.1 server on a loopback port, with one background thread that accepts and
 * answers connections one at a time. The constructor binds, listens and opens a wake pipe before
 * it starts the thread. kill sets the stop flags under the mutex, then wakes both the poll loop
 * (through the pipe) and any delayed reply (through the condition variable) before joining. Each
 * request is recorded before the handler sees it, so requests() also lists requests that never got
 * an answer.
 */
#include "ScriptedHttpServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace duzuruz::test {

namespace {

int bindLoopback(int* port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads which one it chose.
    addr.sin_port = 0;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("stand-in server: cannot bind a loopback port");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = bindLoopback(&port_);
    if (::listen(listenFd_, 16) != 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        throw std::runtime_error("stand-in server: cannot listen");
    }
    thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    kill();
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
}

void ScriptedHttpServer::kill() {
    {
        std::lock_guard lock(mutex_);
        // A second call, such as kill followed by the destructor, returns here, so the thread is
        // joined and the listening socket closed only once.
        if (killed_) {
            return;
        }
        stopping_ = true;
        killed_ = true;
    }
    stopped_.notify_all();
    (void)::write(wakePipe_[1], "x", 1);
    thread_.join();
    ::close(listenFd_);
    listenFd_ = -1;
}

std::string ScriptedHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int ScriptedHttpServer::unusedPort() {
    int port = 0;
    ::close(bindLoopback(&port));
    return port;
}

void ScriptedHttpServer::serve() {
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        // A failed poll, for example one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        // The wake pipe is checked before any pending connection, so once kill has written to it
        // no further client is accepted.
        if (fds[1].revents) {
            return;
        }
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            handle(client);
            ::close(client);
        }
    }
}

void ScriptedHttpServer::handle(int client) {
    std::string data;
    char buf[4096];
    size_t headerEnd = std::string::npos;
    size_t contentLength = 0;
    while (true) {
        // Headers are parsed once, as soon as the blank line arrives; without a Content-Length the
        // body length stays 0, so the request is complete right at the header end.
        if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
            const std::string headers = data.substr(0, headerEnd);
            for (const char* name : {"Content-Length:", "content-length:"}) {
                if (const size_t at = headers.find(name); at != std::string::npos) {
                    // 15 is the length of "Content-Length:"; only this spelling and the
                    // all-lowercase one are found.
                    contentLength = std::strtoul(headers.c_str() + at + 15, nullptr, 10);
                }
            }
        }
        // Complete when the body has arrived in full: with headers ending at 100 and a length of
        // 20, 124 bytes are needed.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) {
            break;
        }
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n <= 0) {
            // A client that closes or fails before the request is complete gets no answer and is
            // not recorded.
            return;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    Request request;
    const size_t space1 = data.find(' ');
    const size_t space2 = data.find(' ', space1 + 1);
    request.method = data.substr(0, space1);
    request.path = data.substr(space1 + 1, space2 - space1 - 1);
    request.body = data.substr(headerEnd + 4, contentLength);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const Response response = handler_(request);
    {
        std::unique_lock lock(mutex_);
        // wait_for returns true once kill sets stopping_, so a delayed reply is dropped and the
        // connection is closed unanswered.
        if (stopped_.wait_for(lock, response.delay, [this] { return stopping_; })) {
            return;
        }
    }
    const std::string reply =
        "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(response.body.size()) +
        "\r\nConnection: close\r\n\r\n" + response.body;
    size_t sent = 0;
    // send may write only part of the reply, so it loops; MSG_NOSIGNAL keeps a vanished client
    // from raising SIGPIPE.
    while (sent < reply.size()) {
        const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

}  // namespace duzuruz::test
