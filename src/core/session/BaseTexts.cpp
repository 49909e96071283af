#include "core/session/BaseTexts.hpp"

#include "core/text/TextFormatter.hpp"
#include "core/userdata/LearnedStore.hpp"
#include "core/userdata/SnippetStore.hpp"

namespace duzuruz {

BaseTexts makeBaseTexts(std::string_view recognized, const std::filesystem::path& directory) {
    const TextFormatter formatter(
        TextFormatter::loadDictionary(directory / TextFormatter::kDictionaryFileName));
    // Snippets come last, so an expansion is inserted as stored and never "corrected".
    const auto personalize = [&directory](const std::string& formatted) {
        return SnippetStore::expand(LearnedStore::apply(formatted, directory), directory);
    };
    return {personalize(formatter.formatExact(recognized)), personalize(formatter.format(recognized))};
}

}  // namespace duzuruz
