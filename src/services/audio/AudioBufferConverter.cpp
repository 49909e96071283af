/*
 * Converts audio blocks to a target format in up to three stages. Channels are mixed into the
 * interleaved float scratch mixed_. If the rates differ, libsamplerate resamples that into
 * resampled_. package() then writes the result in the target's sample format. prepare() keeps one
 * resampler per source and target pair, so its state carries across a stream of convert() calls.
 * flush() drains what that resampler still holds and resets it for the next stream.
 */
#include "services/audio/AudioBufferConverter.hpp"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace duzuruz {

namespace {

std::string codeText(ConversionCode code) {
    switch (code) {
        case ConversionCode::conversionFailed:
            return "Audio conversion failed";
        case ConversionCode::unavailable:
            return "No audio converter for this format";
        case ConversionCode::allocationFailed:
            return "Out of memory while converting audio";
    }
    return "Audio conversion failed";
}

// int16 samples are divided by 32768, giving floats in [-1, 1).
float sampleAt(const AudioBuffer& buffer, uint32_t channel, uint32_t frame) {
    if (buffer.format().sampleFormat == SampleFormat::float32) {
        return buffer.channel<float>(channel)[frame];
    }
    return static_cast<float>(buffer.channel<int16_t>(channel)[frame]) / 32768.0f;
}

}  // namespace

// The detail is appended in parentheses: code unavailable with detail "x" gives "No audio
// converter for this format (x)".
Error conversionError(ConversionCode code, const std::string& detail) {
    return Error(code, detail.empty() ? codeText(code) : codeText(code) + " (" + detail + ")");
}

AudioBufferConverter::AudioBufferConverter() : resampler_(nullptr, src_delete) {}
AudioBufferConverter::~AudioBufferConverter() = default;

// For 48000 Hz to 16000 Hz with 480 frames, ceil(16000/48000*480) gives 160. The result is kept
// within 1 to 4e9 so it fits a uint32_t.
uint32_t AudioBufferConverter::outputCapacity(double sourceRate, double targetRate, uint32_t frames) {
    if (sourceRate <= 0) {
        return std::max<uint32_t>(frames, 1);
    }
    const double wanted = std::ceil(targetRate / sourceRate * static_cast<double>(frames));
    return static_cast<uint32_t>(std::max(1.0, std::min(wanted, 4.0e9)));
}

void AudioBufferConverter::prepare(const AudioFormat& source, const AudioFormat& target) {
    // Reusing the resampler for the same pair keeps the frames it holds back between blocks.
    if (prepared_ && source == source_ && target == target_) {
        return;
    }
    // Rates more than 256 times apart in either direction are refused, as are empty channel
    // layouts.
    if (source.channelCount == 0 || target.channelCount == 0 || source.sampleRate <= 0 ||
        target.sampleRate <= 0 || target.sampleRate / source.sampleRate > 256 ||
        source.sampleRate / target.sampleRate > 256) {
        throw conversionError(ConversionCode::unavailable, std::to_string(source.sampleRate) + " Hz to " +
                                                               std::to_string(target.sampleRate) + " Hz");
    }
    resampler_.reset();
    if (source.sampleRate != target.sampleRate) {
        int error = 0;
        // Built with the target's channel count, because mixing happens before resampling.
        resampler_.reset(src_new(SRC_SINC_MEDIUM_QUALITY, static_cast<int>(target.channelCount), &error));
        if (!resampler_) {
            throw conversionError(ConversionCode::unavailable, src_strerror(error));
        }
        ++created_;
    }
    source_ = source;
    target_ = target;
    prepared_ = true;
}

