/*
 * Records the routed microphone through a PulseAudio record stream and passes each delivered
 * block, unconverted, to the owner's handler. prepare() connects, asks the router for a device,
 * reads the source's sample spec and opens a corked stream. start() uncorks it. stop() detaches
 * the callbacks, disconnects and drops the connection whose loop thread runs readAvailable() and
 * streamStateChanged(). format_, device_ and renderBuffer_ exist only between a prepare() and the
 * next stop().
 */
#include "services/audio/AudioInputCapture.hpp"

#include "core/Log.hpp"
#include "services/audio/PulseConnection.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace duzuruz {

namespace {

// About 20 ms per block: the server's default would hand over two seconds at a time.
constexpr pa_usec_t blockDuration = 20 * PA_USEC_PER_MSEC;

}  // namespace

AudioInputCapture::AudioInputCapture(BufferHandler onBuffer, FailureHandler onFailure)
    : onBuffer_(std::move(onBuffer)), onFailure_(std::move(onFailure)) {}

AudioInputCapture::~AudioInputCapture() {
    stop();
}

AudioFormat AudioInputCapture::prepare() {
    // Any earlier stream and connection go first, so a second prepare() never leaves two streams
    // feeding the handlers.
    stop();
    connection_ = PulseConnection::connect();
    device_ = AudioInputDeviceRouter::preferredInputDevice(*connection_);
    if (!device_) {
        // Calling stop() before each throw releases the connection made above, so a failed
        // prepare() leaves nothing open.
        stop();
        throw soundServerError("Find microphone", PA_ERR_NOENTITY);
    }
    if (const auto failure = openStream()) {
        stop();
        throw soundServerError(failure->step, failure->code);
    }
    char line[512];
    std::snprintf(line, sizeof line, "Vadavuv Kivo microphone prepared: %s (%u), %.0f Hz, %u channel(s)",
                  device_->name.c_str(), device_->id, format_->sampleRate, format_->channelCount);
    log::info(line);
    return *format_;
}

std::optional<AudioInputCapture::Failure> AudioInputCapture::openStream() {
    PulseConnection::Lock lock(*connection_);
    std::optional<pa_sample_spec> sourceSpec;
    pa_operation* operation = pa_context_get_source_info_by_name(
        connection_->context(), device_->source.c_str(),
        [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
            // Only a call carrying info with eol 0 fills the spec. A source the server does not
            // know leaves it empty, which fails below.
            if (eol == 0 && info) {
                *static_cast<std::optional<pa_sample_spec>*>(userdata) = info->sample_spec;
            }
        },
        &sourceSpec);
    if (!connection_->complete(operation) || !sourceSpec) {
        return Failure{"Read microphone format", connection_->lastError()};
    }
    format_ =
        AudioFormat{static_cast<double>(sourceSpec->rate), sourceSpec->channels, SampleFormat::float32, true};
    // No stream is created for a zero format, so prepare() returns that format without a stream
    // and start() would throw a bad-state error.
    if (sourceSpec->rate == 0 || sourceSpec->channels == 0) {
        return std::nullopt;  // no usable input: the owner says so
    }

    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, sourceSpec->rate, sourceSpec->channels};
    stream_ = pa_stream_new(connection_->context(), "Vadavuv Kivo microphone", &spec, nullptr);
    if (!stream_) {
        return Failure{"Create microphone format", connection_->lastError()};
    }
    // Float32 frame size, for example 8 bytes for two channels; readAvailable() divides fragment
    // bytes by it.
    frameBytes_ = pa_frame_size(&spec);
    // Blocks bigger than this (after a stall) are handed over in pieces.
    renderBuffer_ = AudioBuffer::make(*format_, std::max(spec.rate / 10, 1024u));
    // Capacity is a tenth of the rate with a floor of 1024 frames: 48000 Hz gives 4800 frames,
    // 8000 Hz gives 1024.
    if (!renderBuffer_) {
        return Failure{"Allocate microphone buffer", PA_ERR_INTERNAL};
    }
    // Both callbacks get this object as userdata, so stop() must clear them before the capture
    // goes away.
    pa_stream_set_read_callback(
        stream_,
        [](pa_stream*, size_t, void* self) { static_cast<AudioInputCapture*>(self)->readAvailable(); }, this);
    pa_stream_set_state_callback(
        stream_, [](pa_stream*, void* self) { static_cast<AudioInputCapture*>(self)->streamStateChanged(); },
        this);

    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);  // every field "server's choice"...
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(blockDuration, &spec));  // ...but this
    const std::string step = "Select " + device_->name;
    // Starting corked keeps blocks from arriving before start(). DONT_MOVE keeps the server from
    // moving the stream to another source. ADJUST_LATENCY lets fragsize set the capture latency.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(stream_, device_->source.c_str(), &attributes, flags) < 0) {
        return Failure{step, connection_->lastError()};
    }
    pa_stream* stream = stream_;
    // streamStateChanged() signals on every state change, which wakes this wait to recheck for
    // ready or failed.
    const bool settled = connection_->waitUntil([stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled) {
        return Failure{step, PA_ERR_TIMEOUT};
    }
    // Settled but not ready means the stream failed or terminated; the context's last error says
    // why.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        return Failure{step, connection_->lastError()};
    }
    return std::nullopt;
}

