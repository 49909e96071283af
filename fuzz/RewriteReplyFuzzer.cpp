// A local model's answer, "<reply>\0<dictated text>", through what the program does with one: reasoning
// stripped as the HTTP engine does, then prompt coaching, clean mode and the voice profile reading it.
// The chat-completion JSON around the answer is parsed only inside a network request, out of reach here.
#include "FuzzSupport.hpp"

#include "core/history/HistoryEntry.hpp"
#include "core/profile/VoiceProfile.hpp"
#include "core/rewrite/PromptCoach.hpp"
#include "core/settings/Settings.hpp"
#include "services/rewrite/HttpRewriteEngine.hpp"

#include <algorithm>

namespace fuzz = duzuruz::fuzz;
using duzuruz::HttpRewriteEngine;

namespace {

// Answers every request with the fuzz input, as the HTTP engine would after reading the reply's content.
class ReplyEngine final : public duzuruz::RewriteEngine {
  public:
    explicit ReplyEngine(std::string_view reply) : reply_(reply) {}
    std::optional<std::string> availabilityNote() const override { return std::nullopt; }

  protected:
    std::string respond(const std::string&, const std::string&) const override {
        return HttpRewriteEngine::stripReasoning(reply_);
    }

  private:
    std::string_view reply_;
};

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::PrivateDir dir;
    dir.clear();
    const std::string_view input = fuzz::bytesOf(data, size);
    const size_t nul = input.find('\0');
    const std::string_view reply = input.substr(0, nul);
    const std::string dictated = nul == std::string_view::npos
                                     ? "send the report to ana@example.com by 5 pm on friday, version 2.3"
                                     : std::string(input.substr(nul + 1));

    const std::string stripped = HttpRewriteEngine::stripReasoning(reply);
    fuzz::require(fuzz::isValidUtf8(stripped), "stripReasoning gave invalid UTF-8");
    fuzz::require(stripped.empty() || (!isAsciiSpace(stripped.front()) && !isAsciiSpace(stripped.back())),
                  "stripReasoning left white space at an end");
    if (reply.find("<think>") == std::string_view::npos) {
        fuzz::require(stripped.size() <= reply.size() || !fuzz::isValidUtf8(reply),
                      "stripReasoning grew an answer that had no reasoning");
    }

    // The model list is one id a line; the first line is the wanted model.
    std::vector<std::string> listed;
    for (const auto line : fuzz::split(reply, '\n')) {
        listed.emplace_back(line);
    }
    if (const auto chosen = HttpRewriteEngine::chooseModel(listed, listed.front())) {
        fuzz::require(std::find(listed.begin(), listed.end(), *chosen) != listed.end(),
                      "chooseModel chose an unlisted model");
    }

    const ReplyEngine engine(reply);
    const auto improved = duzuruz::PromptCoach::improve(dictated, engine);
    const auto cleaned = duzuruz::PromptCoach::clean(dictated, engine);
    fuzz::require(fuzz::isValidUtf8(improved.improved) && fuzz::isValidUtf8(cleaned.improved),
                  "a coached text is invalid UTF-8");

    if (const auto profile = duzuruz::VoiceProfileStore::parseAnswer(stripped, 100)) {
        fuzz::require(!profile->title.empty(), "a voice profile without a title");
    }
    duzuruz::SettingsStore settings(dir.path() / "settings.json");
    const std::vector<duzuruz::HistoryEntry> history{{"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9", dictated,
                                                      dictated, 0, std::nullopt, duzuruz::OutputMode::clean}};
    const auto generated = duzuruz::VoiceProfileStore::generate(history, 100, engine, settings);
    fuzz::require(generated == duzuruz::VoiceProfileStore::load(settings),
                  "the generated voice profile is not the stored one");
    return 0;
}
