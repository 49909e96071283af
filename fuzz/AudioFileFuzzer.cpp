// Any bytes as an audio file, read block by block as a transcription reads it.
#include "FuzzSupport.hpp"

#include "services/audio/AudioFileReader.hpp"
#include "services/speech/Transcriber.hpp"

namespace fuzz = duzuruz::fuzz;
using duzuruz::AudioFileCode;
using duzuruz::AudioFileReader;

namespace {

// What a transcription reads at a time.
constexpr uint32_t kBlockFrames = duzuruz::Transcriber::kStreamingBlockFrames;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::PrivateDir dir;
    dir.clear();
    const auto file = dir.write("input.wav", fuzz::bytesOf(data, size));
    try {
        AudioFileReader reader(file);
        fuzz::require(reader.format().sampleRate > 0 && reader.format().channelCount > 0,
                      "a reader with no usable format");
        int64_t frames = 0;
        while (auto block = reader.read(kBlockFrames)) {
            fuzz::require(block->frameLength() > 0 && block->frameLength() <= kBlockFrames,
                          "a block of a wrong length");
            frames += block->frameLength();
            fuzz::require(reader.framesRead() == frames, "framesRead lost count");
        }
    } catch (const duzuruz::Error& e) {
        // A file that is no audio is an answer; any other failure is a finding.
        if (!e.inDomainOf<AudioFileCode>()) {
            throw;
        }
    }
    return 0;
}
