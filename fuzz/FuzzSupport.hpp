#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace duzuruz::fuzz {

// A directory of this process alone, removed at exit. On tmpfs when there is one: every store save syncs.
class PrivateDir {
  public:
    PrivateDir();
    ~PrivateDir();
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Emptied before each input, so nothing the last one left (a kept-aside file, a lock) is read again.
    void clear() const;
    std::filesystem::path write(std::string_view name, std::string_view bytes) const;

    // The files whose names start with `prefix`.
    std::vector<std::filesystem::path> filesStartingWith(std::string_view prefix) const;

  private:
    std::filesystem::path path_;
};

std::string_view bytesOf(const uint8_t* data, size_t size);
std::string readFile(const std::filesystem::path& file);

// The pieces between `separator`s; an input without one is a single piece.
std::vector<std::string_view> split(std::string_view bytes, char separator);

bool isValidUtf8(std::string_view bytes);

// A broken property is a finding like a crash: report it and abort, so libFuzzer keeps the input.
void require(bool holds, std::string_view what);

// Log lines would go to the system log at every input.
void silenceLog();

}  // namespace duzuruz::fuzz
