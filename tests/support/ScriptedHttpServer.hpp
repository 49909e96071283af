#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace duzuruz::test {

// A stand-in HTTP server on an ephemeral loopback port for services that talk HTTP (the local model
// server cannot be installed on test machines). It answers each request from a scripted handler.
class ScriptedHttpServer {
  public:
    struct Request {
        std::string method;
        std::string path;
        std::string body;
    };
    struct Response {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};  // wait before answering (a slow server)
    };
    using Handler = std::function<Response(const Request&)>;

    explicit ScriptedHttpServer(Handler handler);
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    // Ends it as the death of a server process would: the connection under way is closed without an
    // answer, and nothing listens on the port any more.
    void kill();

    int port() const { return port_; }
    std::string url(const std::string& path = "") const;
    std::vector<Request> requests() const;

    // A loopback port on which nothing listens (it was bound and released).
    static int unusedPort();

  private:
    void serve();
    void handle(int client);

    Handler handler_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    bool stopping_ = false;
    bool killed_ = false;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace duzuruz::test
