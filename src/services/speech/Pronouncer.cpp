/*
 * Turns a word into CMU-style phones in two stages. A process-wide espeak-ng instance, set up once
 * for US English and guarded by a mutex, produces the word's ASCII phoneme names. mapPhoneme then
 * translates each name through a fixed table after stripping stress and syllable marks. phones
 * splits espeak's output into tokens and rejects the whole word if any meaningful token has no
 * mapping or if nothing maps at all; such failures are logged and return an empty optional.
 */
#include "services/speech/Pronouncer.hpp"

#include "core/Log.hpp"
#include "core/text/Unicode.hpp"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <map>
#include <mutex>
#include <vector>

namespace duzuruz {

namespace {

const std::map<std::string_view, std::string_view>& phoneTable() {
    // espeak-ng's ASCII phoneme names for en-us → CMU phones.
    static const std::map<std::string_view, std::string_view> table = {
        // vowels and diphthongs
        {"a", "AE"},
        {"aa", "AE"},
        {"a#", "AH"},
        {"a2", "AH"},
        {"A", "AA"},
        {"A:", "AA"},
        {"A@", "AA R"},
        {"aI", "AY"},
        {"aI@", "AY ER"},
        {"aI3", "AY ER"},
        {"aU", "AW"},
        {"aU@", "AW ER"},
        {"E", "EH"},
        {"E2", "EH"},
        {"E@", "EH R"},
        {"e@", "EH R"},
        {"eI", "EY"},
        {"i", "IY"},
        {"i:", "IY"},
        {"i@", "IY AH"},
        {"i@3", "IH R"},
        {"I", "IH"},
        {"I2", "IH"},
        {"I#", "IH"},
        {"0", "AA"},
        {"O", "AO"},
        {"O:", "AO"},
        {"O@", "AO R"},
        {"o@", "AO R"},
        {"OI", "OY"},
        {"oU", "OW"},
        {"oU#", "OW"},
        {"U", "UH"},
        {"U@", "UH R"},
        {"u", "UW"},
        {"u:", "UW"},
        {"V", "AH"},
        {"@", "AH"},
        {"@2", "AH"},
        {"@5", "AH"},
        {"@L", "AH L"},
        {"3", "ER"},
        {"3:", "ER"},
        {"a@", "AA R"},
        {"u@", "UH R"},
        // consonants
        {"p", "P"},
        {"b", "B"},
        {"t", "T"},
        {"t#", "T"},
        {"t2", "T"},
        {"*", "T"},
        {"d", "D"},
        {"d#", "D"},
        {"k", "K"},
        {"g", "G"},
        {"f", "F"},
        {"v", "V"},
        {"T", "TH"},
        {"D", "DH"},
        {"s", "S"},
        {"z", "Z"},
        {"S", "SH"},
        {"Z", "ZH"},
        {"h", "HH"},
        {"m", "M"},
        {"m-", "M"},
        {"n", "N"},
        {"n-", "N"},
        {"N", "NG"},
        {"l", "L"},
        {"l-", "L"},
        {"r", "R"},
        {"r-", "R"},
        {"w", "W"},
        {"W", "W"},
        {"j", "Y"},
        {"tS", "CH"},
        {"dZ", "JH"},
        {"x", "K"},
        {"C", "HH"},
    };
    return table;
}

class Espeak {
  public:
    static Espeak& shared() {
        // A function-local static, so espeak-ng is initialised once, on first use, even when
        // several threads ask at the same time.
        static Espeak instance;
        return instance;
    }

    // espeak-ng keeps global state: one caller at a time.
    std::optional<std::string> phonemes(std::string_view word) {
        std::lock_guard lock(mutex_);
        if (!ready_) {
            return std::nullopt;
        }
        const std::string text(word);
        // cursor points into text, which must therefore outlive the loop. espeak_TextToPhonemes
        // advances cursor clause by clause and sets it to null once the text is used up.
        const void* cursor = text.c_str();
        std::string out;
        while (cursor) {
            // '_' << 8 puts the separator character in the upper bits of the mode, so phoneme
            // names arrive as ASCII joined by '_'.
            const char* piece = espeak_TextToPhonemes(&cursor, espeakCHARS_UTF8, '_' << 8);
            if (!piece) {
                break;
            }
            text::appendSeparated(out, piece);
        }
        return out;
    }

  private:
    // Only the phoneme translator is set up, never the sound output: espeak-ng 1.51 opens an audio device
    // whenever output is initialised, even for synchronous or retrieval modes, and its PulseAudio client maps
    // a 64 MB shared-memory file (fatal under a file-size limit) for words that are never spoken.
    Espeak() {
        // A null path means espeak-ng's default data location. Only the status is kept, since the
        // error context is cleared at once, and readiness needs both a successful initialisation
        // and the en-us voice.
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        const espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        espeak_ng_ClearErrorContext(&context);
        ready_ = status == ENS_OK && espeak_ng_SetVoiceByName("en-us") == ENS_OK;
        if (!ready_) {
            log::info(
                "Vadavuv Kivo could not start espeak-ng; vocabulary words missing from the dictionary "
                "cannot be added");
        }
    }
    std::mutex mutex_;
    bool ready_ = false;
};

}  // namespace

std::optional<std::string> Pronouncer::mapPhoneme(std::string_view name) {
    while (!name.empty() &&
           (name.front() == '\'' || name.front() == ',' || name.front() == '%' || name.front() == '=')) {
        name.remove_prefix(1);  // stress and syllable marks
    }
    if (name.empty() || name == ":" || name == "?" || name == "|" || name == "||") {
        return std::nullopt;  // pauses, glottal stops and boundaries carry no phone
    }
    // Any other name missing from the table is absent here, which phones treats as an unknown
    // phoneme.
    const auto& table = phoneTable();
    if (const auto it = table.find(name); it != table.end()) {
        return std::string(it->second);
    }
    return std::nullopt;
}

std::optional<std::string> Pronouncer::phones(std::string_view word) {
    const auto raw = Espeak::shared().phonemes(word);
    if (!raw) {
        return std::nullopt;
    }
    std::string result;
    std::string token;
    bool unknown = false;
    auto flush = [&] {
        // A token made only of marks, pauses or boundaries maps to nothing without making the word
        // unknown. Any other unmapped token rejects the whole word. For example, the tokens "tS",
        // "'a" and "t" give "CH AE T".
        const bool meaningful = token.find_first_not_of("',%=:?|") != std::string::npos;
        if (const auto phone = mapPhoneme(token)) {
            text::appendSeparated(result, *phone);
        } else if (meaningful) {
            unknown = true;
        }
        token.clear();
    };
    for (const char c : *raw) {
        // espeak output separates phonemes with '_', words with spaces and clauses with newlines,
        // and each of these ends a token.
        if (c == '_' || c == ' ' || c == '\n') {
            flush();
        } else {
            token += c;
        }
    }
    flush();
    // A word that maps to no phones at all is also rejected, along with one holding an unknown
    // phoneme.
    if (unknown || result.empty()) {
        log::info("Vadavuv Kivo has no pronunciation for \"" + std::string(word) + "\" (espeak: " + *raw +
                  ")");
        return std::nullopt;
    }
    return result;
}

}  // namespace duzuruz
