#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace duzuruz {

// One running program per user: a local socket in the runtime directory. A second start asks the first
// to show its main window and leaves; a socket left behind by a crash is taken over.
class SingleInstance : public QObject {
  public:
    // `name` is the socket's file name in $XDG_RUNTIME_DIR (else the temporary directory).
    explicit SingleInstance(std::string name = "DuzuruzOzir.socket");
    ~SingleInstance() override;

    // True when another instance answered and was asked to show itself.
    bool askRunningInstanceToShow();
    // Starts answering later starts; `onShow` runs on the main thread for each. False when the socket
    // cannot be made (the program then simply runs without the guard).
    bool listen(std::function<void()> onShow);

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace duzuruz
