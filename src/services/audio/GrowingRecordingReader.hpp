#pragma once

#include "core/audio/AudioBuffer.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace duzuruz {

// Reads a recording while RecordingFile is still writing it: a CAF file of float samples whose data chunk
// runs to the end of the file until it is closed. Each call takes the whole frames that have landed since
// the last, with the same values libsndfile would read from the finished file. Never blocks.
class GrowingRecordingReader {
  public:
    // Throws an AudioFileCode Error naming the file when it cannot be opened or is no float CAF recording.
    explicit GrowingRecordingReader(const std::filesystem::path& file);
    ~GrowingRecordingReader();
    GrowingRecordingReader(const GrowingRecordingReader&) = delete;
    GrowingRecordingReader& operator=(const GrowingRecordingReader&) = delete;

    const AudioFormat& format() const { return format_; }
    int64_t framesRead() const { return position_; }

    // Whole frames on disk not read yet. Once the writer has closed the file the count is exact; before,
    // it is what the writer has handed to the system so far. Throws AudioFileCode::shrank when it shrank.
    int64_t framesAvailable();
    // The next block of at most `maxFrames` frames of those available; absent when none are.
    std::optional<AudioBuffer> read(uint32_t maxFrames);

  private:
    std::filesystem::path path_;
    int descriptor_ = -1;
    AudioFormat format_;
    bool littleEndian_ = false;
    int64_t dataStart_ = 0;      // byte offset of the first frame
    int64_t dataSizeField_ = 0;  // byte offset of the data chunk's size
    int64_t position_ = 0;       // frames read
};

}  // namespace duzuruz
