// history.json as found on disk, current or older form, loaded and saved through the store.
#include "FuzzSupport.hpp"

#include "core/history/HistoryStore.hpp"

#include <algorithm>

namespace fuzz = duzuruz::fuzz;
using duzuruz::DataFile;
using duzuruz::HistoryEntry;
using duzuruz::HistoryStore;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::PrivateDir dir;
    dir.clear();
    const std::string_view bytes = fuzz::bytesOf(data, size);
    // Written under the store's own file name, so a HistoryStore on dir loads it.
    const auto file = dir.write(HistoryStore::kFileName, bytes);
    // The store's own notion of a file it can use.
    const bool readable =
        DataFile(file,
                 [](const nlohmann::json& value) { return HistoryEntry::decodeList(value).has_value(); })
            .read()
            .state == DataFile::State::Readable;

    // Constructing the store loads the file. The entries are captured before add changes anything.
    HistoryStore store(dir.path());
    const std::vector<HistoryEntry> loaded = store.entries();
    if (readable) {
        // Loading rewrote the file in the current form; reading that back must give the same history.
        fuzz::require(HistoryStore(dir.path()).entries() == loaded,
                      "history changed on its way through a save");
    } else {
        // An unreadable file must load as an empty history and stay byte for byte unchanged on
        // disk until a save.
        fuzz::require(loaded.empty(), "an unreadable history gave entries");
        fuzz::require(fuzz::readFile(file) == bytes, "an unreadable history was touched on load");
    }

    // A fixed id, so a loaded entry with the same id counts as replaced rather than kept beside
    // the new one.
    const HistoryEntry added{"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9",
                             "fuzz said",
                             "Fuzz said.",
                             1.5,
                             2.0,
                             duzuruz::OutputMode::clean};
    store.add(added);
    // Counts the loaded entries that add should keep, those with another id. With 5 loaded and one
    // sharing the id this gives 4, so the reload should hold 5, capped at kLimit.
    const auto kept = static_cast<size_t>(
        std::count_if(loaded.begin(), loaded.end(), [&](const HistoryEntry& e) { return e.id != added.id; }));
    // A fresh store rereads the file, so the checks see what add saved rather than the in-memory
    // list.
    const std::vector<HistoryEntry> reread = HistoryStore(dir.path()).entries();
    fuzz::require(!reread.empty() && reread.front() == added, "the added entry is not first after a reload");
    fuzz::require(reread.size() == std::min(kept + 1, HistoryStore::kLimit),
                  "the reloaded history has a wrong length");
    // After an unreadable file, the first save must leave a copy named kFileName plus
    // ".unreadable-" holding the original bytes; any one matching copy is enough.
    if (!readable) {
        bool keptAside = false;
        for (const auto& aside :
             dir.filesStartingWith(std::string(HistoryStore::kFileName) + ".unreadable-")) {
            keptAside = keptAside || fuzz::readFile(aside) == bytes;
        }
        fuzz::require(keptAside, "the first save lost an unreadable history instead of keeping it aside");
    }
    return 0;
}
