/*
 * Builds a copy of the pronunciation dictionary that holds only words the language model knows,
 * caching it under a name hashed from both model files' path, size and modification time.
 * recognisableDictionary returns the cached file if it exists and is non-empty. Otherwise
 * keptLines loads the language model, filters the dictionary line by line, and the result is
 * written atomically under cacheDirectory/speech. Any failure logs why and falls back to the
 * model's full dictionary.
 */
#include "services/speech/RecognisableDictionary.hpp"

#include "core/Log.hpp"
#include "core/storage/DataFile.hpp"

#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>

namespace duzuruz {

namespace fs = std::filesystem;

namespace {

// FNV-1a: the same name for the same model on every run and build.
uint64_t fingerprint(const std::string& text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    // Each byte is xored in and then multiplied, so equal text always gives the same 64-bit value.
    for (const unsigned char c : text) {
        hash = (hash ^ c) * 0x100000001b3ULL;
    }
    return hash;
}

std::string identity(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    const auto time = fs::last_write_time(file, ec);
    // Joining path, size and modification time means that editing or replacing either model file
    // changes the hash, and so the cache name.
    return file.string() + '|' + std::to_string(size) + '|' + std::to_string(time.time_since_epoch().count());
}

// The dictionary's lines whose word (without its "(2)" variant mark) the language model knows.
std::optional<std::string> keptLines(const SpeechModel& model) {
    err_set_logfp(nullptr);
    std::unique_ptr<logmath_t, int (*)(logmath_t*)> logmath(logmath_init(1.0001, 0, 0), logmath_free);
    if (!logmath) {
        return std::nullopt;
    }
    std::unique_ptr<ngram_model_t, int (*)(ngram_model_t*)> languageModel(
        ngram_model_read(nullptr, model.languageModel.c_str(), NGRAM_AUTO, logmath.get()), ngram_model_free);
    std::ifstream dictionary(model.dictionary);
    if (!languageModel || !dictionary) {
        return std::nullopt;
    }
    const int32 unknown = ngram_unknown_wid(languageModel.get());
    std::string kept;
    for (std::string line; std::getline(dictionary, line);) {
        // The word runs up to the first space or tab. A variant suffix is cut unless '(' is its
        // first character, so "read(2) R EH D" is checked as "read" but kept as a whole line.
        std::string word = line.substr(0, line.find_first_of(" \t"));
        if (const size_t variant = word.find('('); variant != std::string::npos && variant > 0) {
            word.resize(variant);
        }
        if (!word.empty() && ngram_wid(languageModel.get(), word.c_str()) != unknown) {
            kept += line;
            kept += '\n';
        }
    }
    // An empty result counts as failure, which is why a cache file is never written empty and why
    // the size check below treats an empty file as missing.
    if (dictionary.bad() || kept.empty()) {
        return std::nullopt;
    }
    return kept;
}

}  // namespace

fs::path recognisableDictionary(const SpeechModel& model, const fs::path& cacheDirectory) {
    char name[64];
    // The name becomes the locale, then '-', 16 hex digits and ".dict".
    std::snprintf(name, sizeof name, "-%016llx.dict",
                  static_cast<unsigned long long>(
                      fingerprint(identity(model.dictionary) + '\n' + identity(model.languageModel))));
    const fs::path cached = cacheDirectory / "speech" / (model.locale + name);
    std::error_code ec;
    if (fs::is_regular_file(cached, ec) && fs::file_size(cached, ec) > 0) {
        return cached;
    }
    std::optional<std::string> lines = keptLines(model);
    malloc_trim(0);  // the language model read for this is gone again
    std::string problem;
    if (!lines) {
        problem = "the model could not be read";
    } else if (fs::create_directories(cached.parent_path(), ec); ec) {
        problem = ec.message();
    } else if (replaceFileAtomically(cached, *lines, &problem)) {
        return cached;
    }
    log::info("Vadavuv Kivo uses the whole pronunciation dictionary of " + model.locale + " (" + problem +
              ")");
    return model.dictionary;
}

}  // namespace duzuruz
