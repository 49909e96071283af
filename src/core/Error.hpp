#pragma once

#include <stdexcept>
#include <string>

namespace duzuruz {

// A failure with a user-facing description (what()), the domain it comes from and a code within it.
// The program's own errors use `programDomain`.
class Error : public std::runtime_error {
  public:
    static constexpr const char* programDomain = "DuzuruzOzir";

    Error(std::string domain, int code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

  private:
    std::string domain_;
    int code_;
};

}  // namespace duzuruz
