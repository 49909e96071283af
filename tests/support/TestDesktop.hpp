#pragma once

#include "TestSupport.hpp"

#include <memory>
#include <string>
#include <vector>

namespace duzuruz::test {

// A private headless desktop (X server, window manager, session and accessibility buses) started by the
// project's own script, with this process's environment pointing at it for the object's life.
class TestDesktop {
  public:
    TestDesktop();
    ~TestDesktop();
    TestDesktop(const TestDesktop&) = delete;
    TestDesktop& operator=(const TestDesktop&) = delete;

    const std::string& display() const { return display_; }

  private:
    std::unique_ptr<ChildProcess> script_;
    std::vector<std::unique_ptr<ScopedEnv>> environment_;
    std::string display_;
};

}  // namespace duzuruz::test
