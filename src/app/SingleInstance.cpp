/*
 * Keeps one running instance per user through a local socket named in the runtime directory. A
 * starting instance first asks an existing one to show itself; if none answers, it listens on that
 * socket itself, answering later requests with ok before calling its show handler.
 */
#include "app/SingleInstance.hpp"

#include "core/Log.hpp"

#include <QLocalServer>
#include <QLocalSocket>

#include <cstdlib>
#include <filesystem>

namespace duzuruz {

namespace {

constexpr int kAnswerTimeoutMs = 1000;
constexpr char kShowRequest[] = "show\n";

// Uses XDG_RUNTIME_DIR when it is set and not empty, and otherwise the system temporary directory.
std::string runtimeDirectory() {
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) {
        return dir;
    }
    return std::filesystem::temp_directory_path().string();
}

}  // namespace

SingleInstance::SingleInstance(std::string name)
    : path_((std::filesystem::path(runtimeDirectory()) / name).string()) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::askRunningInstanceToShow() {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path_));
    // Each of the three waits is bounded by kAnswerTimeoutMs, so a silent peer costs at most about
    // three seconds before this returns false.
    if (!socket.waitForConnected(kAnswerTimeoutMs)) {
        return false;  // nobody there, or a socket left by a crash
    }
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kAnswerTimeoutMs);
    // The running instance answers once it has taken the request.
    return socket.waitForReadyRead(kAnswerTimeoutMs) && socket.readAll().startsWith("ok");
}

bool SingleInstance::listen(std::function<void()> onShow) {
    server_ = std::make_unique<QLocalServer>();
    // Limits the socket to the current user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = QString::fromStdString(path_);
    if (!server_->listen(path)) {
        // Only reached when no instance answered: the file is stale.
        QLocalServer::removeServer(path);
        if (!server_->listen(path)) {
            log::info("Vadavuv Kivo cannot guard against a second instance: " +
                      server_->errorString().toStdString());
            server_.reset();
            return false;
        }
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this, onShow = std::move(onShow)] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [client, onShow] {
                // A request split across reads waits for its newline; any full line other than the
                // show request closes the connection without an answer.
                if (!client->canReadLine()) {
                    return;
                }
                if (client->readLine() == kShowRequest) {
                    client->write("ok\n");
                    client->flush();
                    onShow();
                }
                client->disconnectFromServer();
            });
        }
    });
    return true;
}

}  // namespace duzuruz
