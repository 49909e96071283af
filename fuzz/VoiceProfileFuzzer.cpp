// The voice profile as stored in settings.json, read, judged for renewal and saved again.
#include "FuzzSupport.hpp"

#include "core/profile/VoiceProfile.hpp"
#include "core/settings/Settings.hpp"

namespace fuzz = duzuruz::fuzz;
namespace VoiceProfileStore = duzuruz::VoiceProfileStore;
using duzuruz::SettingsStore;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::PrivateDir dir;
    dir.clear();
    const auto file = dir.write("settings.json", fuzz::bytesOf(data, size));

    SettingsStore settings(file);
    const auto profile = VoiceProfileStore::load(settings);
    // Word counts the history can reach: none, just under and at the first threshold, a long history.
    for (const int64_t words : {0, 79, 80, 330, 1'000'000}) {
        (void)VoiceProfileStore::isProfileDue(words, profile);
    }
    if (profile) {
        VoiceProfileStore::save(settings, *profile);
        fuzz::require(VoiceProfileStore::load(SettingsStore(file)) == profile,
                      "a voice profile changed on its way through a save");
    }
    return 0;
}
