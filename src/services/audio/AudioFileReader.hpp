#pragma once

#include "core/Error.hpp"
#include "core/audio/AudioBuffer.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct sf_private_tag;

namespace duzuruz {

// Reads any file libsndfile reads (WAV, FLAC, OGG, CAF…) block by block, as interleaved float32 in the
// file's own rate and channel count, so an hour-long file never has to fit in memory.
class AudioFileReader {
  public:
    // Throws an AudioFileCode Error naming the file and what is wrong with it.
    explicit AudioFileReader(const std::filesystem::path& file);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    const AudioFormat& format() const { return format_; }
    int64_t frameCount() const { return frames_; }
    int64_t framesRead() const { return position_; }

    // The next block of at most `maxFrames` frames; absent at the end of the file. Throws on a read error.
    std::optional<AudioBuffer> read(uint32_t maxFrames);

  private:
    std::filesystem::path path_;
    std::unique_ptr<sf_private_tag, int (*)(sf_private_tag*)> file_;
    AudioFormat format_;
    int64_t frames_ = 0;
    int64_t position_ = 0;
};

}  // namespace duzuruz
