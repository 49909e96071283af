#pragma once

#include "core/Error.hpp"
#include "core/audio/AudioBuffer.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SRC_STATE_tag;

namespace duzuruz {

// The failure `code` describes, with what went wrong in particular (or nothing).
Error conversionError(ConversionCode code, const std::string& detail = {});

// Converts captured or file audio into another format (rate, channels, float32/int16). Keeps its resampler
// between calls while the formats stay the same, so the filter history carries across consecutive blocks
// and a stream converts seamlessly block by block.
class AudioBufferConverter {
  public:
    AudioBufferConverter();
    ~AudioBufferConverter();
    AudioBufferConverter(const AudioBufferConverter&) = delete;
    AudioBufferConverter& operator=(const AudioBufferConverter&) = delete;

    // `buffer` itself when it is already in `target`; otherwise a new buffer. Throws a ConversionCode Error.
    AudioBuffer convert(AudioBuffer buffer, const AudioFormat& target);

    // The frames the resampler still holds back at the end of a stream, in the last target format; it then
    // starts afresh. Nothing when there are none (or no resampling was needed).
    std::optional<AudioBuffer> flush();

    // The output capacity for `frames` input frames: at least one frame.
    static uint32_t outputCapacity(double sourceRate, double targetRate, uint32_t frames);

    // How many resamplers this converter has made (a new one per change of formats).
    int resamplersCreated() const { return created_; }

  private:
    void prepare(const AudioFormat& source, const AudioFormat& target);
    size_t resample(uint32_t frames, uint32_t capacity, bool endOfInput);  // mixed_ → resampled_
    AudioBuffer package(const float* samples, size_t frames, uint32_t capacity) const;

    std::unique_ptr<SRC_STATE_tag, SRC_STATE_tag* (*)(SRC_STATE_tag*)> resampler_;
    AudioFormat source_;
    AudioFormat target_;
    bool prepared_ = false;
    int created_ = 0;
    std::vector<float> mixed_;      // input in the target's channel layout
    std::vector<float> resampled_;  // output before the sample format is applied
};

}  // namespace duzuruz
