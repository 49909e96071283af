/*
 * Reads float samples from a CAF recording while another writer is still appending to it. The
 * constructor opens the file read-only and walks the chunk headers from offset 8 until it reaches
 * the data chunk. On the way it records the format and byte order from the description chunk, plus
 * the offsets of the data chunk's size field and of its first sample byte. framesAvailable stats
 * the file on every call, caps the end by the data size field once that holds a real size, and
 * subtracts the frames already read. read takes up to that many whole frames with pread, fixes the
 * byte order and then advances position_.
 */
#include "services/audio/GrowingRecordingReader.hpp"

#include "core/Error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

namespace duzuruz {

namespace {

// Bits of the description chunk's format flags word: the first marks float samples, the second
// little-endian ones.
constexpr uint32_t kFloatFlag = 1;
constexpr uint32_t kLittleEndianFlag = 2;

// Folds `count` bytes into one value, most significant byte first; bytes 00 00 01 02 with count 4
// give 0x0102, that is 258. A count above 8 would shift the leading bytes out.
uint64_t bigEndian(const unsigned char* bytes, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

}  // namespace

GrowingRecordingReader::GrowingRecordingReader(const std::filesystem::path& file) : path_(file) {
    // Builds, but does not throw, the error; every failure is reported as unreadable unless a code
    // is passed.
    const auto fail = [&](const std::string& why, AudioFileCode code = AudioFileCode::unreadable) {
        return Error(code,
                     "The recording " + path_.string() + " cannot be read while it is written (" + why + ")");
    };
    // O_CLOEXEC keeps the descriptor out of programs this process later executes.
    descriptor_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) {
        // errno is saved before strerror and the string building that follows can overwrite it;
        // only ENOENT maps to `missing`.
        const int error = errno;
        throw fail(std::strerror(error),
                   error == ENOENT ? AudioFileCode::missing : AudioFileCode::unreadable);
    }
    // The destructor does not run for a constructor that throws, so this block closes the
    // descriptor itself before rethrowing.
    try {
        // pread leaves the file offset alone, so reads at scattered offsets need no seeking; a
        // short read means the header is not all there yet.
        const auto readAt = [&](int64_t offset, unsigned char* into, size_t count) {
            const ssize_t got = ::pread(descriptor_, into, count, offset);
            if (got != static_cast<ssize_t>(count)) {
                throw fail(got < 0 ? std::strerror(errno) : "its header is incomplete");
            }
        };
        std::array<unsigned char, 8> fileHeader{};
        readAt(0, fileHeader.data(), fileHeader.size());
        // Only the four-byte magic is checked; the version and flags that complete the eight bytes
        // are ignored.
        if (std::memcmp(fileHeader.data(), "caff", 4) != 0) {
            throw fail("not a CAF file");
        }
        bool described = false;
        // Chunks follow one another; the recorder writes the description first and the data last.
        for (int64_t at = 8;;) {
            std::array<unsigned char, 12> chunk{};
            readAt(at, chunk.data(), chunk.size());
            const uint64_t size = bigEndian(chunk.data() + 4, 8);
            if (std::memcmp(chunk.data(), "desc", 4) == 0) {
                // The body holds, in order: rate as a double, format ID, flags, bytes per packet,
                // frames per packet, channels and bits per channel.
                std::array<unsigned char, 32> desc{};
                readAt(at + 12, desc.data(), desc.size());
                // The rate is a big-endian IEEE double, so its 64 bits are assembled as an integer
                // and then reinterpreted.
                const double rate = std::bit_cast<double>(bigEndian(desc.data(), 8));
                const auto flags = static_cast<uint32_t>(bigEndian(desc.data() + 12, 4));
                const auto bytesPerPacket = bigEndian(desc.data() + 16, 4);
                const auto framesPerPacket = bigEndian(desc.data() + 20, 4);
                const auto channels = static_cast<uint32_t>(bigEndian(desc.data() + 24, 4));
                const auto bits = bigEndian(desc.data() + 28, 4);
                // Accepts only 32-bit float linear PCM, one frame per packet and 1 to 64 channels,
                // with the packet exactly four bytes per channel (2 channels need 8). The rate
                // must lie between 1 and one million, and the negated range test also rejects NaN.
                if (std::memcmp(desc.data() + 8, "lpcm", 4) != 0 || !(flags & kFloatFlag) || bits != 32 ||
                    framesPerPacket != 1 || channels == 0 || channels > 64 ||
                    bytesPerPacket != size_t{4} * channels || !(rate >= 1 && rate <= 1e6)) {
                    throw fail("not float samples");
                }
                format_ = {rate, channels, SampleFormat::float32, true};
                littleEndian_ = (flags & kLittleEndianFlag) != 0;
                described = true;
            } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
                if (!described) {
                    throw fail("no description before the samples");
                }
                // For a data chunk at offset 100, its size sits at 104 and the first sample at
                // 116, after the 12-byte header and the 4-byte edit count.
                dataSizeField_ = at + 4;
                dataStart_ = at + 12 + 4;  // after the edit count
                break;
            }
            // Caps the size so adding it to `at` cannot overflow and a damaged size ends the walk
            // with an error instead of a wild offset.
            if (size > (uint64_t{1} << 40)) {
                throw fail("a damaged chunk");
            }
            // The data chunk never reaches this step, because the loop breaks on it.
            at += 12 + static_cast<int64_t>(size);
        }
    } catch (...) {
        ::close(descriptor_);
        // Rethrows the original error unchanged once the descriptor is closed.
        throw;
    }
}

