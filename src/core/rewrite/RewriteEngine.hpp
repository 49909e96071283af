#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace duzuruz {

// The one door to the local language model. Every request stands alone: no conversation carries over.
// Implementations are safe to call from any thread; calls block until the model answers or fails.
class RewriteEngine {
  public:
    static constexpr std::string_view kUnavailableNote = "The on-device model is unavailable.";
    static constexpr std::string_view kDownloadingNote =
        "The on-device model is still downloading \u2014 try again in a bit.";
    // Appended to every caller's instructions.
    static constexpr std::string_view kClosingLine =
        "\nOutput ONLY the resulting text \u2014 no preamble, no quotes, no explanations.";

    RewriteEngine() = default;
    virtual ~RewriteEngine() = default;
    RewriteEngine(const RewriteEngine&) = delete;
    RewriteEngine& operator=(const RewriteEngine&) = delete;

    // Nothing when the model can be used now; otherwise what to tell the user.
    virtual std::optional<std::string> availabilityNote() const = 0;

    // The model's answer to `text` under `instructions` and the closing line, trimmed of white space; it
    // may be empty. Throws when the model fails (the exception's what() is the description); nothing is
    // retried.
    std::string rewrite(const std::string& text, std::string_view instructions) const;

  protected:
    // One request: `instructions` as the model's standing instructions, `text` as the prompt.
    virtual std::string respond(const std::string& text, const std::string& instructions) const = 0;
};

}  // namespace duzuruz
