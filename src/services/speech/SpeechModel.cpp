/*
 * Finds the files of installed PocketSphinx models under a root folder that holds one folder per
 * locale. locateSpeechModel turns a locale into its folder name, scans that folder for an acoustic
 * model folder, a language model and a dictionary, and throws modelMissing with an install hint
 * unless all three turn up. installedSpeechLocales works the other way: it turns each folder name
 * back into a locale and keeps only those whose folder is complete. Nothing is cached, so every
 * call reads the disk again.
 */
#include "services/speech/SpeechModel.hpp"

#include "core/text/Unicode.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace duzuruz {
namespace fs = std::filesystem;

fs::path defaultSpeechModelRoot() {
    // An empty variable counts as unset and gives the default path.
    if (const char* root = std::getenv("DUZURUZ_SPEECH_MODELS"); root && *root) {
        return root;
    }
    return "/usr/share/pocketsphinx/model";
}

namespace {

// "en_US" gives "en-us".
std::string folderOfLocale(const std::string& locale) {
    std::string folder = text::asciiLowercased(locale);
    std::replace(folder.begin(), folder.end(), '_', '-');
    return folder;
}

// The model's parts in `dir`; those not found stay empty.
SpeechModel scanModelFolder(const std::string& locale, const fs::path& dir) {
    SpeechModel model{locale, {}, {}, {}};
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return model;
    }
    // When two entries match the same part, the later one overwrites the earlier. A directory
    // error ends the loop quietly and leaves the parts unfound.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // A folder counts as the acoustic model only if it holds "mdef".
        if (entry.is_directory(ec) && fs::exists(entry.path() / "mdef", ec)) {
            model.acousticModel = entry.path();
        } else if (name.ends_with(".lm.bin") && name.find("-phone") == std::string::npos) {
            model.languageModel = entry.path();
        } else if (name.ends_with(".dict")) {
            model.dictionary = entry.path();
        }
    }
    return model;
}

bool isComplete(const SpeechModel& model) {
    return !model.acousticModel.empty() && !model.languageModel.empty() && !model.dictionary.empty();
}

// "en-us" → "en-US", "zh-hant-tw" → "zh-Hant-TW"; nothing for a name that is no locale.
std::optional<std::string> localeOfFolder(const std::string& folder) {
    std::string locale;
    size_t index = 0;
    // The condition is `<=`, so the part after the last separator is read too. A trailing
    // separator leaves an empty part, which is refused.
    for (size_t start = 0; start <= folder.size(); ++index) {
        size_t end = folder.find_first_of("-_", start);
        if (end == std::string::npos) {
            end = folder.size();
        }
        std::string part = text::asciiLowercased(folder.substr(start, end - start));
        const bool letters =
            std::all_of(part.begin(), part.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        const bool alphanumeric = std::all_of(part.begin(), part.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        });
        // The first part must be 2 to 8 letters. Later parts may be 1 to 8 letters or digits.
        if (part.empty() || part.size() > 8 || !alphanumeric ||
            (index == 0 && (!letters || part.size() < 2))) {
            return std::nullopt;
        }
        // A two-letter part becomes upper case ("us" to "US") and a four-letter part gets a
        // capital first letter ("hant" to "Hant"). Other parts, such as "419", stay as they are.
        if (index > 0 && letters && part.size() == 2) {
            std::transform(part.begin(), part.end(), part.begin(),
                           [](char c) { return char(c - 'a' + 'A'); });
        } else if (index > 0 && letters && part.size() == 4) {
            part[0] = char(part[0] - 'a' + 'A');
        }
        if (index > 0) {
            locale += '-';
        }
        locale += part;
        start = end + 1;
    }
    return locale;
}

}  // namespace

SpeechModel locateSpeechModel(const std::string& locale, const fs::path& root) {
    const std::string folder = folderOfLocale(locale);
    const fs::path dir = root / folder;

    SpeechModel model{locale, {}, {}, {}};
    // An empty folder name, or one holding '/', is not scanned, so it ends in the throw below.
    if (!folder.empty() && folder.find('/') == std::string::npos) {
        model = scanModelFolder(locale, dir);
    }
    if (!isComplete(model)) {
        std::string hint =
            locale == "en-US" || folder == "en-us"
                ? "install the Debian package pocketsphinx-en-us"
                : "put a PocketSphinx model for it (acoustic model, .lm.bin language model and .dict "
                  "dictionary) in " +
                      dir.string() + "; this build ships en-US only";
        throw Error(SpeechCode::modelMissing,
                    "No speech model for " + locale + " is installed: " + hint + ".");
    }
    return model;
}

std::vector<std::string> installedSpeechLocales(const fs::path& root) {
    std::vector<std::string> locales;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        const std::string folder = entry.path().filename().string();
        const auto locale = localeOfFolder(folder);
        // Only the folders locateSpeechModel looks in: lower case, joined by hyphens.
        if (locale && folder == folderOfLocale(*locale) && entry.is_directory(ec) &&
            isComplete(scanModelFolder(*locale, entry.path()))) {
            locales.push_back(*locale);
        }
    }
    std::sort(locales.begin(), locales.end());
    locales.erase(std::unique(locales.begin(), locales.end()), locales.end());
    return locales;
}

}  // namespace duzuruz