AudioBuffer AudioBufferConverter::convert(AudioBuffer buffer, const AudioFormat& target) {
    if (buffer.format() == target) {
        return buffer;
    }
    prepare(buffer.format(), target);
    const uint32_t frames = buffer.frameLength();
    const uint32_t inChannels = buffer.channelCount();
    const uint32_t outChannels = target.channelCount;

    // Down-mix by averaging; up-mix by repeating the mono signal.
    mixed_.assign(size_t{frames} * outChannels, 0.0f);
    for (uint32_t f = 0; f < frames; ++f) {
        // Stereo (0.5, -0.1) to mono gives 0.2. Mono to stereo repeats the sample. Any other
        // change, such as 3 to 2 channels, averages everything to mono and repeats it.
        if (outChannels == inChannels) {
            for (uint32_t c = 0; c < outChannels; ++c) {
                mixed_[size_t{f} * outChannels + c] = sampleAt(buffer, c, f);
            }
            continue;
        }
        float sum = 0;
        for (uint32_t c = 0; c < inChannels; ++c) {
            sum += sampleAt(buffer, c, f);
        }
        const float mono = sum / static_cast<float>(inChannels);
        for (uint32_t c = 0; c < outChannels; ++c) {
            mixed_[size_t{f} * outChannels + c] = mono;
        }
    }

    // Without a resampler the rates are equal, so capacity equals frames.
    const uint32_t capacity = outputCapacity(buffer.sampleRate(), target.sampleRate, frames);
    if (!resampler_) {
        return package(mixed_.data(), frames, capacity);
    }
    // Resampled first: it may grow resampled_, and the order arguments are evaluated in is the compiler's.
    const uint32_t produced = resample(frames, capacity, false);
    return package(resampled_.data(), produced, capacity);
}

size_t AudioBufferConverter::resample(uint32_t frames, uint32_t capacity, bool endOfInput) {
    const uint32_t channels = target_.channelCount;
    // The 64 frames of slack cover output beyond the rate-ratio estimate.
    resampled_.resize((size_t{capacity} + 64) * channels);
    size_t produced = 0;
    long consumed = 0;
    // The resampler may hold frames back from earlier blocks; feed what it did not take again. At the end of
    // input it is called until it has nothing more to give.
    while (consumed < static_cast<long>(frames) || endOfInput) {
        // Doubles the buffer whenever fewer than 64 frames of room remain.
        if (resampled_.size() < (produced + 64) * channels) {
            resampled_.resize((produced + 64) * channels * 2);
        }
        SRC_DATA data{};
        data.data_in = mixed_.data() + size_t(consumed) * channels;
        data.input_frames = static_cast<long>(frames) - consumed;
        data.data_out = resampled_.data() + produced * channels;
        data.output_frames = static_cast<long>(resampled_.size() / channels - produced);
        data.src_ratio = target_.sampleRate / source_.sampleRate;
        data.end_of_input = endOfInput ? 1 : 0;
        if (const int error = src_process(resampler_.get(), &data); error != 0) {
            throw conversionError(ConversionCode::conversionFailed, src_strerror(error));
        }
        consumed += data.input_frames_used;
        produced += static_cast<size_t>(data.output_frames_gen);
        // A pass that neither consumes nor produces ends the loop, which is the only way out when
        // endOfInput is set.
        if (data.input_frames_used == 0 && data.output_frames_gen == 0) {
            break;
        }
    }
    return produced;
}

AudioBuffer AudioBufferConverter::package(const float* samples, size_t frames, uint32_t capacity) const {
    // Sized to at least the produced count, since the resampler can exceed the estimate.
    auto out = AudioBuffer::make(target_, std::max<uint32_t>(capacity, static_cast<uint32_t>(frames)));
    if (!out) {
        throw conversionError(ConversionCode::allocationFailed);
    }
    out->setFrameLength(static_cast<uint32_t>(frames));
    for (uint32_t c = 0; c < target_.channelCount; ++c) {
        for (size_t f = 0; f < frames; ++f) {
            const float v = samples[f * target_.channelCount + c];
            if (target_.sampleFormat == SampleFormat::float32) {
                out->channel<float>(c)[f] = v;
            } else {
                // Out-of-range values are clamped first. 0.5 scales to 16383.5, which lrint rounds
                // to 16384 under the default rounding mode. -1.0 becomes -32767.
                const float scaled = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
                out->channel<int16_t>(c)[f] = static_cast<int16_t>(std::lrint(scaled));
            }
        }
    }
    return *std::move(out);
}

std::optional<AudioBuffer> AudioBufferConverter::flush() {
    if (!resampler_) {
        return std::nullopt;
    }
    mixed_.clear();
    // Zero input with the end flag makes the resampler emit its held-back frames. The 64-frame
    // capacity grows as needed.
    const size_t frames = resample(0, 64, true);
    // Resetting makes the next convert() start a new stream with no leftover history.
    src_reset(resampler_.get());
    if (frames == 0) {
        return std::nullopt;
    }
    return package(resampled_.data(), frames, static_cast<uint32_t>(frames));
}

}  // namespace duzuruz
