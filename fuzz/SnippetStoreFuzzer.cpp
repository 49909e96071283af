// snippets.json as the user wrote it, read and expanded through the store.
#include "FuzzSupport.hpp"

#include "core/userdata/LearnedStore.hpp"
#include "core/userdata/SnippetStore.hpp"

namespace fuzz = duzuruz::fuzz;
namespace SnippetStore = duzuruz::SnippetStore;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::PrivateDir dir;
    dir.clear();
    const std::string_view bytes = fuzz::bytesOf(data, size);
    const auto file = dir.write(SnippetStore::kFileName, bytes);

    const auto snippets = SnippetStore::load(dir.path());
    // A dictation that says some of the triggers, between ordinary words.
    std::string text = "please add";
    for (size_t i = 0; i < snippets.size() && i < 8; ++i) {
        text += " " + snippets[i].trigger + " and";
    }
    fuzz::require(fuzz::isValidUtf8(SnippetStore::expand(text, dir.path())), "expand gave invalid UTF-8");
    fuzz::require(duzuruz::LearnedStore::biasTerms(dir.path()).size() <= duzuruz::LearnedStore::kLimit,
                  "too many bias terms");
    fuzz::require(fuzz::readFile(file) == bytes, "the program wrote to the user's snippets file");
    return 0;
}
