#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace duzuruz {

// The process entry: a one-shot tool mode, or the desktop application.
class DuzuruzOzirMain {
  public:
    // `arguments` excludes the program path. Returns the process exit status.
    static int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
};

}  // namespace duzuruz
