#pragma once

#include <concepts>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace duzuruz {

// The program's own failure domains: each enum is one domain, its values the codes within it.
enum class AudioFileCode {
    missing = 1,     // no such file
    unreadable,      // not audio, or not the kind of recording expected
    noUsableFormat,  // opened, but without a rate or channels
    outOfMemory,
    readFailed,
    shrank,  // a recording being read got shorter
};

enum class ConversionCode {
    conversionFailed = 1,
    unavailable,  // no converter between these formats
    allocationFailed,
};

enum class SpeechCode {
    modelMissing = 1,  // no model installed for the locale
    modelUnloadable,
    settingsRejected,
    recogniserFailed,  // the recogniser failed on an utterance
    liveOverrun,       // the live path fell behind and dropped audio; the recording has all of it
    passYielded,       // a recording pass gave the recogniser to a whole-file transcription
};

// The codes of the program's own domain, which other components have always seen as "DuzuruzOzir" 1 and 2.
enum class ProgramCode {
    recorderNoInput = 1,  // the recorder found no usable microphone format
    meterNoInput = 2,     // the same for the ambient meter
};

enum class ModelServerCode {
    remoteRefused = 1,  // the server is not on this computer and the user has not allowed that
    unavailable,        // not answering, or without the model
    unreachable,
    timedOut,
    abandoned,  // the program is quitting
    replyTooLarge,
    httpError,
    malformedReply,
    clientFailed,  // the transfer library could not start a request
};

constexpr const char* errorDomain(AudioFileCode) {
    return "AudioFile";
}
constexpr const char* errorDomain(ConversionCode) {
    return "AudioConversion";
}
constexpr const char* errorDomain(SpeechCode) {
    return "Speech";
}
constexpr const char* errorDomain(ProgramCode) {
    return "DuzuruzOzir";
}
constexpr const char* errorDomain(ModelServerCode) {
    return "ModelServer";
}

template <class Code>
concept ErrorCode = std::is_enum_v<Code> && requires(Code code) {
    { errorDomain(code) } -> std::convertible_to<const char*>;
};

// A failure with a user-facing description (what()), the domain it comes from and a code within it.
// Callers that treat failures differently branch on the code, never on the description.
class Error : public std::runtime_error {
  public:
    // Domains whose codes are another system's: errno values, and PulseAudio's error numbers.
    static constexpr const char* fileDomain = "File";
    static constexpr const char* soundServerDomain = "PulseAudio";

    Error(std::string domain, int code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}
    template <ErrorCode Code>
    Error(Code code, const std::string& description)
        : Error(errorDomain(code), static_cast<int>(code), description) {}

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

    template <ErrorCode Code>
    bool is(Code code) const {
        return code_ == static_cast<int>(code) && domain_ == errorDomain(code);
    }
    template <ErrorCode Code>
    bool inDomainOf() const {
        return domain_ == errorDomain(Code{});
    }

  private:
    std::string domain_;
    int code_;
};

}  // namespace duzuruz
