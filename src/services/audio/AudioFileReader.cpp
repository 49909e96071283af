/*
 * Opens an audio file through libsndfile and hands it out as float32 blocks at the file's own rate
 * and channel count. The constructor settles the format once and rejects files that cannot be
 * opened or that report no rate or channels. Each read() then fills a fresh buffer and advances
 * position_ until libsndfile returns no more frames.
 */
#include "services/audio/AudioFileReader.hpp"

#include <sndfile.h>

#include <algorithm>

namespace duzuruz {

AudioFileReader::AudioFileReader(const std::filesystem::path& file) : path_(file), file_(nullptr, sf_close) {
    SF_INFO info{};
    file_.reset(sf_open(file.c_str(), SFM_READ, &info));
    if (!file_) {
        std::error_code ec;
        // Existence is checked only after a failed open, to tell a missing file from one
        // libsndfile cannot read. An error in the check itself counts as missing.
        if (!std::filesystem::exists(file, ec)) {
            throw Error(AudioFileCode::missing, "The file " + file.string() + " does not exist");
        }
        throw Error(AudioFileCode::unreadable,
                    "The file " + file.string() + " cannot be read as audio (" + sf_strerror(nullptr) + ")");
    }
    if (info.samplerate <= 0 || info.channels <= 0) {
        throw Error(AudioFileCode::noUsableFormat,
                    "The file " + file.string() + " has no usable audio format");
    }
    format_ = {static_cast<double>(info.samplerate), static_cast<uint32_t>(info.channels),
               SampleFormat::float32, true};
    frames_ = info.frames;
}

AudioFileReader::~AudioFileReader() = default;

std::optional<AudioBuffer> AudioFileReader::read(uint32_t maxFrames) {
    // A request for zero frames still reads one frame, so a zero maxFrames cannot look like the
    // end of the file.
    auto buffer = AudioBuffer::make(format_, std::max<uint32_t>(maxFrames, 1));
    if (!buffer) {
        throw Error(AudioFileCode::outOfMemory, "Out of memory while reading " + path_.string());
    }
    // The length is raised to the full capacity before reading and trimmed afterwards. For
    // example, 4096 frames requested with 1000 left gives a 1000-frame block.
    buffer->setFrameLength(buffer->frameCapacity());
    const sf_count_t got =
        sf_readf_float(file_.get(), buffer->samples<float>().data(), buffer->frameCapacity());
    if (got < 0 || sf_error(file_.get()) != SF_ERR_NO_ERROR) {
        throw Error(AudioFileCode::readFailed,
                    "Reading " + path_.string() + " failed (" + sf_strerror(file_.get()) + ")");
    }
    if (got == 0) {
        return std::nullopt;
    }
    buffer->setFrameLength(static_cast<uint32_t>(got));
    position_ += got;
    return buffer;
}

}  // namespace duzuruz
