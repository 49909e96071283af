#include "core/storage/AppPaths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace duzuruz::AppPaths {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDirectoryName = "DuzuruzOzir";

fs::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) {
        return home;
    }
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return fs::temp_directory_path();
}

// XDG base directories must be absolute; a relative value is ignored, as the base-directory rules for those
// variables ask.
fs::path xdgDirectory(const char* variable, const fs::path& fallbackUnderHome) {
    if (const char* value = std::getenv(variable); value && *value == '/') {
        return value;
    }
    return homeDirectory() / fallbackUnderHome;
}

}  // namespace

fs::path supportDirectory() {
    const fs::path dir = xdgDirectory("XDG_DATA_HOME", ".local/share") / kDirectoryName;
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

fs::path cacheDirectory() {
    return xdgDirectory("XDG_CACHE_HOME", ".cache") / kDirectoryName;
}

fs::path settingsFile() {
    return xdgDirectory("XDG_CONFIG_HOME", ".config") / kDirectoryName / "settings.json";
}

fs::path bundledDataDirectory(const fs::path& executable) {
    if (const char* dir = std::getenv("DUZURUZ_DATA_DIR"); dir && *dir) {
        return dir;
    }
    // Installed as <prefix>/bin/DuzuruzOzir with its data in <prefix>/share/DuzuruzOzir, wherever the prefix
    // is. A build tree has no such folder and falls through to the sources.
    if (!executable.empty()) {
        const fs::path installed = executable.parent_path().parent_path() / "share" / kDirectoryName;
        std::error_code ec;
        if (fs::is_directory(installed, ec)) {
            return installed;
        }
    }
    return DUZURUZ_DATA_DIR;
}

fs::path bundledDataDirectory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return bundledDataDirectory(ec ? fs::path() : self);
}

fs::path temporaryDirectory() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) {
        return tmp;
    }
    return "/tmp";
}

}  // namespace duzuruz::AppPaths
