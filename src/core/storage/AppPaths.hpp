#pragma once

#include <filesystem>

namespace duzuruz::AppPaths {

// $XDG_DATA_HOME/DuzuruzOzir (default ~/.local/share/DuzuruzOzir). Created on every access; a failure to
// create is ignored and the path returned all the same.
std::filesystem::path supportDirectory();

// $XDG_CACHE_HOME/DuzuruzOzir (default ~/.cache/DuzuruzOzir): what can be made again. Not created here.
std::filesystem::path cacheDirectory();

// $XDG_CONFIG_HOME/DuzuruzOzir/settings.json (default ~/.config/...). The directory is created on write.
std::filesystem::path settingsFile();

// The program's own read-only data (the recogniser's self-test clip…): $DUZURUZ_DATA_DIR; else, for an
// installed program, share/DuzuruzOzir beside the folder that holds the executable, when that exists; else
// the data folder of the source tree this build came from.
std::filesystem::path bundledDataDirectory();
// The same for a program at `executable`; bundledDataDirectory() asks /proc/self/exe where this one is.
std::filesystem::path bundledDataDirectory(const std::filesystem::path& executable);

// $TMPDIR, else /tmp.
std::filesystem::path temporaryDirectory();

}  // namespace duzuruz::AppPaths
