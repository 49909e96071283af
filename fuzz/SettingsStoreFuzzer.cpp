// settings.json as found on disk, read through every typed getter, then changed by one setter.
#include "FuzzSupport.hpp"

#include "core/settings/Settings.hpp"
#include "services/rewrite/HttpRewriteEngine.hpp"

namespace fuzz = duzuruz::fuzz;
namespace Settings = duzuruz::Settings;
using duzuruz::SettingsStore;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::PrivateDir dir;
    dir.clear();
    const std::string_view bytes = fuzz::bytesOf(data, size);
    const auto file = dir.write("settings.json", bytes);
    // Parsed apart from the store with exceptions off. A discarded result or a non-object counts
    // as unreadable for the checks below.
    const nlohmann::json parsed = nlohmann::json::parse(bytes, nullptr, false);
    const bool readable = !parsed.is_discarded() && parsed.is_object();

    // Each getter runs whatever the file holds. Most results are dropped, so only a crash or the
    // empty-locale property counts.
    SettingsStore store(file);
    (void)Settings::hotkey(store);
    fuzz::require(!Settings::locale(store).empty(), "an empty locale");
    (void)Settings::saveHistory(store);
    (void)Settings::outputMode(store);
    (void)Settings::autoPaste(store);
    const bool autoCopy = Settings::autoCopy(store);

    const auto server = duzuruz::RewriteServerConfig::fromSettings(store);
    // A zero timeout would mean none at all, so the config must give a positive one whatever the
    // file says.
    fuzz::require(server.requestTimeout.count() > 0, "a request timeout of no time, which means none");
    (void)duzuruz::HttpRewriteEngine::isLoopbackEndpoint(server.endpoint);
    duzuruz::HttpRewriteEngine engine(server);
    // setServer is given the same endpoint and model the engine was built with.
    engine.setServer(server.endpoint, server.model);

    // Flipping autoCopy forces a write whatever its value was. A fresh store then rereads the file
    // from disk.
    Settings::setAutoCopy(store, !autoCopy);
    const SettingsStore reread(file);
    fuzz::require(Settings::autoCopy(reread) == !autoCopy, "a changed setting did not stick");
    if (readable) {
        // Every other key whose value was not null must come back unchanged; null values are
        // skipped.
        for (const auto& [key, value] : parsed.items()) {
            if (key != Settings::kAutoCopy && !value.is_null()) {
                fuzz::require(reread.object(key) == value, "changing one setting changed another");
            }
        }
    } else {
        // An unparsable or non-object file must survive as a "settings.json.unreadable-" copy with
        // the exact input bytes.
        bool keptAside = false;
        for (const auto& aside : dir.filesStartingWith("settings.json.unreadable-")) {
            keptAside = keptAside || fuzz::readFile(aside) == bytes;
        }
        fuzz::require(keptAside, "a setter lost an unreadable settings file instead of keeping it aside");
    }
    return 0;
}
