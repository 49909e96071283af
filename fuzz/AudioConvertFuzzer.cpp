// Any bytes as an audio file, read block by block and converted for the recogniser as a transcription does:
// whatever rate and channels a file has reach the resampler and the down-mix.
#include "FuzzSupport.hpp"

#include "services/audio/AudioBufferConverter.hpp"
#include "services/audio/AudioFileReader.hpp"
#include "services/speech/PocketSphinxDecoder.hpp"
#include "services/speech/Transcriber.hpp"

namespace fuzz = duzuruz::fuzz;
using duzuruz::AudioBufferConverter;
using duzuruz::AudioFileCode;
using duzuruz::AudioFileReader;
using duzuruz::AudioFormat;
using duzuruz::ConversionCode;

namespace {

// What a transcription reads and feeds its recogniser.
constexpr uint32_t kBlockFrames = duzuruz::Transcriber::kStreamingBlockFrames;
const AudioFormat kRecogniserFormat{duzuruz::PocketSphinxDecoder::kSampleRate, 1,
                                    duzuruz::SampleFormat::int16, true};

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
        AudioBufferConverter converter;
        int64_t frames = 0;
        while (auto block = reader.read(kBlockFrames)) {
            fuzz::require(block->frameLength() > 0 && block->frameLength() <= kBlockFrames,
                          "a block of a wrong length");
            frames += block->frameLength();
            fuzz::require(reader.framesRead() == frames, "framesRead lost count");
            const auto converted = converter.convert(*std::move(block), kRecogniserFormat);
            fuzz::require(converted.format() == kRecogniserFormat, "a conversion to another format");
        }
        (void)converter.flush();
    } catch (const duzuruz::Error& e) {
        // A file that is no audio, or in a format with no converter, is an answer; any other failure is a
        // finding.
        if (!e.inDomainOf<AudioFileCode>() && !e.inDomainOf<ConversionCode>()) {
            throw;
        }
    }
    return 0;
}
