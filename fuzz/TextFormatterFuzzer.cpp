// The personal dictionary file and a transcript: "<dictionary.json>\0<transcript>". Without a NUL the whole
// input is the transcript and there is no dictionary file.
#include "FuzzSupport.hpp"

#include "core/text/TextFormatter.hpp"

namespace fuzz = duzuruz::fuzz;
using duzuruz::TextFormatter;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::PrivateDir dir;
    dir.clear();
    const std::string_view input = fuzz::bytesOf(data, size);
    const size_t nul = input.find('\0');
    const std::string_view text = nul == std::string_view::npos ? input : input.substr(nul + 1);

    const auto file = dir.path() / TextFormatter::kDictionaryFileName;
    if (nul != std::string_view::npos) {
        dir.write(TextFormatter::kDictionaryFileName, input.substr(0, nul));
    }
    const TextFormatter formatter(TextFormatter::loadDictionary(file));

    const std::string clean = formatter.format(text);
    const std::string exact = formatter.formatExact(text);
    fuzz::require(fuzz::isValidUtf8(clean), "format gave invalid UTF-8");
    fuzz::require(fuzz::isValidUtf8(exact), "formatExact gave invalid UTF-8");
    return 0;
}