void AudioInputCapture::start() {
    const std::string step = "Start microphone";
    if (!connection_ || !stream_) {
        throw soundServerError(step, PA_ERR_BADSTATE);
    }
    int code = PA_OK;
    {
        PulseConnection::Lock lock(*connection_);
        int succeeded = 0;
        // Cork 0 uncorks. Success comes back through the callback, and isStarted_ is set only when
        // the server confirms it.
        pa_operation* operation = pa_stream_cork(
            stream_, 0, [](pa_stream*, int success, void* result) { *static_cast<int*>(result) = success; },
            &succeeded);
        if (connection_->complete(operation) && succeeded) {
            isStarted_ = true;
            return;
        }
        // The error code is read under the lock, and the throw happens after the lock is released.
        code = connection_->lastError();
    }
    throw soundServerError(step, code);
}

void AudioInputCapture::stop() {
    if (connection_) {
        {
            PulseConnection::Lock lock(*connection_);
            if (stream_) {
                // Callbacks are cleared under the lock first, so the loop cannot call into a
                // stream being torn down.
                pa_stream_set_read_callback(stream_, nullptr, nullptr);
                pa_stream_set_state_callback(stream_, nullptr, nullptr);
                // Only a stream that is still good is disconnected; one that already failed or
                // terminated is just released.
                if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
                    pa_stream_disconnect(stream_);
                }
                pa_stream_unref(stream_);
                stream_ = nullptr;
            }
        }
        connection_.reset();  // stops the loop thread: no callback after this
    }
    // The per-prepare state is cleared even without a connection, which keeps repeated stop()
    // calls harmless.
    format_.reset();
    device_.reset();
    renderBuffer_.reset();
    isStarted_ = false;
    // Reset so that the next prepared stream can report its own failure once.
    failureReported_ = false;
}

void AudioInputCapture::readAvailable() {
    for (;;) {
        const void* data = nullptr;
        size_t bytes = 0;
        // Loops until nothing is left to peek; a peek error also ends the round.
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) {
            return;
        }
        // No data with a size is a hole in the stream: nothing was captured there.
        if (data && onBuffer_) {
            const auto* next = static_cast<const std::byte*>(data);
            // A large fragment goes out in pieces of at most the buffer's capacity. With a
            // 4800-frame capacity, 10000 frames go out as 4800, 4800 and 400.
            size_t frames = bytes / frameBytes_;
            while (frames > 0) {
                const auto piece =
                    static_cast<uint32_t>(std::min<size_t>(frames, renderBuffer_->frameCapacity()));
                renderBuffer_->setFrameLength(piece);
                const auto target = renderBuffer_->bytes(0);
                std::memcpy(target.data(), next, target.size());
                onBuffer_(*renderBuffer_);
                next += target.size();
                frames -= piece;
            }
        }
        // Every peek, holes included, is dropped; otherwise the same fragment would be peeked
        // again.
        pa_stream_drop(stream_);
    }
}

void AudioInputCapture::streamStateChanged() {
    // Signals first, so a waitUntil() in openStream() rechecks the state whatever it is.
    connection_->signal();
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    // Only a started stream reports, and only once; failures during prepare() come back from
    // openStream() instead.
    if (!PA_STREAM_IS_GOOD(state) && isStarted_ && !failureReported_) {
        failureReported_ = true;
        if (onFailure_) {
            onFailure_(soundServerError("Record microphone", connection_->lastError()));
        }
    }
}

}  // namespace duzuruz