GrowingRecordingReader::~GrowingRecordingReader() {
    ::close(descriptor_);
}

int64_t GrowingRecordingReader::framesAvailable() {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) {
        throw Error(AudioFileCode::readFailed,
                    "Reading " + path_.string() + " failed (" + std::strerror(errno) + ")");
    }
    int64_t end = status.st_size;
    // While the file is written the size says only the edit count (4); the closed file says exactly how
    // far the samples go, which matters should anything follow them.
    std::array<unsigned char, 8> sizeField{};
    // When this read comes up short, the file size alone bounds the samples.
    if (::pread(descriptor_, sizeField.data(), sizeField.size(), dataSizeField_) ==
        static_cast<ssize_t>(sizeField.size())) {
        const uint64_t size = bigEndian(sizeField.data(), 8);
        // A size of at most 4 covers only the edit count, and an all-ones value read as unsigned
        // fails the upper bound; either way the file size stands. With a size of 8004 and samples
        // starting at 116, the end becomes 116 + 8004 − 4 = 8116.
        if (size > 4 && size < (uint64_t{1} << 62)) {
            end = std::min<int64_t>(end, dataStart_ + static_cast<int64_t>(size) - 4);
        }
    }
    // Integer division drops a trailing partial frame: with 8 bytes per frame, 8002 bytes give
    // 1000 frames.
    const int64_t frames =
        std::max<int64_t>(0, end - dataStart_) / static_cast<int64_t>(format_.bytesPerFrameInBuffer());
    // Fewer frames on disk than already read means the file was truncated or replaced.
    if (frames < position_) {
        throw Error(AudioFileCode::shrank,
                    "The recording " + path_.string() + " shrank while it was being read");
    }
    return frames - position_;
}

std::optional<AudioBuffer> GrowingRecordingReader::read(uint32_t maxFrames) {
    // The cast cannot overflow because the count is first capped at `maxFrames`.
    const auto frames = static_cast<uint32_t>(std::min<int64_t>(framesAvailable(), maxFrames));
    if (frames == 0) {
        return std::nullopt;
    }
    auto buffer = AudioBuffer::make(format_, frames);
    if (!buffer) {
        throw Error(AudioFileCode::outOfMemory, "Out of memory while reading " + path_.string());
    }
    // The frame length is set before taking the span, so the span covers exactly `frames` frames.
    buffer->setFrameLength(frames);
    auto samples = buffer->samples<float>();
    const size_t bytes = samples.size_bytes();
    auto* into = reinterpret_cast<unsigned char*>(samples.data());
    // Frames are read strictly in order from where the last call stopped.
    const int64_t offset = dataStart_ + position_ * static_cast<int64_t>(format_.bytesPerFrameInBuffer());
    // pread may return fewer bytes than asked, so the loop keeps going; a zero return means the
    // file ended before the bytes it claimed.
    for (size_t done = 0; done < bytes;) {
        const ssize_t got =
            ::pread(descriptor_, into + done, bytes - done, offset + static_cast<int64_t>(done));
        if (got <= 0) {
            throw Error(AudioFileCode::readFailed,
                        "Reading " + path_.string() + " failed (" +
                            (got < 0 ? std::strerror(errno) : "the file ended early") + ")");
        }
        done += static_cast<size_t>(got);
    }
    // The file stores samples in the order its flags name; they are swapped only when that order
    // differs from this machine's.
    if (littleEndian_ != (std::endian::native == std::endian::little)) {
        for (float& sample : samples) {
            sample = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<uint32_t>(sample)));
        }
    }
    // The position moves only after a complete read, so a failed read leaves it where it was.
    position_ += frames;
    return buffer;
}

}  // namespace duzuruz
