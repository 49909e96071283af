#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace duzuruz {

struct InterfaceHooks;

// The process entry: a one-shot tool mode, or the desktop application.
class DuzuruzOzirMain {
  public:
    // `arguments` excludes the program path. Returns the process exit status.
    // `interface` plugs in the windows (the executable passes them; tool modes never need them).
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   const InterfaceHooks* interface = nullptr);
};

}  // namespace duzuruz
