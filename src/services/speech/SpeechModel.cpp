#include "services/speech/SpeechModel.hpp"

#include "core/text/Unicode.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace duzuruz {
namespace fs = std::filesystem;

fs::path defaultSpeechModelRoot() {
    if (const char* root = std::getenv("DUZURUZ_SPEECH_MODELS"); root && *root) {
        return root;
    }
    return "/usr/share/pocketsphinx/model";
}

SpeechModel locateSpeechModel(const std::string& locale, const fs::path& root) {
    std::string folder = text::asciiLowercased(locale);
    std::replace(folder.begin(), folder.end(), '_', '-');
    const fs::path dir = root / folder;

    SpeechModel model{locale, {}, {}, {}};
    std::error_code ec;
    if (!folder.empty() && folder.find('/') == std::string::npos && fs::is_directory(dir, ec)) {
        for (const auto& entry : fs::directory_iterator(dir, ec)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory() && fs::exists(entry.path() / "mdef")) {
                model.acousticModel = entry.path();
            } else if (name.ends_with(".lm.bin") && name.find("-phone") == std::string::npos) {
                model.languageModel = entry.path();
            } else if (name.ends_with(".dict")) {
                model.dictionary = entry.path();
            }
        }
    }
    if (model.acousticModel.empty() || model.languageModel.empty() || model.dictionary.empty()) {
        std::string hint =
            locale == "en-US" || folder == "en-us"
                ? "install the Debian package pocketsphinx-en-us"
                : "put a PocketSphinx model for it (acoustic model, .lm.bin language model and .dict "
                  "dictionary) in " +
                      dir.string() + "; this build ships en-US only";
        throw SpeechModelMissing("No speech model for " + locale + " is installed: " + hint + ".");
    }
    return model;
}

}  // namespace duzuruz
