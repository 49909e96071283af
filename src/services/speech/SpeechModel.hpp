#pragma once

#include "core/Error.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace duzuruz {

// The files of one installed PocketSphinx model.
struct SpeechModel {
    std::string locale;  // BCP-47, e.g. "en-US"
    std::filesystem::path acousticModel;
    std::filesystem::path languageModel;
    std::filesystem::path dictionary;
};

// Models live in $DUZURUZ_SPEECH_MODELS (if set) or /usr/share/pocketsphinx/model, one folder per locale
// named in lower case ("en-us"), holding the acoustic model folder (with "mdef"), "*.lm.bin" and "*.dict".
std::filesystem::path defaultSpeechModelRoot();

// Finds the model of `locale`; throws SpeechCode::modelMissing naming the locale and what to install.
SpeechModel locateSpeechModel(const std::string& locale,
                              const std::filesystem::path& root = defaultSpeechModelRoot());

// The locales with a usable model under `root`, as BCP-47 identifiers ("en-us" gives "en-US"), sorted.
// Folders without all three parts, or with names that are no locale, are left out.
std::vector<std::string> installedSpeechLocales(const std::filesystem::path& root = defaultSpeechModelRoot());

}  // namespace duzuruz
