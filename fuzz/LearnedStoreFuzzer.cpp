// learned.json as found on disk, read, applied and taught through the store.
#include "FuzzSupport.hpp"

#include "core/storage/DataFile.hpp"
#include "core/userdata/LearnedStore.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace fuzz = duzuruz::fuzz;
namespace LearnedStore = duzuruz::LearnedStore;
using duzuruz::DataFile;
using duzuruz::LearnedData;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::PrivateDir dir;
    dir.clear();
    const std::string_view bytes = fuzz::bytesOf(data, size);
    // Written under the store's file name, so load, apply and biasTerms on dir all read it.
    const auto file = dir.write(LearnedStore::kFileName, bytes);
    // Readable means DataFile reads the file as Readable with LearnedStore::decode accepting its
    // JSON as the check.
    const bool readable =
        DataFile(file, [](const nlohmann::json& value) { return LearnedStore::decode(value).has_value(); })
            .read()
            .state == DataFile::State::Readable;

    const LearnedData loaded = LearnedStore::load(dir.path());
    if (!readable) {
        // An unreadable file must load as an empty LearnedData.
        fuzz::require(loaded == LearnedData{}, "an unreadable learned file gave data");
    }
    // apply reads the stored data itself, so any corrections in the input act on this sentence;
    // only the UTF-8 validity of the result is checked.
    fuzz::require(
        fuzz::isValidUtf8(LearnedStore::apply("so the cube control meeting is on friday", dir.path())),
        "apply gave invalid UTF-8");
    fuzz::require(LearnedStore::biasTerms(dir.path()).size() <= LearnedStore::kLimit, "too many bias terms");

    // Teaching again what the file already holds, as a user correcting the same slip does.
    if (!loaded.corrections.empty()) {
        LearnedStore::add(loaded.corrections.front().heard, loaded.corrections.front().intended, dir.path());
    } else {
        // With no correction to repeat, a term is taught instead, so a write still happens.
        LearnedStore::addTerm("Vadavuv", dir.path());
    }
    const LearnedData after = LearnedStore::load(dir.path());
    // Only for a readable file holding fewer than kLimit corrections: each earlier correction's id
    // must still be present after teaching.
    if (readable && loaded.corrections.size() < LearnedStore::kLimit) {
        for (const auto& before : loaded.corrections) {
            fuzz::require(std::any_of(after.corrections.begin(), after.corrections.end(),
                                      [&](const auto& c) { return c.id == before.id; }),
                          "teaching lost a stored correction");
        }
    }
    // After an unreadable file, the write must keep the original bytes aside in a file named
    // kFileName plus ".unreadable-".
    if (!readable) {
        bool keptAside = false;
        for (const auto& aside :
             dir.filesStartingWith(std::string(LearnedStore::kFileName) + ".unreadable-")) {
            keptAside = keptAside || fuzz::readFile(aside) == bytes;
        }
        fuzz::require(keptAside, "teaching lost an unreadable learned file instead of keeping it aside");
    }
    return 0;
}
